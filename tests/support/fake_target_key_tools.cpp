// The key tools (openssl, keytool) and expect of the fake target.

#include "support/fake_target.h"

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "exec/local_executor.h"
#include "support/fake_target_replies.h"
#include "util/strings.h"

namespace qel::testing {

using namespace fake_target;

namespace {

namespace fs = std::filesystem;

std::string parentOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

// A password option of openssl: "pass:" and the password, or "stdin" for the next input line.
std::string opensslPassword(const std::string& argument, std::istream& input) {
  if (argument == "stdin") return nextLine(input);
  return argument.starts_with("pass:") ? argument.substr(5) : std::string();
}

// A password option of keytool: the option and the password, or the option with ":env" and the
// name of a variable of its environment.
std::string keytoolPassword(const std::vector<std::string>& words, const std::string& name,
                            const std::map<std::string, std::string>& env) {
  if (std::string variable = option(words, name + ":env"); !variable.empty()) {
    auto found = env.find(variable);
    return found == env.end() ? std::string() : found->second;
  }
  return option(words, name);
}

}  // namespace

exec::Outcome FakeTarget::opensslReq(const std::vector<std::string>& words, std::istream& input) {
  const std::string key = option(words, "-keyout");
  const std::string certificate = option(words, "-out");
  for (const std::string& output : {key, certificate}) {
    if (output.empty() || !fs::is_directory(hostPath(parentOf(output)))) {
      return answered("",
                      fmt::format("req: Can't open \"{}\" for writing, No such file or "
                                  "directory\n",
                                  output),
                      1);
    }
  }
  write(key, "-----BEGIN ENCRYPTED PRIVATE KEY-----\n-----END ENCRYPTED PRIVATE KEY-----\n");
  write(certificate, "subject=" + option(words, "-subj") + "\n");
  passwords_[key] = opensslPassword(option(words, "-passout"), input);
  return answered("", "-----\n");
}

exec::Outcome FakeTarget::opensslPkcs12(const std::vector<std::string>& words,
                                        std::istream& input) {
  const std::string certificate = option(words, "-in");
  const std::string key = option(words, "-inkey");
  const std::string bundle = option(words, "-out");
  if (!exists(certificate) || !exists(key)) {
    return answered("", "Could not open file or uri for loading certificate\n", 1);
  }
  // Read in the order openssl reads them: -passin first.
  const std::string passIn = opensslPassword(option(words, "-passin"), input);
  const std::string passOut = opensslPassword(option(words, "-passout"), input);
  if (passwords_[key] != passIn) {
    return answered("", "Could not read private key from " + key + "\nbad decrypt\n", 1);
  }
  if (bundle.empty() || !fs::is_directory(hostPath(parentOf(bundle)))) {
    return answered("", "Could not open file or uri for writing " + bundle + "\n", 1);
  }
  write(bundle, "PKCS12\n");
  passwords_[bundle] = passOut;
  aliases_[bundle] = option(words, "-name");
  return answered("");
}

exec::Outcome FakeTarget::keytool(const std::vector<std::string>& words,
                                  const std::map<std::string, std::string>& env) {
  const std::string source = option(words, "-srckeystore");
  const std::string keystore = option(words, "-destkeystore");
  const std::string storePass = keytoolPassword(words, "-storepass", env);
  if (words.size() < 2 || words[1] != "-importkeystore" ||
      option(words, "-srcstoretype") != "PKCS12") {
    return answered("", "", 127);
  }
  if (!exists(source)) {
    return answered("", "keytool error: java.io.FileNotFoundException: " + source + "\n", 1);
  }
  if (passwords_[source] != keytoolPassword(words, "-srcstorepass", env)) {
    return answered("", "keytool error: java.io.IOException: keystore password was incorrect\n", 1);
  }
  if (aliases_[source] != option(words, "-alias")) {
    return answered("", "keytool error: java.lang.Exception: Alias does not exist\n", 1);
  }
  if (storePass.size() < 6) {
    return answered("",
                    "keytool error: java.lang.Exception: Keystore password must be at least 6 "
                    "characters\n",
                    1);
  }
  if (keystore.empty() || !fs::is_directory(hostPath(parentOf(keystore)))) {
    return answered("", "keytool error: java.io.FileNotFoundException: " + keystore + "\n", 1);
  }
  write(keystore, "JKS\n");
  passwords_[keystore] = storePass;
  return answered("", "Importing keystore " + source + " to " + keystore + "...\n");
}

exec::Outcome FakeTarget::expect(std::stop_token stop, const exec::Command& command) {
  const std::vector<std::string>& args = command.args;
  if (!packages.contains("expect")) return notFound(args[0]);
  if (args.size() != 3 || args[1] != "-c") return unrecognised(args);
  // The real interpreter, finding the host's programs first.
  const char* path = std::getenv("PATH");
  exec::Command real{
      args, "", {{"PATH", hostPath("/usr/bin") + ":" + (path ? path : "")}}, command.standardInput};
  return exec::LocalExecutor().run(stop, real);
}

}  // namespace qel::testing
