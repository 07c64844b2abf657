#include "run/inventory/inventory_files.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "util/path.h"
#include "util/strings.h"
#include "util/system_error.h"

namespace qel::run {
namespace {

constexpr std::array<std::string_view, 13> kIgnoredEndings = {
    ".pyc", ".pyo", ".swp",  ".bak", "~",    ".rpm",  ".md",
    ".txt", ".rst", ".orig", ".ini", ".cfg", ".retry"};
constexpr std::array<std::string_view, 3> kVarsExtensions = {".yml", ".yaml", ".json"};

bool isIgnoredInventoryEntry(std::string_view name) {
  if (name.starts_with('.') || name == "group_vars" || name == "host_vars" ||
      name == "vars_plugins") {
    return true;
  }
  return std::any_of(kIgnoredEndings.begin(), kIgnoredEndings.end(),
                     [name](std::string_view ending) { return name.ends_with(ending); });
}

bool isVarsExtension(const std::string& extension) {
  return extension.empty() || std::find(kVarsExtensions.begin(), kVarsExtensions.end(),
                                        extension) != kVarsExtensions.end();
}

Expected<std::vector<std::string>> sortedNames(const std::string& dir) {
  std::error_code failed;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(dir, failed), end; !failed && it != end;
       it.increment(failed)) {
    names.push_back(it->path().filename().string());
  }
  if (failed) return fail(systemError("read directory " + dir, failed.value()));
  std::sort(names.begin(), names.end());
  return names;
}

Error collectVarsFiles(const std::string& dir, std::vector<std::string>& files) {
  Expected<std::vector<std::string>> names = sortedNames(dir);
  if (!names) return names.error();
  for (const std::string& name : *names) {
    if (name.starts_with('.') || name.ends_with('~')) continue;
    std::string entry = path::join(dir, name);
    std::string extension = pathExtension(name);
    std::error_code failed;
    if (std::filesystem::is_directory(entry, failed)) {
      if (!extension.empty()) continue;
      if (Error error = collectVarsFiles(entry, files)) return error;
    } else if (std::filesystem::is_regular_file(entry, failed) && isVarsExtension(extension)) {
      files.push_back(std::move(entry));
    }
  }
  return Error();
}

}  // namespace

std::string pathExtension(const std::string& path) {
  std::string_view name = path;
  if (std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  std::size_t leading = name.find_first_not_of('.');
  std::size_t dot = name.rfind('.');
  if (leading == std::string_view::npos || dot == std::string_view::npos || dot < leading) {
    return "";
  }
  return std::string(name.substr(dot));
}

Expected<std::vector<std::string>> inventoryDirectoryEntries(const std::string& dir) {
  Expected<std::vector<std::string>> names = sortedNames(dir);
  if (!names) return fail(names.error());
  std::vector<std::string> entries;
  for (const std::string& name : *names) {
    if (!isIgnoredInventoryEntry(name)) entries.push_back(path::join(dir, name));
  }
  return entries;
}

Expected<std::vector<std::string>> inventoryVarsFiles(const std::string& folder,
                                                      const std::string& name) {
  std::vector<std::string> files;
  if (contains(name, "/")) return files;
  for (std::string_view extension : {std::string_view(), std::string_view(".yml"),
                                     std::string_view(".yaml"), std::string_view(".json")}) {
    std::string candidate = path::join(folder, name + std::string(extension));
    std::error_code failed;
    if (!std::filesystem::exists(candidate, failed)) continue;
    if (!std::filesystem::is_directory(candidate, failed)) {
      files.push_back(std::move(candidate));
    } else if (Error error = collectVarsFiles(candidate, files)) {
      return fail(error);
    }
    break;
  }
  return files;
}

}  // namespace qel::run
