/*
 * Compares the bytes at a path with the wanted ones and writes on a difference alone, so a
 * matching file is left untouched and reported unchanged.
 */
#include "modules/write_if_changed.h"

namespace qel::modules {

namespace {
constexpr FileMode kFileMode = 0644;
}  // namespace

Change writeIfChanged(std::stop_token stop, FileSystem& fs, const std::string& path,
                      std::string_view content, ChangeRecorder* changes,
                      const std::string& shownPath) {
  Expected<std::string> current = fs.readFile(stop, path);
  if (current && *current == content) return {};
  if (Error error = fs.writeFile(stop, path, content, kFileMode)) return {.error = error};
  // Recorded after the write has succeeded, so a failed write leaves no record.
  if (changes != nullptr) {
    changes->file(shownPath.empty() ? path : shownPath,
                  current ? std::optional<std::string>(*current) : std::nullopt, content);
  }
  return {.changed = true};
}

}  // namespace qel::modules
