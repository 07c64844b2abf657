/*
 * Turns recorded runs into one HTML string and writes it to a file. htmlPage has pageModel gather
 * the shares into a model, then a Page appends its sections one after another to a single string,
 * all reading that model; the model points into the shares, so they must outlive the rendering.
 * HtmlReport serves a run in progress: its recorder collects events, and write, called once the
 * outcome is known, renders the record as it stands by then. A target's table row and its folded
 * step entry are tied together by the target's place in the model.
 */
#include "output/html_page.h"

#include <iterator>
#include <map>
#include <stop_token>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "files/local_file_system.h"
#include "output/markup_text.h"
#include "output/html_timeline.h"
#include "output/utc_time.h"
#include "util/base64.h"
#include "util/duration.h"
#include "util/sha256.h"

namespace qel::output {
namespace {

constexpr char kStyleBytes[] = {
#include "output/html_page.css.inc"
};
constexpr char kScriptBytes[] = {
#include "output/html_page.js.inc"
};
// The length comes from the array's size, so no terminator is needed and no byte is left out. The
// same views feed the policy's hashes and the page itself, which keeps the two in step.
constexpr std::string_view kStyle(kStyleBytes, sizeof kStyleBytes);
constexpr std::string_view kScript(kScriptBytes, sizeof kScriptBytes);

// A hash source of a content security policy: the algorithm, a dash and the base64 of the digest,
// in single quotes. A browser hashes the exact content of the element, so even a space added
// between the tag and the text would make it refuse the style or script.
std::string cspHash(std::string_view text) {
  return "'sha256-" + encodeBase64(sha256Digest(text)) + "'";
}

// One decimal, for reading: 1240 ms becomes "1.2" and 40 ms "0.0".
std::string seconds(std::chrono::milliseconds duration) {
  return fmt::format("{:.1f}", static_cast<double>(duration.count()) / 1000);
}

// Whole milliseconds, the fraction dropped; negative when at lies before start.
long long offsetMillis(WallTime at, WallTime start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at - start).count();
}

// The section methods append where the last one stopped, so the calls in html() set the order of
// the page. Text from the run goes through htmlEscaped on its way in, or through scriptData for
// the step data.
class Page {
 public:
  explicit Page(const PageModel& model) : model_(model) {}

  // For one call per Page, as the result is moved out of html_.
  std::string html() {
    fmt::format_to(out(),
                   "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                   "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                   "style-src {}; script-src {}; img-src 'none'; base-uri 'none'; "
                   "form-action 'none'\">\n"
                   "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                   "<title>qel-installer run: {}</title>\n<style>{}</style>\n</head>\n<body>\n",
                   cspHash(kStyle), cspHash(kScript), outcomeWord(model_.exitStatus), kStyle);
    outcome();
    timeline();
    targets();
    failures();
    steps();
    // The script stands last so that the tables and the step data are already in the document when
    // it runs.
    fmt::format_to(out(), "<script>{}</script>\n</body>\n</html>\n", kScript);
    return std::move(html_);
  }

 private:
  // Appends to html_, so fmt::format_to and += can be mixed and keep their order.
  std::back_insert_iterator<std::string> out() { return std::back_inserter(html_); }

  void outcome() {
    // Without an exit status the class is "status-none" and the shown value "none".
    const std::string status = model_.exitStatus ? std::to_string(*model_.exitStatus) : "none";
    fmt::format_to(out(), "<header id=\"outcome\" class=\"status-{}\">\n<h1>Run {}</h1>\n", status,
                   outcomeWord(model_.exitStatus));
    fmt::format_to(out(),
                   "<dl class=\"outcome\">\n<dt>exit status</dt><dd id=\"exit-status\">{}</dd>\n",
                   status);
    for (const std::string& error : model_.errors) {
      fmt::format_to(out(), "<dt>error</dt><dd class=\"error\"><pre>{}</pre></dd>\n",
                     htmlEscaped(error));
    }
    // The span from the earliest start to the latest end, in whole seconds; shares that ran side
    // by side are not added up.
    fmt::format_to(out(), "<dt>duration</dt><dd id=\"duration\">{}</dd>\n",
                   htmlEscaped(formatDuration(std::chrono::duration_cast<std::chrono::seconds>(
                       model_.end - model_.start))));
    html_ += "</dl>\n";
    for (const RunRecord& share : *model_.shares) shareOutcome(share);
    html_ += "<ul class=\"states\" id=\"states\">";
    for (const auto& [state, count] : model_.states) {
      fmt::format_to(out(), "<li data-state=\"{0}\">{0}: <b>{1}</b></li>", htmlEscaped(state),
                     count);
    }
    html_ += "</ul>\n</header>\n";
  }

