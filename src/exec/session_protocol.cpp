#include "exec/session_protocol.h"

#include <algorithm>
#include <charconv>
#include <random>

#include <fmt/format.h>

namespace qel::exec {
namespace {

// The session first makes sure of the programs it needs beside the shell's own commands, and says
// that it is ready on its standard output. It reads its frames from descriptor 3, the command line
// line by line with the shell's own read, and gives each command the null device or its input; its
// own standard input is the null device, so nothing a command does reaches the frames. A command's
// input comes through head, which reads exactly its length; what the command leaves unread is
// drained, so the next frame starts where it should.
//
// Each command runs under setsid, which the background job itself runs, so that the job's process
// id is the number of a process group of its own that holds the command and whatever it starts.
// A command without input is the job: setsid runs it directly. A command with input runs behind
// its head, both under one shell that setsid runs; that shell gets the command line through its
// environment, which only its owner can read, rather than as an argument that every user of the
// host sees, and takes it out of the environment before the command runs. The shells around a
// command write to the null device, so that their notes on a command a signal ended ("Killed")
// stay out of its standard error; the command takes the real one from descriptor 4.
constexpr std::string_view kSessionShell = R"(exec 3<&0 </dev/null
for t in head setsid cat; do
  command -v "$t" >/dev/null 2>&1 || { echo "$t: not found" >&2; exit 127; }
done
i='head -c "$QEL_LENGTH" <&3 | { exec 3<&-; (c=$QEL_COMMAND; unset QEL_COMMAND QEL_LENGTH
exec 2>&4 4>&-; eval "exec $c"); s=$?; cat >/dev/null; exit $s; }'
b='
'
echo qel-session-ready
while IFS= read -r m <&3 && IFS= read -r n <&3 && IFS= read -r k <&3 && IFS= read -r c <&3; do
  while [ "$k" -gt 1 ] && IFS= read -r l <&3; do c=$c$b$l; k=$((k - 1)); done
  if [ "$n" = - ]; then
    (exec 3<&- 2>&4 4>&-; eval "exec setsid $c") 4>&2 2>/dev/null &
  else
    QEL_COMMAND=$c QEL_LENGTH=$n setsid /bin/sh -c "$i" 4>&2 2>/dev/null &
  fi
  p=$!
  printf '%s %s\n' "$m" "$p" >&2
  wait "$p" 2>/dev/null; s=$?
  kill -s KILL -- "-$p" 2>/dev/null
  printf '\n%s %s\n' "$m" "$s"
  printf '\n%s\n' "$m" >&2
done
)";

// The end of line at or after from, or npos.
std::size_t lineEnd(const std::string& text, std::size_t from) { return text.find('\n', from); }

std::optional<int> number(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string_view sessionShellScript() { return kSessionShell; }

std::string_view sessionReadyLine() { return "qel-session-ready\n"; }

std::string sessionMarker() {
  std::random_device random;
  std::uniform_int_distribution<unsigned> digit(0, 15);
  std::string marker = "qel-";
  for (int i = 0; i < 32; ++i) marker += "0123456789abcdef"[digit(random)];
  return marker;
}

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
