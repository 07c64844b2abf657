/*
 * Keeps a status line on a terminal that also receives report output. A ticker thread fetches the
 * text and draws it, while report writes go through whileErased; mutex_ keeps the two from mixing.
 * shown_ records what stands on the terminal, which lets draw skip unchanged text and erase do
 * nothing when no line is up.
 */
#include "output/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>

#include <fmt/format.h>

#include "util/cancel.h"
#include "util/utf8.h"
#include "util/write_all.h"

namespace qel::output {
namespace {

constexpr std::chrono::milliseconds kTick{100};
// Returns the cursor to the first column, then clears to the end of the line.
constexpr std::string_view kEraseLine = "\r\x1b[K";

}  // namespace

std::string progressText(const events::Progress& progress) {
  std::string activity = fmt::format(
      "[{}] {} {}s", progress.target,
      progress.step.empty() ? std::string_view("preparing") : std::string_view(progress.step),
      progress.seconds);
  if (!progress.grouped) return activity;
  return fmt::format("{} running, {} done, {} failed; longest: {}", progress.running, progress.done,
                     progress.failed, activity);
}

ProgressLine::ProgressLine(int terminal, std::function<std::string()> describe)
    : terminal_(terminal), describe_(std::move(describe)) {
  // Started in the body, once the members it uses are all constructed.
  ticker_ = std::jthread([this](std::stop_token stop) {
    while (!sleepFor(stop, kTick)) {
      // Called before the lock is taken, so a slow describe does not hold up report writes.
      std::string text = describe_();
      std::lock_guard drawing(mutex_);
      draw(text);
    }
  });
}

ProgressLine::~ProgressLine() {
  ticker_.request_stop();
  // The ticker must be finished before the last erase, or it could draw the line again afterwards.
  ticker_.join();
  erase();
}

void ProgressLine::whileErased(const std::function<void()>& write) {
  // The mutex is not recursive: write must not call whileErased again or write through a
  // ReportBuffer on this line, or it would deadlock.
  std::lock_guard lock(mutex_);
  erase();
  write();
}

void ProgressLine::draw(const std::string& text) {
  // A line longer than the terminal would wrap, and erasing would then leave its first part.
  std::size_t width = columns();
  std::string fitted(utf8Prefix(text, width > 1 ? width - 1 : 0));
  if (fitted == shown_) return;
  if (fitted.empty()) {
    erase();
    return;
  }
  put(std::string(kEraseLine) + fitted);
  shown_ = std::move(fitted);
}

void ProgressLine::erase() {
  if (shown_.empty()) return;
  put(std::string(kEraseLine));
  shown_.clear();
}

void ProgressLine::put(const std::string& bytes) const {
  // The line is a courtesy: a terminal that stopped taking it fails nothing.
  static_cast<void>(writeAll(terminal_, bytes));
}

std::size_t ProgressLine::columns() const {
  winsize size{};
  // Falls back to 80 columns when the size cannot be read or is reported as zero.
  if (::ioctl(terminal_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

ReportBuffer::int_type ReportBuffer::overflow(int_type c) {
  // An end-of-file argument carries no character to write; any value other than end-of-file
  // reports success.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize ReportBuffer::xsputn(const char* text, std::streamsize count) {
  std::streamsize written = 0;
  line_.whileErased([&] {
    written = target_.sputn(text, count);
    // Flushed while the lock is still held, so the report text is out before the line can be drawn
    // again.
    target_.pubsync();
  });
  return written;
}

}  // namespace qel::output
