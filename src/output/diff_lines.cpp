/*
 * Flattens a step's diff into printable lines, in a fixed order: files, packages, services,
 * firewall additions, created items. diffLines appends to one list, leaving files to addFile and
 * services to serviceLine; an empty diff gives an empty list.
 */
#include "output/diff_lines.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace qel::output {
namespace {

void addFile(std::vector<std::string>& lines, const modules::FileChange& file) {
  lines.push_back("--- " + file.path);
  lines.push_back("+++ " + file.path);
  if (file.created) lines.emplace_back(file.directory ? "(new directory)" : "(new file)");
  if (!file.mode.empty()) lines.push_back(fmt::format("(mode {})", file.mode));
  if (!file.owner.empty()) lines.push_back(fmt::format("(owner {})", file.owner));
  for (const DiffHunk& hunk : file.hunks) {
    lines.push_back(hunk.header);
    lines.insert(lines.end(), hunk.lines.begin(), hunk.lines.end());
  }
}

std::string serviceLine(const modules::ServiceChange& service) {
  std::vector<std::string> parts;
  // The order puts the active state before the enabled one, and a state without a value adds no
  // part, so the join leaves no stray comma.
  for (const auto& state : {service.active, service.enabled}) {
    if (state) parts.push_back(fmt::format("{} -> {}", state->from, state->to));
  }
  std::string line = fmt::format("{}: {}", service.name, fmt::join(parts, ", "));
  if (!service.triggeredBy.empty())
    line += fmt::format(" ({})", fmt::join(service.triggeredBy, ", "));
  return line;
}

}  // namespace

std::vector<std::string> diffLines(const modules::StepDiff& diff) {
  std::vector<std::string> lines;
  for (const modules::FileChange& file : diff.files) addFile(lines, file);
  for (const modules::PackageChange& package : diff.packages) {
    // An upgrade from 1.0 to 1.1 grows piece by piece: "+ nginx", then " 1.0 ->", then " 1.1". A
    // fresh install has no previous version and gives "+ nginx 1.1".
    std::string line = fmt::format("{} {}", package.removed ? '-' : '+', package.name);
    if (!package.previousVersion.empty()) line += " " + package.previousVersion + " ->";
    if (!package.version.empty()) line += " " + package.version;
    lines.push_back(std::move(line));
  }
  for (const modules::ServiceChange& service : diff.services) lines.push_back(serviceLine(service));
  for (const modules::FirewallChange& rule : diff.firewall) {
    lines.push_back(fmt::format("+ {} ({})", rule.item, fmt::join(rule.configurations, ", ")));
  }
  for (const std::string& what : diff.created) lines.push_back("+ " + what);
  return lines;
}

}  // namespace qel::output
