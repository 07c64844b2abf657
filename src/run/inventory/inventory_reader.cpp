#include "run/inventory/inventory_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "config/inventory/ini_inventory.h"
#include "config/inventory/inventory_data.h"
#include "config/inventory/inventory_merge.h"
#include "config/inventory/inventory_vars_file.h"
#include "config/inventory/script_inventory.h"
#include "config/inventory/yaml_inventory.h"
#include "files/local_file_system.h"
#include "run/inventory/inventory_files.h"
#include "run/inventory/inventory_script.h"
#include "util/path.h"
#include "util/sha256.h"
#include "util/strings.h"
#include "util/system_error.h"

namespace qel::run {
namespace {

using config::InventoryData;
using config::InventoryFolderVars;

bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Reads inventories into one InventoryData, keeping everything read for the digest.
class InventoryReading {
 public:
  explicit InventoryReading(std::stop_token stop) : stop_(std::move(stop)) {}

  Error readSource(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return systemError("inventory " + path, errno);
    if (S_ISDIR(info.st_mode)) {
      Expected<std::vector<std::string>> entries = inventoryDirectoryEntries(path);
      if (!entries) return Error::wrap("inventory " + path, entries.error());
      for (const std::string& entry : *entries) {
        if (Error error = readSource(entry)) return error;
      }
      return Error();
    }
    if (isInventoryScript(path)) return readScript(path);
    Expected<std::string> text = readFile(path);
    if (!text) return text.error();
    return readFileInventory(path, *text);
  }

  // The group_vars/ and host_vars/ beside the inventory at path, for every group and host read.
  Expected<InventoryFolderVars> readFolders(const std::string& path) {
    std::string base = isDirectory(path) ? path : path::dir(path);
    InventoryFolderVars folder;
    for (const config::InventoryGroup& group : data_.groups()) {
      Error error = readVars(path::join(base, "group_vars"), group.name, folder.groups);
      if (error) return fail(error);
    }
    for (const config::InventoryHost& host : data_.hosts()) {
      Error error = readVars(path::join(base, "host_vars"), host.name, folder.hosts);
      if (error) return fail(error);
    }
    return folder;
  }

  const InventoryData& data() const { return data_; }
  std::string digest() const { return sha256Hex(digestInput_); }

 private:
  Expected<std::string> readFile(const std::string& path) {
    Expected<std::string> text = files_.readFile(stop_, path);
    if (!text) return fail(Error::wrap("inventory", namingMissingFile(text.error(), path)));
    remember(path, *text);
    return text;
  }

  void remember(const std::string& source, const std::string& bytes) {
    digestInput_ += fmt::format("{}\n{}\n", source, bytes.size());
    digestInput_ += bytes;
  }

  Expected<std::string> runScript(const std::string& path, const std::vector<std::string>& args) {
    Expected<std::string> output =
        runInventoryScript(stop_, path, args, std::chrono::seconds(kInventoryScriptSeconds));
    if (output) remember(path + " " + join(args, " "), *output);
    return output;
  }

  Error readScript(const std::string& path) {
    Expected<std::string> output = runScript(path, {"--list"});
    if (!output) return output.error();
    Expected<config::ScriptInventory> script = config::parseScriptInventory(*output, path, data_);
    if (!script) return script.error();
    for (const std::string& host : script->hostsToAsk) {
      Expected<std::string> vars = runScript(path, {"--host", host});
      if (!vars) return vars.error();
      if (Error error = config::parseScriptHostVars(*vars, path, host, data_)) return error;
    }
    return Error();
  }

  // YAML where the name allows it and the text reads as a YAML inventory, else INI, as the
  // inventory's tool tries its readers in turn. When both fail, the error of the one the name
  // points to is the one to show.
  Error readFileInventory(const std::string& path, const std::string& text) {
    std::string extension = pathExtension(path);
    bool yamlName = extension == ".yml" || extension == ".yaml" || extension == ".json";
    Error yamlError;
    if (yamlName || extension.empty()) {
      InventoryData attempt = data_;
      yamlError = config::parseYamlInventory(text, path, attempt);
      if (!yamlError) {
        data_ = std::move(attempt);
        return Error();
      }
    }
    InventoryData attempt = data_;
    Error iniError = config::parseIniInventory(text, path, attempt);
    if (!iniError) {
      data_ = std::move(attempt);
      return Error();
    }
    return yamlName ? yamlError : iniError;
  }

  Error readVars(const std::string& folder, const std::string& name,
                 std::map<std::string, config::InventoryVars>& into) {
    Expected<std::vector<std::string>> files = inventoryVarsFiles(folder, name);
    if (!files) return Error::wrap("inventory", files.error());
    for (const std::string& file : *files) {
      Expected<std::string> text = readFile(file);
      if (!text) return text.error();
      Expected<config::InventoryVars> vars = config::parseInventoryVarsFile(*text, file);
      if (!vars) return vars.error();
      for (auto& [key, var] : *vars) into[name][key] = std::move(var);
    }
    return Error();
  }

  std::stop_token stop_;
  files::LocalFileSystem files_;
  InventoryData data_;
  std::string digestInput_;
};

}  // namespace

Expected<config::Inventory> readInventories(std::stop_token stop,
                                            const std::vector<std::string>& paths) {
  InventoryReading reading(stop);
  for (const std::string& path : paths) {
    if (Error error = reading.readSource(path)) return fail(error);
  }
  std::vector<InventoryFolderVars> folders;
  for (const std::string& path : paths) {
    Expected<InventoryFolderVars> folder = reading.readFolders(path);
    if (!folder) return fail(folder.error());
    folders.push_back(std::move(*folder));
  }
  config::Inventory inventory = config::mergeInventory(reading.data(), folders);
  inventory.sha256 = reading.digest();
  return inventory;
}

}  // namespace qel::run
