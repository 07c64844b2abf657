#include "platform/platform_facts.h"

#include <unistd.h>

#include <array>
#include <climits>
#include <utility>

#include <fmt/format.h>

#include "util/strings.h"

namespace qel::platform {
namespace {

constexpr std::string_view kOSReleasePath = "/etc/os-release";

// Keyed by the lower-cased ID.
constexpr std::pair<std::string_view, std::string_view> kDistributionNames[] = {
    {"rhel", "RedHat"},
    {"centos", "CentOS"},
    {"debian", "Debian"},
    {"ubuntu", "Ubuntu"},
    {"sles", "SLES"},
    {"opensuse", "openSUSE"},
    {"opensuse-leap", "openSUSE"},
    {"opensuse-tumbleweed", "openSUSE"},
};

std::string textBeforeFirstDot(std::string_view text) {
  return std::string(text.substr(0, text.find('.')));
}

std::string valueOf(const OSReleaseValues& values, const std::string& key) {
  auto found = values.find(key);
  return found == values.end() ? std::string() : found->second;
}

// Empty when the operating system cannot tell.
std::string localHostname() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

std::string majorVersion(std::string_view version) { return textBeforeFirstDot(version); }

// The family of the os-release ID and ID_LIKE.
OSFamily osFamily(std::string_view id, std::string_view idLike) {
  std::string s = toLower(fmt::format("{} {}", id, idLike));
  // Some SLES releases ship no ID_LIKE; their ID alone has to place them.
  if (contains(s, "suse") || contains(s, "sles")) return OSFamily::kSuse;
  if (contains(s, "debian") || id == "ubuntu") return OSFamily::kDebian;
  for (std::string_view name : {"rhel", "fedora", "centos", "rocky", "almalinux"}) {
    if (contains(s, name)) return OSFamily::kRedHat;
  }
  return OSFamily::kUnknown;
}

// The usual spelling of a known distribution's ID; any other ID as it is written.
std::string distributionName(std::string_view id) {
  std::string lower = toLower(id);
  for (const auto& [known, name] : kDistributionNames) {
    if (lower == known) return std::string(name);
  }
  return std::string(id);
}

// The first non-empty codename (VERSION_CODENAME, UBUNTU_CODENAME, DEBIAN_CODENAME), else
// VERSION_ID.
std::string distributionRelease(const OSReleaseValues& values) {
  for (const char* key : {"VERSION_CODENAME", "UBUNTU_CODENAME", "DEBIAN_CODENAME"}) {
    std::string codename = valueOf(values, key);
    if (!codename.empty()) return codename;
  }
  return valueOf(values, "VERSION_ID");
}

}  // namespace

namespace detail {

std::string shortHostname(std::string_view name) { return textBeforeFirstDot(name); }

PlatformInfo platformInfoFromOSRelease(const OSReleaseValues& values, std::string_view hostname,
                                       std::string_view shortName) {
  std::string id = valueOf(values, "ID");
  std::string versionId = valueOf(values, "VERSION_ID");
  return PlatformInfo{
      .hostname = shortName.empty() ? shortHostname(hostname) : std::string(shortName),
      .nodename = std::string(hostname),
      .osFamily = osFamily(id, valueOf(values, "ID_LIKE")),
      .distribution = distributionName(id),
      .distributionRelease = distributionRelease(values),
      .distributionMajorVersion = majorVersion(versionId),
  };
}

}  // namespace detail

Expected<PlatformInfo> gatherPlatformInfo(std::stop_token stop, exec::Executor& executor) {
  exec::Outcome release = executor.run(stop, exec::cmd("cat", kOSReleasePath));
  if (release.error) return fail(release.error);
  if (!release.result.ok()) {
    return fail(
        Error(fmt::format("cat {} failed: {}", kOSReleasePath, release.result.standardError)));
  }
  Expected<OSReleaseValues> values = parseOSReleaseContent(release.result.standardOutput);
  if (!values) return fail(values.error());

  exec::Outcome full = executor.run(stop, exec::cmd("hostname"));
  if (full.error) return fail(full.error);
  if (!full.result.ok()) {
    return fail(Error(fmt::format("hostname failed: {}", full.result.standardError)));
  }
  std::string host(trimSpace(full.result.standardOutput));

  // A host without a working "hostname -s" keeps its full name as the short one, uncut.
  exec::Outcome brief = executor.run(stop, exec::cmd("hostname", "-s"));
  std::string shortName;
  if (!brief.error && brief.result.ok()) shortName = trimSpace(brief.result.standardOutput);
  if (shortName.empty()) shortName = host;

  return detail::platformInfoFromOSRelease(*values, host, shortName);
}

Expected<PlatformInfo> OSReleasePlatformInfoProvider::platformInfo() const {
  Expected<OSReleaseValues> values =
      parseOSRelease(path.empty() ? std::string(kOSReleasePath) : path);
  if (!values) return fail(values.error());
  std::string hostname = localHostname();
  return detail::platformInfoFromOSRelease(*values, hostname, detail::shortHostname(hostname));
}

}  // namespace qel::platform
