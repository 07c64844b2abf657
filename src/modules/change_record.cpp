/*
 * Gathers the changes of one step into a StepDiff and hands it over with secrets masked. Records
 * about the same path meet in one FileChange, so a directory made and then given an owner is a
 * single entry. Masking waits until take(), so it uses the secrets known by then.
 */
#include "modules/change_record.h"

#include <algorithm>
#include <utility>

#include "trace/masked_line.h"

namespace qel::modules {
namespace {

// The entry of path, added at the end when there is none yet.
FileChange& entryOf(std::vector<FileChange>& files, const std::string& path) {
  // The returned reference holds only until the next entry is added, since push_back may move the
  // vector's elements.
  auto found = std::ranges::find(files, path, &FileChange::path);
  if (found != files.end()) return *found;
  files.push_back({.path = path});
  return files.back();
}

}  // namespace

bool StepDiff::empty() const {
  return files.empty() && packages.empty() && services.empty() && firewall.empty() &&
         created.empty();
}

void ChangeRecorder::file(const std::string& path, const std::optional<std::string>& before,
                          std::string_view after) {
  FileChange& change = entryOf(diff_.files, path);
  change.created = !before.has_value();
  change.hunks = unifiedDiff(before.value_or(""), after);
}

void ChangeRecorder::directory(const std::string& path) {
  FileChange& change = entryOf(diff_.files, path);
  change.created = true;
  change.directory = true;
}

void ChangeRecorder::owner(const std::string& path, StateChange owner) {
  // From "root:root" to "app:app" shows as "root:root -> app:app"; with an empty from, just
  // "app:app".
  entryOf(diff_.files, path).owner = owner.from.empty() ? owner.to : owner.from + " -> " + owner.to;
}

StepDiff ChangeRecorder::take() {
  // The exchange leaves diff_ empty, so the next step starts without this one's entries.
  StepDiff diff = std::exchange(diff_, {});
  auto mask = [this](std::string& text) { text = trace::maskLine(text, *secrets_); };
  for (FileChange& file : diff.files) {
    mask(file.path);
    for (DiffHunk& hunk : file.hunks) {
      // The first character of a line says what it is; the rest is the file's own text.
      for (std::string& line : hunk.lines) {
        // An empty line has no marker to split off, and front() needs at least one character.
        if (line.empty()) continue;
        std::string content = line.substr(1);
        mask(content);
        line = line.front() + content;
      }
    }
  }
  for (PackageChange& package : diff.packages) {
    mask(package.name);
    mask(package.version);
  }
  for (FirewallChange& rule : diff.firewall) mask(rule.item);
  for (std::string& what : diff.created) mask(what);
  return diff;
}

}  // namespace qel::modules
