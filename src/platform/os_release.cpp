/*
 * Parses os-release text into a map, from a local file or from text already in memory. Both entry
 * points wrap their source in a reader that returns pieces and then an empty one, and share one
 * scanner. The scanner joins pieces into lines, stores each key and value, and finally demands a
 * non-empty ID.
 */
#include "platform/os_release.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>

#include <fmt/format.h>

#include "platform/quoted_literal.h"
#include "util/file_descriptor.h"
#include "util/strings.h"
#include "util/system_error.h"

namespace qel::platform {

namespace {

// Hands out the input piece by piece; an empty piece marks its end.
using ReadPiece = std::function<Expected<std::string_view>()>;

// Trimming also drops the carriage return of a CRLF line end.
void storeLine(std::string_view line, OSReleaseValues& values) {
  line = trimSpace(line);
  if (line.empty() || line.front() == '#') return;
  std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  std::string_view value = line.substr(equals + 1);
  std::optional<std::string> unquoted = unquoteLiteral(value);
  std::string key(line.substr(0, equals));
  // A repeated key keeps its last value. A value that unquoteLiteral does not accept is stored as
  // written.
  values[key] = unquoted ? std::move(*unquoted) : std::string(value);
}

Error lineTooLong(std::size_t lineNumber) {
  return Error(fmt::format("os-release line {} is too long: {} bytes or more", lineNumber,
                           kMaxOSReleaseLineLength + 1));
}

// A too-long line is detected as soon as that many bytes are held without a line feed, so that an
// input without line feeds is never read in whole.
Expected<OSReleaseValues> parseOSReleaseScanner(const ReadPiece& read) {
  OSReleaseValues values;
  std::string pending;
  std::size_t lineNumber = 0;
  for (bool atEnd = false; !atEnd;) {
    Expected<std::string_view> piece = read();
    if (!piece) return fail(piece.error());
    atEnd = piece->empty();
    // Lines may span pieces: "ID=deb" stays pending until "ian\n" completes it as ID=debian.
    pending += *piece;

    std::string_view held = pending;
    for (std::size_t end; (end = held.find('\n')) != std::string_view::npos;
         held.remove_prefix(end + 1)) {
      ++lineNumber;
      if (end > kMaxOSReleaseLineLength) return fail(lineTooLong(lineNumber));
      storeLine(held.substr(0, end), values);
    }
    // The unfinished line is not counted yet, hence the plus one.
    if (held.size() > kMaxOSReleaseLineLength) return fail(lineTooLong(lineNumber + 1));
    // The last line may lack a line feed.
    if (atEnd) storeLine(held, values);
    // Drops the lines already handled and keeps the tail. held points into pending, so it is not
    // used after this.
    pending.erase(0, pending.size() - held.size());
  }

  auto id = values.find("ID");
  if (id == values.end() || id->second.empty()) {
    return fail(Error("os-release does not contain ID"));
  }
  return values;
}

}  // namespace

Expected<OSReleaseValues> parseOSRelease(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return fail(systemError("open " + path, errno));
  std::array<char, 16384> buffer;
  // Each piece views the shared buffer and holds only until the next read; the scanner copies it
  // first. A read of zero bytes gives the empty piece that marks the end.
  return parseOSReleaseScanner([&]() -> Expected<std::string_view> {
    while (true) {
      ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
      if (count >= 0) return std::string_view(buffer.data(), static_cast<std::size_t>(count));
      // A read interrupted by a signal is tried again.
      if (errno != EINTR) return fail(systemError("read " + path, errno));
    }
  });
}

Expected<OSReleaseValues> parseOSReleaseContent(std::string_view text) {
  bool handedOut = false;
  return parseOSReleaseScanner([&]() -> Expected<std::string_view> {
    // The second call ends the input. Empty text ends it on the first call and then fails for want
    // of ID.
    if (handedOut) return std::string_view();
    handedOut = true;
    return text;
  });
}

}  // namespace qel::platform
