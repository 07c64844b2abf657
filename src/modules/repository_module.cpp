#include "modules/repository_module.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "exec/local_file_system.h"
#include "modules/write_if_changed.h"
#include "util/path.h"
#include "util/strings.h"

namespace qel::modules {
namespace {

constexpr std::string_view kYumReposDir = "/etc/yum.repos.d";
constexpr std::string_view kAptSourcesDir = "/etc/apt/sources.list.d";
constexpr std::size_t kMaxRepoFileName = 48;

std::string yumRepoContent(const YumRepositorySpec& spec) {
  std::string content = fmt::format("[{}]\nname={}\nbaseurl={}\ngpgcheck={}\n", spec.name,
                                    spec.description, spec.baseURL, spec.gpgCheck ? 1 : 0);
  if (!spec.gpgKey.empty()) content += "gpgkey=" + spec.gpgKey + "\n";
  if (spec.insecureSkipTLSVerify) content += "sslverify=0\n";
  for (const auto& [option, value] : spec.extraOptions) content += option + "=" + value + "\n";
  return content;
}

}  // namespace

Change YumRepositoryModule::apply(std::stop_token stop, const YumRepositorySpec& spec) const {
  ValueMap params = {
      {"name", spec.name},
      {"description", spec.description},
      {"baseurl", spec.baseURL},
      {"gpgkey", spec.gpgKey},
      {"gpgcheck", spec.gpgCheck},
      {"repos_dir", spec.reposDir},
      {"insecure_skip_tls_verify", spec.insecureSkipTLSVerify},
      {"dry_run", dryRun},
  };
  if (!spec.extraOptions.empty()) {
    Value::StringList options;
    for (const auto& [option, value] : spec.extraOptions) options.push_back(option + "=" + value);
    params.emplace("extra_options", std::move(options));
  }
  exec::debugOrNoop(debug)->module("rpm-repository", params);

  std::string dir = spec.reposDir.empty() ? std::string(kYumReposDir) : spec.reposDir;
  std::string file = path::join(dir, spec.name + ".repo");
  return writeIfChanged(stop, *exec::fileSystemOrLocal(fs), file, yumRepoContent(spec), dryRun);
}

Change AptRepositoryModule::apply(std::stop_token stop, const std::string& repo) const {
  exec::debugOrNoop(debug)->module("apt-source", {{"repo", repo}, {"dry_run", dryRun}});
  std::string file = fmt::format("{}/{}.list", kAptSourcesDir, detail::repoFileName(repo));
  std::string content = std::string(trimSpace(repo)) + "\n";
  return writeIfChanged(stop, *exec::fileSystemOrLocal(fs), file, content, dryRun);
}

namespace detail {

std::string repoFileName(std::string_view repo) {
  static const RE2 kOutside("[^a-zA-Z0-9._-]+");
  std::string name(repo);
  RE2::GlobalReplace(&name, kOutside, "_");
  std::string_view stripped = name;
  while (!stripped.empty() && stripped.front() == '_') stripped.remove_prefix(1);
  stripped = trimRight(stripped, "_");
  stripped = stripped.substr(0, kMaxRepoFileName);
  return stripped.empty() ? "qel-repository" : std::string(stripped);
}

}  // namespace detail

}  // namespace qel::modules
