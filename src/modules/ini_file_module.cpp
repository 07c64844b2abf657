/*
 * Sets one option in one section of an INI-style file and leaves the other lines as they are. The
 * text is split into lines, and one pass copies them to a new list while tracking whether it is
 * inside the wanted section. The joined result is written only if that pass altered or added a
 * line. A missing file skips the pass and gets just the section header and the option. The
 * recorder hears of the edit only after the write has succeeded.
 */
#include "modules/ini_file_module.h"

#include "files/local_file_system.h"
#include "modules/text_lines.h"
#include "util/strings.h"

namespace qel::modules {
namespace {

struct Edit {
  std::vector<std::string> lines;
  bool changed = false;
};

Edit setOption(const std::vector<std::string>& lines, const std::string& section,
               const std::string& option, const std::string& value) {
  const std::string wanted = option + "=" + value;
  // The equals sign belongs to the prefix, so that setting "port" leaves "portable=1" alone.
  const std::string prefix = option + "=";
  Edit edit;
  bool inSection = false;
  bool sectionFound = false;
  bool optionWritten = false;
  for (const std::string& line : lines) {
    std::string_view trimmed = trimSpace(line);
    if (!trimmed.empty() && trimmed.starts_with('[') && trimmed.ends_with(']')) {
      // The option goes last in its section, after the section's blank and comment lines.
      if (inSection && !optionWritten) {
        edit.lines.push_back(wanted);
        optionWritten = true;
        edit.changed = true;
      }
      // A lone "[" fails the test above because it does not end with "]", so there are at least
      // two characters to remove here.
      trimmed.remove_prefix(1);
      trimmed.remove_suffix(1);
      // optionWritten is not reset at a new header: if a section appears twice and the first copy
      // got the option, the second gets no added line, though option lines already in it are still
      // set.
      inSection = trimmed == section;
      sectionFound = sectionFound || inSection;
      edit.lines.push_back(line);
    } else if (inSection && trimmed.starts_with(prefix)) {
      edit.lines.push_back(wanted);
      optionWritten = true;
      // The untrimmed line is compared, so an indented "  a=2" is rewritten as "a=2" and counts as
      // a change.
      edit.changed = edit.changed || line != wanted;
    } else {
      edit.lines.push_back(line);
    }
  }
  if (!sectionFound) {
    edit.lines.push_back("[" + section + "]");
    edit.lines.push_back(wanted);
    edit.changed = true;
  } else if (inSection && !optionWritten) {
    // The last section has no header after it to trigger the insertion in the loop.
    edit.lines.push_back(wanted);
    edit.changed = true;
  }
  return edit;
}

}  // namespace

Change IniFileModule::set(std::stop_token stop, const std::string& path, const std::string& section,
                          const std::string& option, const std::string& value) const {
  auto files = files::fileSystemOrLocal(fs);
  exec::traceOrNone(debug)->module("ini-setting", {{"path", path},
                                                   {"section", section},
                                                   {"option", option},
                                                   {"value", value},
                                                   {"dry_run", files->dryRun()}});
  Expected<std::string> content = files->readFile(stop, path);
  std::optional<std::string> before;
  std::string after;
  if (content) {
    Expected<std::vector<std::string>> lines = scanLines(*content);
    if (!lines) return {.error = Error::wrap(path, lines.error())};
    Edit edit = setOption(*lines, section, option, value);
    if (!edit.changed) return {};
    // The edit holds its own copies of the lines, so the old text can be moved out here.
    before = std::move(*content);
    after = joinLines(edit.lines);
  } else if (content.error().is(kFileNotFound)) {
    after = joinLines({"[" + section + "]", option + "=" + value});
  } else {
    return {.error = content.error()};
  }
  if (Error error = files->writeFile(stop, path, after, 0644))
    return {.changed = true, .error = error};
  if (changes) changes->file(path, before, after);
  return {.changed = true};
}

}  // namespace qel::modules
