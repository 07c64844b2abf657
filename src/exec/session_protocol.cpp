/*
 * Builds the frames that a session shell reads and picks its answers out of two byte streams. A
 * caller makes a marker, puts it in sessionFrame and gives the same marker to a SessionReply,
 * which then takes pieces of any size. Output and errors finish independently, each when its end
 * marker is found in the buffered text.
 */
#include "exec/session_protocol.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <random>

#include <fmt/format.h>

namespace qel::exec {
namespace {

// The script, session_shell.sh, as the build embeds it.
constexpr char kSessionShell[] = {
#include "exec/session_shell.sh.inc"
};

// The end of line at or after from, or npos.
std::size_t lineEnd(const std::string& text, std::size_t from) { return text.find('\n', from); }

std::optional<int> number(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters count as failure: 12x gives nothing, not 12.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string_view sessionShellScript() { return {kSessionShell, std::size(kSessionShell)}; }

std::string_view sessionReadyLine() { return "qel-session-ready\n"; }

std::string sessionMarker() {
  std::random_device random;
  std::uniform_int_distribution<unsigned> digit(0, 15);
  std::string marker = "qel-";
  for (int i = 0; i < 32; ++i) marker += "0123456789abcdef"[digit(random)];
  return marker;
}

// Absent input gives "-" while empty input gives 0, so the two stay apart. For the command line
// echo hi with input ab, the lines are the marker, 2, 1 and echo hi, followed by ab with no line
// feed after it.
std::string sessionFrame(std::string_view marker, std::string_view commandLine,
                         const std::optional<std::string>& input) {
  return fmt::format("{}\n{}\n{}\n{}\n{}", marker, input ? std::to_string(input->size()) : "-",
                     std::ranges::count(commandLine, '\n') + 1, commandLine, input.value_or(""));
}

std::size_t SessionReply::addOutput(std::string_view bytes) {
  if (outputDone_) return 0;
  const std::size_t before = output_.size();
  output_ += bytes;
  // The end marker line: "\n" MARKER " " STATUS "\n". It may have begun in an earlier piece.
  const std::string start = "\n" + marker_ + " ";
  // Steps back past the old end, since the marker line may be split. With a 36-character marker,
  // start is 38 long, so 100 bytes already held give a search from 46; the extra 16 leave room for
  // a status whose line feed had not arrived.
  const std::size_t from = before > start.size() + 16 ? before - start.size() - 16 : 0;
  const std::size_t at = output_.find(start, from);
  if (at == std::string::npos) return bytes.size();
  const std::size_t end = lineEnd(output_, at + start.size());
  if (end == std::string::npos) return bytes.size();
  result_.exitCode =
      number(std::string_view(output_).substr(at + start.size(), end - at - start.size()))
          .value_or(-1);
  result_.standardOutput = output_.substr(0, at);
  outputDone_ = true;
  const std::size_t rest = output_.size() - (end + 1);
  output_.clear();
  return bytes.size() - rest;
}

std::size_t SessionReply::addErrors(std::string_view bytes) {
  if (errorsDone_) return 0;
  std::size_t before = errors_.size();
  errors_ += bytes;
  // The header line: MARKER " " PGID "\n".
  if (!headerDone_) {
    // Erasing the header shifts every offset, so the search for the end marker begins at 0.
    before = 0;
    const std::size_t end = lineEnd(errors_, 0);
    if (end == std::string::npos) return bytes.size();
    std::string_view header = std::string_view(errors_).substr(0, end);
    if (header.starts_with(marker_ + " ")) {
      processGroup_ = number(header.substr(marker_.size() + 1));
    }
    headerDone_ = true;
    errors_.erase(0, end + 1);
  }
  const std::string tail = "\n" + marker_ + "\n";
  const std::size_t from = before > tail.size() ? before - tail.size() : 0;
  const std::size_t at = errors_.find(tail, from);
  if (at == std::string::npos) return bytes.size();
  result_.standardError = errors_.substr(0, at);
  errorsDone_ = true;
  const std::size_t rest = errors_.size() - (at + tail.size());
  errors_.clear();
  return bytes.size() - rest;
}

Result SessionReply::partial() const {
  return {outputDone_ ? result_.standardOutput : output_,
          errorsDone_ ? result_.standardError : errors_, 0};
}

}  // namespace qel::exec
