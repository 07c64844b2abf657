/*
 * Sets one option in an INI file held in memory, with section, option, value and old content taken
 * from the input, and checks the reported change against what reached the file system. The module
 * works through files, which in a dry run wraps fs, while the checks look at fs itself and so see
 * the writes that really arrive. After a real write, the same call is made again and must find
 * nothing to do.
 */
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "files/dry_run_file_system.h"
#include "fuzz_check.h"
#include "modules/ini_file_module.h"
#include "support/memory_file_system.h"
#include "util/strings.h"

using namespace qel;

namespace {

constexpr const char* kPath = "/etc/settings.ini";

bool isHeader(std::string_view line) {
  std::string_view trimmed = trimSpace(line);
  return !trimmed.empty() && trimmed.front() == '[' && trimmed.back() == ']';
}

// Names and values that the file's own syntax can carry: no line breaks, an option line that is
// not itself read as a header, and an option name that survives trimming.
bool writable(const std::string& section, const std::string& option, const std::string& value) {
  // The prefix is tested with its equals sign, as it starts the line: " a" gives " a=", which
  // trimming shortens, so it is refused. Option "[a" with value "b]" gives "[a=b]", which would be
  // read back as a header.
  const std::string all = section + option + value;
  const std::string prefix = option + "=";
  return all.find_first_of("\r\n") == std::string::npos && trimSpace(prefix) == prefix &&
         !isHeader(prefix + value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string section = input.ConsumeRandomLengthString(32);
  const std::string option = input.ConsumeRandomLengthString(32);
  const std::string value = input.ConsumeRandomLengthString(32);
  const bool dryRun = input.ConsumeBool();
  const bool exists = input.ConsumeBool();
  // Taken last, since it uses up all the bytes that are left.
  const std::string content = input.ConsumeRemainingBytesAsString();

  auto fs = std::make_shared<testing::MemoryFileSystem>();
  if (exists) fs->files[kPath] = content;
  // A dry run's file access is what keeps its writes from the files.
  std::shared_ptr<FileSystem> files = fs;
  if (dryRun) files = std::make_shared<files::DryRunFileSystem>(files);
  const modules::IniFileModule module{.fs = files, .debug = nullptr, .changes = nullptr};
  const Change change = module.set({}, kPath, section, option, value);

  if (!exists) fuzz::require(change.changed, "a missing file is a change");
  if (change.error || !change.changed || dryRun) {
    fuzz::require(fs->writes == 0, "only a change is written, and never in a dry run");
  }
  if (change.error) {
    fuzz::require(!change.changed, "a failed read changes nothing");
    return 0;
  }
  // Leaves before the lookup below, whose operator[] would add an empty file where there is none.
  // Past this point the run was not a dry one, so the second call reads what the first one stored.
  if (fs->writes == 0) return 0;
  fuzz::require(fs->files[kPath].ends_with('\n'), "a rewritten file ends with a line feed");

  if (writable(section, option, value)) {
    const Change again = module.set({}, kPath, section, option, value);
    fuzz::require(!again.error && !again.changed, "setting an option is idempotent");
  }
  return 0;
}
