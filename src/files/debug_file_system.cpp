/*
 * Passes each file operation to next_, holds the result, reports it to debug_ and then returns it,
 * so a trace entry describes a finished call. The constructor settles a null sink once, which is
 * why the operations use debug_ without a test.
 */
#include "files/debug_file_system.h"

#include <fmt/format.h>

namespace qel::files {
namespace {

// The nine permission bits as at least four octal digits: 0644.
std::string modeText(FileMode mode) { return fmt::format("{:04o}", mode & 0777); }

}  // namespace

DebugFileSystem::DebugFileSystem(std::shared_ptr<FileSystem> next,
                                 std::shared_ptr<exec::TraceSink> debug)
    : next_(std::move(next)), debug_(exec::traceOrNone(debug)) {}

Expected<std::string> DebugFileSystem::readFile(std::stop_token stop, const std::string& path) {
  Expected<std::string> content = next_->readFile(std::move(stop), path);
  // A failed read is traced with 0 bytes, just like an empty file; the error beside it tells them
  // apart.
  std::size_t bytes = content ? content->size() : 0;
  debug_->fileSystem("read", {{"path", path}, {"bytes", bytes}},
                     content ? Error() : content.error());
  return content;
}

Error DebugFileSystem::writeFile(std::stop_token stop, const std::string& path,
                                 std::string_view data, FileMode mode) {
  Error error = next_->writeFile(std::move(stop), path, data, mode);
  // The size is what the caller asked to write, even when the write failed.
  debug_->fileSystem("write", {{"path", path}, {"bytes", data.size()}, {"mode", modeText(mode)}},
                     error);
  return error;
}

Error DebugFileSystem::mkdirAll(std::stop_token stop, const std::string& path, FileMode mode) {
  Error error = next_->mkdirAll(std::move(stop), path, mode);
  debug_->fileSystem("mkdir", {{"path", path}, {"mode", modeText(mode)}}, error);
  return error;
}

Expected<bool> DebugFileSystem::exists(std::stop_token stop, const std::string& path) {
  Expected<bool> answer = next_->exists(std::move(stop), path);
  // A failed test is traced as false plus its error, while the caller gets the error.
  debug_->fileSystem("exists", {{"path", path}, {"exists", answer.value_or(false)}},
                     answer ? Error() : answer.error());
  return answer;
}

}  // namespace qel::files
