#pragma once

// The machine-readable files of a run, read as a program would: the events file checked against
// the shipped JSON Schema by a real validator (tests/support/check_events.py, python3-jsonschema),
// the JUnit file by Python's XML parser (tests/support/junit_summary.py), the page by
// python3-html5lib (tests/support/html_page_summary.py), the metrics by the Prometheus client's
// parser (tests/support/metrics_summary.py).

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include "support/program_run.h"
#include "support/read_file.h"

namespace qel::testing {

// Whether the run that wrote an events file ended, or was killed before its end.
enum class RunEnd { kEnded, kKilled };

// The events of the file, one object per line, after the file passed the checker; a failed check
// fails the calling test and gives none. The file of a killed run holds no run_ended, and the
// torn line that may end it is left out.
inline std::vector<nlohmann::json> checkedEvents(const std::string& path,
                                                 RunEnd end = RunEnd::kEnded) {
  std::vector<std::string> arguments = {QEL_SOURCE_DIR "/tests/support/check_events.py",
                                        QEL_SOURCE_DIR "/doc/events.schema.json", path};
  if (end == RunEnd::kKilled) arguments.push_back("--killed");
  // Debian's python3, which python3-jsonschema serves.
  ProgramRun check = runProgram("/usr/bin/python3", arguments);
  EXPECT_EQ(check.status, 0) << check.out << check.err << readFile(path);
  if (check.status != 0) return {};
  std::vector<nlohmann::json> events;
  std::istringstream lines(readFile(path));
  for (std::string line; std::getline(lines, line);) {
    if (lines.eof()) break;  // no line feed after it: torn
    events.push_back(nlohmann::json::parse(line));
  }
  return events;
}

// The events of one kind.
inline std::vector<nlohmann::json> eventsNamed(const std::vector<nlohmann::json>& events,
                                               const std::string& name) {
  std::vector<nlohmann::json> named;
  for (const nlohmann::json& event : events) {
    if (event["event"] == name) named.push_back(event);
  }
  return named;
}

// The verdict lines of a report, per target in the order they stand, as "verdict step".
inline std::map<std::string, std::vector<std::string>> reportedSteps(const std::string& out) {
  static const RE2 kVerdict(
      R"((updated|unchanged|failed|skipped): \[([^\]]+)\] (.*?)( \(dry-run\))?)");
  std::map<std::string, std::vector<std::string>> steps;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::string verdict, target, step;
    if (RE2::FullMatch(line, kVerdict, &verdict, &target, &step)) {
      steps[target].push_back(verdict + " " + step);
    }
  }
  return steps;
}

// The ends of the steps in events, per target in the order they came, as "verdict step".
inline std::map<std::string, std::vector<std::string>> stepEvents(
    const std::vector<nlohmann::json>& events) {
  std::map<std::string, std::vector<std::string>> steps;
  for (const nlohmann::json& event : eventsNamed(events, "step_ended")) {
    steps[event["target"]].push_back(event["verdict"].get<std::string>() + " " +
                                     event["step"].get<std::string>());
  }
  return steps;
}

// The JUnit report's suites as junit_summary.py prints them; null when the file did not parse or
// its counts disagree, which fails the calling test.
inline nlohmann::json junitSuites(const std::string& path) {
  ProgramRun summary =
      runProgram("/usr/bin/python3", {QEL_SOURCE_DIR "/tests/support/junit_summary.py", path});
  EXPECT_EQ(summary.status, 0) << summary.out << summary.err << readFile(path);
  if (summary.status != 0) return nullptr;
  return nlohmann::json::parse(summary.out);
}

// What the page at path shows, as html_page_summary.py prints it; null when it is not well-formed
// HTML, which fails the calling test.
inline nlohmann::json pageSummary(const std::string& path) {
  ProgramRun summary =
      runProgram("/usr/bin/python3", {QEL_SOURCE_DIR "/tests/support/html_page_summary.py", path});
  EXPECT_EQ(summary.status, 0) << summary.out << summary.err;
  if (summary.status != 0) return nullptr;
  return nlohmann::json::parse(summary.out);
}

// The metrics file's families as metrics_summary.py prints them, after promtool accepted the file;
// null when either refused it, which fails the calling test.
inline nlohmann::json metricsSummary(const std::string& path) {
  ProgramRun lint = runProgram("sh", {"-c", "promtool check metrics < \"$0\"", path});
  EXPECT_EQ(lint.status, 0) << lint.out << lint.err << readFile(path);
  ProgramRun summary =
      runProgram("/usr/bin/python3", {QEL_SOURCE_DIR "/tests/support/metrics_summary.py", path});
  EXPECT_EQ(summary.status, 0) << summary.out << summary.err << readFile(path);
  if (lint.status != 0 || summary.status != 0) return nullptr;
  return nlohmann::json::parse(summary.out);
}

}  // namespace qel::testing
