/*
 * Applies one line edit to a file held in memory, with the expression, line, state and old content
 * drawn from the input, and compares the reported change with the writes that arrive in fs. A dry
 * run puts a wrapper between the module and fs, whereas check mode is an option given to the
 * module itself, so both ways of holding back a write are covered, alone and together. An edit
 * that was written is repeated when its line can be found again.
 */
#include <fuzzer/FuzzedDataProvider.h>
#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "files/dry_run_file_system.h"
#include "fuzz_check.h"
#include "modules/line_in_file_module.h"
#include "support/memory_file_system.h"

using namespace qel;

namespace {

constexpr const char* kPath = "/etc/edited.conf";

// The match may lie anywhere in the line: "^a=" selects "a=1", but "^#a=" does not. An expression
// that does not compile selects nothing, and error logging is off because random input yields many
// of those.
bool selects(const std::string& regexp, const std::string& line) {
  RE2::Options options;
  options.set_log_errors(false);
  const RE2 selector(regexp, options);
  return selector.ok() && RE2::PartialMatch(line, selector);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  modules::LineInFileOptions options;
  options.path = kPath;
  options.regexp = input.ConsumeRandomLengthString(64);
  options.line = input.ConsumeRandomLengthString(64);
  options.state = input.ConsumeBool() ? "absent" : "";
  options.checkMode = input.ConsumeBool();
  const bool dryRun = input.ConsumeBool();
  const bool exists = input.ConsumeBool();
  const std::string content = input.ConsumeRemainingBytesAsString();

  auto fs = std::make_shared<testing::MemoryFileSystem>();
  if (exists) fs->files[kPath] = content;
  // A dry run's file access is what keeps its writes from the files.
  std::shared_ptr<FileSystem> files = fs;
  if (dryRun) files = std::make_shared<files::DryRunFileSystem>(files);
  const modules::LineInFileModule module{.fs = files, .debug = nullptr, .changes = nullptr};
  const Change change = module.apply({}, options);

  // Tests the map as a whole, since looking the path up with operator[] would itself create the
  // entry.
  if (!exists) fuzz::require(change.error && fs->files.empty(), "a missing file is not created");
  if (change.error || !change.changed || dryRun || options.checkMode) {
    fuzz::require(fs->writes == 0, "only a change is written, and never in a dry run");
  }
  if (change.error) {
    fuzz::require(!change.changed, "a failed edit changes nothing");
    return 0;
  }
  // From here on the edit was really written, so neither dry run nor check mode was on and the
  // second run starts from the new content.
  if (fs->writes == 0) return 0;
  const std::string& written = fs->files[kPath];
  fuzz::require(written.ends_with('\n'), "a rewritten file ends with a line feed");

  // A wanted line that its own expression selects is found again, so a second run has nothing to
  // do.
  if (options.state != "absent" && !options.line.empty() &&
      options.line.find('\n') == std::string::npos && selects(options.regexp, options.line)) {
    const Change again = module.apply({}, options);
    fuzz::require(!again.error && !again.changed, "a line edit is idempotent");
  }
  return 0;
}
