/*
 * Replaces, appends or removes one line of a text file that already exists. Reading the file and
 * compiling the expression come first, so a failure of either returns before anything is written.
 * The first matching line then decides between no change, a bare report in check mode and a
 * rewrite of the whole file. The recorder is told last, once the write has succeeded.
 */
#include "modules/line_in_file_module.h"

#include <algorithm>

#include <fmt/format.h>
#include <re2/re2.h>

#include "files/local_file_system.h"
#include "modules/text_lines.h"
#include "util/format.h"

namespace qel::modules {

Change LineInFileModule::apply(std::stop_token stop, const LineInFileOptions& options) const {
  auto files = files::fileSystemOrLocal(fs);
  exec::traceOrNone(debug)->module("text-line", {{"path", options.path},
                                                 {"regexp", options.regexp},
                                                 {"line", options.line},
                                                 {"state", options.state},
                                                 {"check_mode", options.checkMode},
                                                 {"dry_run", files->dryRun()}});
  Expected<std::string> content = files->readFile(stop, options.path);
  if (!content) return {.error = content.error()};

  RE2::Options reOptions;
  // RE2 would otherwise log a bad expression itself; here the error goes back to the caller.
  reOptions.set_log_errors(false);
  const RE2 selector(options.regexp, reOptions);
  if (!selector.ok()) {
    return {.error = Error(fmt::format("invalid regular expression {}: {}", quote(options.regexp),
                                       selector.error()))};
  }

  std::vector<std::string> lines = splitLines(*content);
  auto match = std::ranges::find_if(
      lines, [&](const std::string& line) { return RE2::PartialMatch(line, selector); });
  // Taken before the edits below, since erase and push_back can invalidate the iterator.
  const bool found = match != lines.end();

  if (options.state == "absent") {
    if (!found) return {};
    if (options.checkMode) return {.changed = true};
    lines.erase(match);
  } else {
    // With regexp "^port=" and line "port=80", a first match "port=80" ends here, "port=22" is
    // overwritten, and without a match "port=80" is appended.
    if (found && *match == options.line) return {};
    if (options.checkMode) return {.changed = true};
    if (found) {
      *match = options.line;
    } else {
      lines.push_back(options.line);
    }
  }
  const std::string after = joinLines(lines);
  if (Error error = files->writeFile(stop, options.path, after, 0644))
    return {.changed = true, .error = error};
  if (changes) changes->file(options.path, *content, after);
  return {.changed = true};
}

}  // namespace qel::modules