  void shareOutcome(const RunRecord& share) {
    if (!share.started) return;
    const events::RunStarted& run = *share.started;
    html_ += "<dl class=\"outcome share\">\n";
    if (!share.source.empty()) {
      fmt::format_to(out(), "<dt>events file</dt><dd class=\"source\">{}</dd>\n",
                     htmlEscaped(share.source));
      // The heading has one status for all shares, so a file's own is given here when its record
      // has an end.
      if (share.ended) {
        fmt::format_to(out(), "<dt>recorded exit status</dt><dd>{}</dd>\n",
                       share.ended->exitStatus);
      }
    }
    fmt::format_to(out(),
                   "<dt>deployment file</dt><dd class=\"deployment-file\">{}</dd>\n"
                   "<dt>SHA-256</dt><dd class=\"deployment-sha256\">{}</dd>\n"
                   "<dt>started</dt><dd class=\"start-time\">{}</dd>\n"
                   "<dt>dry run</dt><dd class=\"dry-run\">{}</dd>\n"
                   "<dt>version</dt><dd>{}</dd>\n</dl>\n",
                   htmlEscaped(run.deploymentPath), htmlEscaped(run.deploymentSHA256),
                   utcTime(run.startTime), run.dryRun ? "yes" : "no", htmlEscaped(run.version));
    if (share.cutShort) {
      fmt::format_to(out(),
                     "<p class=\"banner cut-short\">This record was cut short: the run was "
                     "killed before its end. It stops at line {} ({}){}; what came after is "
                     "unknown.</p>\n",
                     share.cutShort->lastLine, htmlEscaped(share.cutShort->lastEvent),
                     share.cutShort->torn ? ", before a line the kill tore" : "");
    }
  }

  void timeline() {
    html_ += "<section id=\"timeline-section\">\n<h2>Timeline</h2>\n<p class=\"legend\">";
    // These words make the same class names that verdictClass gives the timeline's rects, so a new
    // verdict needs an entry here as well.
    for (const char* verdict : {"updated", "unchanged", "failed", "skipped", "running"}) {
      fmt::format_to(out(), "<span><i class=\"v-{0}\"></i>{0}</span>", verdict);
    }
    // The same limit at which Timeline starts to put several targets on a row. The text closes the
    // legend's paragraph and opens one of its own, which the common closing tag below then ends.
    if (model_.targets.size() > kTimelineRows) {
      html_ +=
          "</p>\n<p>Each row holds consecutive targets, a bar for each component of each, "
          "coloured by its worst verdict; each target's steps are below the table.";
    }
    html_ += "</p>\n<div class=\"timeline-frame\">\n";
    // Finished markup whose texts are already escaped; escaping it again would show it as text.
    html_ += timelineSvg(model_);
    html_ += "</div>\n</section>\n";
  }

  void targets() {
    html_ +=
        "<section id=\"targets-section\">\n<h2>Targets</h2>\n<table id=\"targets\">\n<thead><tr>"
        "<th data-kind=\"text\">target</th><th data-kind=\"text\">state</th>"
        "<th data-kind=\"number\">updated</th><th data-kind=\"number\">unchanged</th>"
        "<th data-kind=\"number\">failed</th><th data-kind=\"number\">skipped</th>"
        "<th data-kind=\"number\">duration (s)</th><th data-kind=\"text\">packages changed</th>"
        "</tr></thead>\n<tbody>\n";
    for (std::size_t i = 0; i < model_.targets.size(); ++i) {
      // Row 3 links to #t3, the id that steps() gives the same target, so both loops must walk the
      // targets in the same order.
      const PageTarget& target = model_.targets[i];
      fmt::format_to(out(), "<tr data-state=\"{0}\"><td><a href=\"#t{1}\">{2}</a></td><td>{0}</td>",
                     htmlEscaped(target.state), i, htmlEscaped(target.name));
      // Has to follow the headings updated, unchanged, failed, skipped, the order in which
      // targetOf fills the counts.
      for (int count : target.counts) {
        fmt::format_to(out(), "<td class=\"number\" data-value=\"{0}\">{0}</td>", count);
      }
      // data-value keeps the milliseconds that the shown text rounds away: 1240 and 1210 both read
      // "1.2" but still sort apart.
      fmt::format_to(out(), "<td class=\"number\" data-value=\"{}\">{}</td><td>",
                     target.duration.count(), seconds(target.duration));
      for (std::size_t p = 0; p < target.packages.size(); ++p) {
        fmt::format_to(out(), "{}{}", p == 0 ? "" : "<br>", htmlEscaped(target.packages[p]));
      }
      html_ += "</td></tr>\n";
    }
    html_ += "</tbody>\n</table>\n</section>\n";
  }

