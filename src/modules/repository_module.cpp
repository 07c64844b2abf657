/*
 * Writes repository definitions for yum and apt as files on the target. Each apply builds a path
 * and the complete content, then leaves the comparison and the write to writeIfChanged. A yum file
 * is named after its repository, while an apt file takes its name from the source line itself.
 * Because that line can carry user information, the apt path is also passed on in a masked form.
 * That masking uses repoFileName too, so it depends on the same replacement rules as the file
 * name.
 */
#include "modules/repository_module.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "files/local_file_system.h"
#include "modules/write_if_changed.h"
#include "trace/sensitive.h"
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
  // Extra options come last and are copied as given, without a check for names already written
  // above.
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
      {"dry_run", files::fileSystemOrLocal(fs)->dryRun()},
  };
  if (!spec.extraOptions.empty()) {
    Value::StringList options;
    for (const auto& [option, value] : spec.extraOptions) options.push_back(option + "=" + value);
    params.emplace("extra_options", std::move(options));
  }
  exec::traceOrNone(debug)->module("rpm-repository", params);

  std::string dir = spec.reposDir.empty() ? std::string(kYumReposDir) : spec.reposDir;
  std::string file = path::join(dir, spec.name + ".repo");
  return writeIfChanged(stop, *files::fileSystemOrLocal(fs), file, yumRepoContent(spec),
                        changes.get());
}

Change AptRepositoryModule::apply(std::stop_token stop, const std::string& repo) const {
  auto files = files::fileSystemOrLocal(fs);
  exec::traceOrNone(debug)->module("apt-source", {{"repo", repo}, {"dry_run", files->dryRun()}});
  // The name is made from the untrimmed line, but spaces at either end become underscores that
  // repoFileName strips, so they do not lead to a different file.
  std::string file = fmt::format("{}/{}.list", kAptSourcesDir, detail::repoFileName(repo));
  std::string content = std::string(trimSpace(repo)) + "\n";
  return writeIfChanged(stop, *files, file, content, changes.get(),
                        detail::shownSourcePath(file, repo));
}

namespace detail {

std::string shownSourcePath(const std::string& file, std::string_view repo) {
  static const RE2 kUserInfo(R"(://([^/?#\s]+)@)");
  std::string userInfo;
  if (!RE2::PartialMatch(repo, kUserInfo, &userInfo)) return file;
  // The user information is looked for in the form it has in the file name: "user:word" there
  // reads "user_word".
  const std::string made = repoFileName(userInfo);
  const std::size_t nameEnd = file.size() - std::string_view(".list").size();
  // Tries the whole text first, then ever shorter beginnings of it. If the length limit cut the
  // name after "user_wo", that beginning of "user_word" is accepted because it ends exactly where
  // the name ends.
  for (std::size_t length = made.size(); length > 0; --length) {
    const std::size_t at = file.rfind(made.substr(0, length), nameEnd);
    // Whole, or cut short where the name was cut.
    if (at != std::string::npos && (length == made.size() || at + length == nameEnd)) {
      return file.substr(0, at) + std::string(trace::kMask) + file.substr(at + length);
    }
  }
  return file;
}

std::string repoFileName(std::string_view repo) {
  static const RE2 kOutside("[^a-zA-Z0-9._-]+");
  std::string name(repo);
  RE2::GlobalReplace(&name, kOutside, "_");
  std::string_view stripped = name;
  while (!stripped.empty() && stripped.front() == '_') stripped.remove_prefix(1);
  stripped = trimRight(stripped, "_");
  // The cut follows the trimming, so a shortened name may itself end with an underscore. The limit
  // does not count the ".list" added by the caller.
  stripped = stripped.substr(0, kMaxRepoFileName);
  // A line made up only of replaced characters would leave an empty name, so a fixed one is used.
  return stripped.empty() ? "qel-repository" : std::string(stripped);
}

}  // namespace detail

}  // namespace qel::modules
