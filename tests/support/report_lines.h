#pragma once

// The lines a run's report shows for its steps, and its recap, written once for the tests that
// compare whole reports. Header-only, so the unit, integration and end-to-end tests can all use it.

#include <cctype>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace qel::testing {

// A step and the verdict the report gives it: "updated", "unchanged", "failed" or "skipped".
struct ReportedStep {
  std::string name;
  std::string verdict;
};

// The header of a step, then its verdict on the target. A step that a dry run leaves out never
// starts, so it has no header.
inline std::string stepLines(const std::string& target, const std::string& name,
                             const std::string& verdict) {
  if (verdict == "skipped") return "skipped: [" + target + "] " + name + " (dry-run)\n";
  return "\nSTEP [" + name + "]\n" + verdict + ": [" + target + "] " + name + "\n";
}

// The lines of steps on one target, in order.
inline std::string stepLines(const std::string& target, const std::vector<ReportedStep>& steps) {
  std::string text;
  for (const ReportedStep& step : steps) text += stepLines(target, step.name, step.verdict);
  return text;
}

inline constexpr const char* kRecapHeader = "\nRECAP\n";

// A run's standard output up to its recap (all of it when there is none).
inline std::string reportOf(const std::string& out) {
  std::size_t recap = out.rfind(kRecapHeader);
  return recap == std::string::npos ? out : out.substr(0, recap);
}

// The lines of the recap that ends a run's standard output, each with its words joined by single
// blanks and the wall time written as <t>; empty when there is no recap.
inline std::vector<std::string> recapOf(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t recap = out.rfind(kRecapHeader);
  if (recap == std::string::npos) return lines;
  std::istringstream rest(out.substr(recap + std::string(kRecapHeader).size()));
  for (std::string line; std::getline(rest, line);) {
    std::istringstream words(line);
    std::string joined;
    for (std::string word; words >> word;) {
      bool time = word.size() >= 4 && word.ends_with("s") && word[word.size() - 3] == '.' &&
                  std::isdigit(static_cast<unsigned char>(word.front()));
      joined += (joined.empty() ? "" : " ") + (time ? std::string("<t>") : word);
    }
    lines.push_back(joined);
  }
  return lines;
}

// The report split before each component header: one block per component, its header's leading
// empty line included; anything before the first header is left out.
inline std::vector<std::string> componentBlocks(const std::string& report) {
  static constexpr std::string_view kHeader = "\nCOMPONENT [";
  std::vector<std::string> blocks;
  std::size_t start = report.find(kHeader);
  while (start != std::string::npos) {
    std::size_t next = report.find(kHeader, start + 1);
    blocks.push_back(report.substr(start, next == std::string::npos ? next : next - start));
    start = next;
  }
  return blocks;
}

// The recap line, as recapOf gives it, that the step lines of target in report add up to.
inline std::string recapLineFor(const std::string& report, const std::string& target,
                                const std::string& ending = "") {
  auto count = [&](const std::string& verdict) {
    std::string line = "\n" + verdict + ": [" + target + "] ";
    int found = 0;
    for (std::size_t at = report.find(line); at != std::string::npos;
         at = report.find(line, at + 1)) {
      ++found;
    }
    return found;
  };
  std::string text = target + " updated=" + std::to_string(count("updated")) +
                     " unchanged=" + std::to_string(count("unchanged")) +
                     " failed=" + std::to_string(count("failed")) +
                     " skipped=" + std::to_string(count("skipped")) + " <t>";
  return ending.empty() ? text : text + " " + ending;
}

}  // namespace qel::testing