  void failures() {
    fmt::format_to(out(), "<section id=\"failures\">\n<h2>Failures ({})</h2>\n",
                   model_.failures.size());
    for (const PageFailure& failure : model_.failures) {
      fmt::format_to(
          out(), "<article class=\"failure\">\n<h3>[{}] {}</h3>\n<pre class=\"error\">{}</pre>\n",
          htmlEscaped(failure.target), htmlEscaped(failure.where), htmlEscaped(failure.error));
      if (!failure.output.empty()) {
        html_ += "<pre class=\"output\">";
        for (const std::string& line : failure.output) html_ += htmlEscaped(line) + "\n";
        html_ += "</pre>\n";
      }
      html_ += "</article>\n";
    }
    html_ += "</section>\n";
  }

  // A folded entry per target, which the script fills with its steps when it is opened: a page of
  // 10,000 targets holds them as data and draws only those asked for.
  void steps() {
    html_ += "<section id=\"steps\">\n<h2>Steps of each target</h2>\n";
    nlohmann::json targets = nlohmann::json::array();
    for (std::size_t i = 0; i < model_.targets.size(); ++i) {
      const PageTarget& target = model_.targets[i];
      nlohmann::json steps = nlohmann::json::array();
      for (const RecordedTargetRun* run : target.runs) {
        for (const RecordedStep& step : run->steps) {
          // A row of eight values without keys, told apart by position alone, so their order can
          // change only together with the script. Component and step names are replaced by their
          // places in the name lists, and a step without an outcome is "running".
          steps.push_back({indexOf(components_, componentNames_, step.component),
                           indexOf(stepIndex_, stepNames_, step.name),
                           step.outcome ? events::verdictWord(*step.outcome) : "running",
                           offsetMillis(step.start, model_.start), step.duration.count(),
                           step.error, step.diff, step.output});
        }
      }
      // Reads the number of steps before they are moved into targets below; the other way round it
      // would print 0.
      fmt::format_to(out(),
                     "<details class=\"target\" id=\"t{}\" data-index=\"{}\"><summary>{} ({}, {} "
                     "steps)</summary></details>\n",
                     i, i, htmlEscaped(target.name), htmlEscaped(target.state), steps.size());
      targets.push_back(std::move(steps));
    }
    // Built after the loop, when indexOf has seen every name.
    const nlohmann::json data = {
        {"components", componentNames_}, {"steps", stepNames_}, {"targets", std::move(targets)}};
    // The type application/json makes this a data block that browsers do not run, so the policy
    // needs no hash for it. The replace handler turns invalid UTF-8 into U+FFFD where the default
    // would throw, and scriptData keeps a closing script tag in some step's output from ending the
    // element.
    fmt::format_to(out(),
                   "<script type=\"application/json\" id=\"step-data\">{}</script>\n</section>\n",
                   scriptData(data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  }

  // The place of name in names, added when new: the data names each component and step once.
  static std::size_t indexOf(std::map<std::string, std::size_t>& index,
                             std::vector<std::string>& names, const std::string& name) {
    // names.size() is taken before anything is added, so it is the place a new name will get: with
    // two names known a third gets 2, while a repeated name returns its old place and the list
    // stays as it is.
    auto [found, added] = index.try_emplace(name, names.size());
    if (added) names.push_back(name);
    return found->second;
  }

  // Borrowed, so the model must outlive the Page.
  const PageModel& model_;
  std::string html_;
  // Name to place, with the names in order of place beside it; indexOf adds to both together.
  std::map<std::string, std::size_t> components_;
  std::vector<std::string> componentNames_;
  std::map<std::string, std::size_t> stepIndex_;
  std::vector<std::string> stepNames_;
};

}  // namespace

std::string htmlPage(const std::vector<RunRecord>& shares,
                     const std::optional<FinalOutcome>& final) {
  const PageModel model = pageModel(shares, final);
  return Page(model).html();
}

Error writeHtmlPage(const std::string& path, const std::string& html) {
  // A default stop_token never asks to stop, so the page of a run that was stopped is still
  // written.
  Error error = files::LocalFileSystem().writeFile(std::stop_token(), path, html, 0600);
  return error ? Error::wrap("html file", error) : Error();
}

// secrets_ is declared before recorder_ and so copied before the move; in the other order it would
// be left null. Both hold the same object, so what is learned during the run also masks the final
// error.
HtmlReport::HtmlReport(std::string path, std::shared_ptr<trace::LearnedSecrets> secrets)
    : path_(std::move(path)),
      secrets_(secrets),
      recorder_(std::make_shared<RunRecorder>(std::move(secrets),
                                              [] { return std::chrono::system_clock::now(); })) {}

Error HtmlReport::write(const FinalOutcome& outcome) const {
  // The record as it is at this moment; events told later are not on the page. The outcome's error
  // does not come through the recorder, which is why it is masked here.
  const std::vector<RunRecord> shares = {recorder_->record()};
  return writeHtmlPage(path_,
                       htmlPage(shares, FinalOutcome{.exitStatus = outcome.exitStatus,
                                                     .error = secrets_->mask(outcome.error)}));
}

}  // namespace qel::output
