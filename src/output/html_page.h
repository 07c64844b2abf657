#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output/html_page_model.h"
#include "output/run_record.h"
#include "trace/learned_secrets.h"
#include "util/error.h"

namespace qel::output {

// One self-contained HTML page of a run, or of the shares of a sharded run read back from their
// events files: the outcome at the top, a timeline, a sortable table of the targets, every failure
// with its error and output, and each target's steps with their changes folded. The page loads
// nothing: its style and script are inline and allowed by their hashes in a content security
// policy that forbids everything else. Every text from the run is escaped for where it stands.
std::string htmlPage(const std::vector<RunRecord>& shares,
                     const std::optional<FinalOutcome>& final);

// Writes html to path by a temporary file and a rename, readable by its owner only when new.
// Errors are named "html file".
[[nodiscard]] Error writeHtmlPage(const std::string& path, const std::string& html);

// Records the run for its page, its texts masked with the run's learned secrets; the page is
// written once the program knows its final outcome.
class HtmlReport {
 public:
  HtmlReport(std::string path, std::shared_ptr<trace::LearnedSecrets> secrets);

  // The reader of the run's events.
  std::shared_ptr<RunRecorder> recorder() const { return recorder_; }

  // Writes the page with the run's final outcome, its error masked.
  [[nodiscard]] Error write(const FinalOutcome& outcome) const;

 private:
  std::string path_;
  std::shared_ptr<trace::LearnedSecrets> secrets_;
  std::shared_ptr<RunRecorder> recorder_;
};

}  // namespace qel::output
