#include "modules/rpm_key_module.h"

#include "exec/quoting.h"

namespace qel::modules {
namespace {

ValueMap traceParams(const std::string& key, bool insecureSkipTLSVerify) {
  return {{"key", key}, {"insecure_skip_tls_verify", insecureSkipTLSVerify}};
}

// The temporary file goes away with the shell, whether the download or the import fails or not.
std::string insecureImportScript(const std::string& key) {
  return "key_file=$(mktemp /tmp/qel-rpm-key.XXXXXX) || exit 1; "
         "trap 'rm -f \"$key_file\"' EXIT; "
         "curl -fsSLk -o \"$key_file\" " +
         exec::shellQuote(key) + " && rpm --import \"$key_file\"";
}

}  // namespace

std::optional<std::string> RPMKeyModule::keyInventory(std::stop_token stop) const {
  exec::Outcome outcome = exec->run(
      stop, exec::cmd("rpm", "-q", "gpg-pubkey", "--qf", "%{VERSION}-%{RELEASE} %{SUMMARY}\\n"));
  if (outcome.error || !outcome.result.ok()) return std::nullopt;
  return std::move(outcome.result.standardOutput);
}

Change RPMKeyModule::import(std::stop_token stop, const std::string& key) const {
  exec::debugOrNoop(debug)->module("rpm-key-import", traceParams(key, false));
  return importBetweenInventories(stop, "rpm --import", exec::cmd("rpm", "--import", key));
}

Change RPMKeyModule::importWithOptions(std::stop_token stop, const std::string& key,
                                       bool insecureSkipTLSVerify) const {
  if (!insecureSkipTLSVerify || !detail::isHTTPURL(key)) return import(stop, key);
  exec::debugOrNoop(debug)->module("rpm-key-import", traceParams(key, true));
  return importBetweenInventories(stop, "curl -k -o key file && rpm --import",
                                  exec::cmd("sh", "-c", insecureImportScript(key)));
}

Change RPMKeyModule::importBetweenInventories(std::stop_token stop, const std::string& name,
                                              const exec::Command& command) const {
  std::optional<std::string> before = keyInventory(stop);
  if (Error error = exec::commandError(name, exec->run(stop, command))) return {false, error};
  std::optional<std::string> after = keyInventory(stop);
  return {!(before && after && *before == *after), {}};
}

namespace detail {

bool isHTTPURL(std::string_view text) {
  return text.starts_with("http://") || text.starts_with("https://");
}

}  // namespace detail

}  // namespace qel::modules
