#pragma once

#include <functional>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

#include "events/progress.h"

namespace qel::output {

// "[node3] Install the Node 12s" while targets run one at a time; with targets grouped side by
// side, "3 running, 5 done, 1 failed; longest: [node3] Install the Node 12s".
std::string progressText(const events::Progress& progress);

// A status line at the bottom of a terminal, redrawn at most ten times a second from what describe
// returns (nothing while it returns the empty text). Report lines are written with the line
// erased (whileErased, or through a ReportBuffer), and it is erased for good when it goes, so the
// terminal ends up holding the report alone.
class ProgressLine {
 public:
  ProgressLine(int terminal, std::function<std::string()> describe);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Runs write while the line is off the terminal; the next tick draws it again.
  void whileErased(const std::function<void()>& write);

 private:
  void draw(const std::string& text);
  void erase();
  void put(const std::string& bytes) const;
  std::size_t columns() const;

  int terminal_;
  std::function<std::string()> describe_;
  std::mutex mutex_;
  std::string shown_;
  std::jthread ticker_;
};

// A stream buffer that hands everything written to target at once, each time with the progress
// line erased.
class ReportBuffer final : public std::streambuf {
 public:
  ReportBuffer(std::streambuf& target, ProgressLine& line) : target_(target), line_(line) {}

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override { return target_.pubsync(); }

 private:
  std::streambuf& target_;
  ProgressLine& line_;
};

// The run's report stream with a progress line on a terminal: what is written to stream() reaches
// out with the line erased.
class ReportWithProgress {
 public:
  ReportWithProgress(std::ostream& out, int terminal, std::function<std::string()> describe)
      : line_(terminal, std::move(describe)), buffer_(*out.rdbuf(), line_), stream_(&buffer_) {}

  std::ostream& stream() { return stream_; }

 private:
  ProgressLine line_;
  ReportBuffer buffer_;
  std::ostream stream_;
};

}  // namespace qel::output
