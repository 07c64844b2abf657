#include "modules/rpm_key_module.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "exec/quoting.h"
#include "util/strings.h"

namespace qel::modules {
namespace {

// The doubled backslash passes \n on as two characters, which rpm turns into a line end. Both
// listings must share this format: predictImport compares lines as text, and a difference would
// make every key look missing.
constexpr std::string_view kInventoryFormat = "%{VERSION}-%{RELEASE} %{SUMMARY}\\n";

ValueMap traceParams(const std::string& key, bool insecureSkipTLSVerify) {
  return {{"key", key}, {"insecure_skip_tls_verify", insecureSkipTLSVerify}};
}

// Imports the key into an empty database in a private temporary directory and lists that
// database's keys; the directory goes away with the shell, whatever happens.
std::string trialImportScript(const std::string& key, bool download) {
  // The trap is set only after mktemp succeeded, and its single quotes delay the expansion of $db
  // until the shell exits.
  std::string script =
      "db=$(mktemp -d /tmp/qel-rpm-key.XXXXXX) || exit 1; trap 'rm -rf \"$db\"' EXIT; ";
  std::string source = exec::shellQuote(key);
  if (download) {
    // With -f an HTTP error status fails the script instead of saving the error page as a key; -k
    // skips the certificate check.
    script += "curl -fsSLk -o \"$db/key\" " + source + " || exit 1; ";
    source = "\"$db/key\"";
  }
  // The && makes a failed import end in a nonzero status, which predictImport needs to tell it
  // from an empty list.
  return script + "rpm --dbpath \"$db\" --import " + source +
         " && rpm --dbpath \"$db\" -q gpg-pubkey --qf " + exec::shellQuote(kInventoryFormat);
}

// The temporary file goes away with the shell, whether the download or the import fails or not.
std::string insecureImportScript(const std::string& key) {
  return "key_file=$(mktemp /tmp/qel-rpm-key.XXXXXX) || exit 1; "
         "trap 'rm -f \"$key_file\"' EXIT; "
         "curl -fsSLk -o \"$key_file\" " +
         exec::shellQuote(key) + " && rpm --import \"$key_file\"";
}

}  // namespace

// Callers read a missing list differently: importBetweenInventories takes it as a change,
// predictImport as a target without keys.
std::optional<std::string> RPMKeyModule::keyInventory(std::stop_token stop) const {
  exec::Outcome outcome =
      exec->run(stop, exec::query(exec::cmd("rpm", "-q", "gpg-pubkey", "--qf", kInventoryFormat)));
  if (outcome.error || !outcome.result.ok()) return std::nullopt;
  return std::move(outcome.result.standardOutput);
}

Change RPMKeyModule::import(std::stop_token stop, const std::string& key) const {
  exec::traceOrNone(debug)->module("rpm-key-import", traceParams(key, false));
  return importKey(stop, key, false, "rpm --import", exec::cmd("rpm", "--import", key));
}

Change RPMKeyModule::importWithOptions(std::stop_token stop, const std::string& key,
                                       bool insecureSkipTLSVerify) const {
  if (!insecureSkipTLSVerify || !detail::isHTTPURL(key)) return import(stop, key);
  exec::traceOrNone(debug)->module("rpm-key-import", traceParams(key, true));
  return importKey(stop, key, true, "curl -k -o key file && rpm --import",
                   exec::cmd("sh", "-c", insecureImportScript(key)));
}

Change RPMKeyModule::importKey(std::stop_token stop, const std::string& key,
                               bool insecureSkipTLSVerify, const std::string& name,
                               const exec::Command& command) const {
  Change change = exec->dryRun() ? predictImport(stop, key, insecureSkipTLSVerify)
                                 : importBetweenInventories(stop, name, command);
  // A failed or needless import is not recorded, while a dry run records the import it predicts.
  if (changes && change.changed && !change.error) changes->created("key " + key);
  return change;
}

Change RPMKeyModule::importBetweenInventories(std::stop_token stop, const std::string& name,
                                              const exec::Command& command) const {
  std::optional<std::string> before = keyInventory(stop);
  if (Error error = exec::commandError(name, exec->run(stop, command))) return {.error = error};
  std::optional<std::string> after = keyInventory(stop);
  return {!(before && after && *before == *after), {}};
}

// A trial that cannot import the key cannot tell either: the real import would have to run.
Change RPMKeyModule::predictImport(std::stop_token stop, const std::string& key,
                                   bool insecureSkipTLSVerify) const {
  std::optional<std::string> installed = keyInventory(stop);
  exec::Outcome trial = exec->run(
      stop,
      exec::query(exec::Command{exec::shellCommand(trialImportScript(key, insecureSkipTLSVerify)),
                                {},
                                {},
                                std::nullopt}));
  if (trial.error) return {.error = trial.error};
  if (!trial.result.ok()) return {.changed = true};
  const std::vector<std::string> present = split(installed.value_or(""), '\n');
  for (const std::string& line : split(trial.result.standardOutput, '\n')) {
    if (!line.empty() && std::ranges::find(present, line) == present.end())
      return {.changed = true};
  }
  return {};
}

namespace detail {

bool isHTTPURL(std::string_view text) {
  return text.starts_with("http://") || text.starts_with("https://");
}

}  // namespace detail

}  // namespace qel::modules
