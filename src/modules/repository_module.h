#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exec/trace_sink.h"
#include "modules/change_record.h"
#include "util/error.h"
#include "util/file_system.h"

namespace qel::modules {

// What one .repo file is made from.
struct YumRepositorySpec {
  std::string name;
  std::string description;
  std::string baseURL;
  std::string gpgKey;  // no gpgkey= line when empty
  bool gpgCheck = false;
  std::string reposDir;  // /etc/yum.repos.d when empty
  bool insecureSkipTLSVerify = false;
  // Further option=value lines, after all the others and in this order: the very lines that INI
  // editing of the section would append, so a later edit of the same options finds them in place.
  std::vector<std::pair<std::string, std::string>> extraOptions = {};
};

// Writes the .repo file of one repository for the RPM package managers.
struct YumRepositoryModule {
  std::shared_ptr<FileSystem> fs;
  std::shared_ptr<exec::TraceSink> debug;
  std::shared_ptr<ChangeRecorder> changes;

  Change apply(std::stop_token stop, const YumRepositorySpec& spec) const;
};

// Writes a .list file under /etc/apt/sources.list.d holding one APT source line.
struct AptRepositoryModule {
  std::shared_ptr<FileSystem> fs;
  std::shared_ptr<exec::TraceSink> debug;
  std::shared_ptr<ChangeRecorder> changes;

  Change apply(std::stop_token stop, const std::string& repo) const;
};

// Pieces open to the tests.
namespace detail {

// The base name of the .list file of a source line: every run of characters other than letters,
// digits, '.', '_' and '-' becomes one '_', '_' is stripped from both ends, and the result is cut
// to 48 bytes; "qel-repository" when nothing is left.
std::string repoFileName(std::string_view repo);

// The path of a source's .list file as a diff shows it: the part of its name that was made from the
// user name and password in the source's address, if any, shows as *** (all of it, or the beginning
// that the cut to 48 bytes kept).
std::string shownSourcePath(const std::string& file, std::string_view repo);

}  // namespace detail

}  // namespace qel::modules
