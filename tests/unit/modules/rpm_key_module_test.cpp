#include "modules/rpm_key_module.h"

#include <filesystem>
#include <tuple>

#include <gtest/gtest.h>

#include "exec/dry_run_executor.h"
#include "exec/local_executor.h"
#include "exec/quoting.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"
#include "unit/modules/recorded_calls.h"
#include "unit/modules/recording_trace.h"
#include "util/strings.h"

namespace qel::modules {
namespace {

using Trace = std::vector<std::pair<std::string, ValueMap>>;
using qel::testing::Succeeded;

const std::string kQuery = "rpm [-q] [gpg-pubkey] [--qf] [%{VERSION}-%{RELEASE} %{SUMMARY}\\n]";

// A stub rpm keeps its key database in a file (in the --dbpath directory when one is given): the
// query fails while it is empty, and an import adds the key file's content unless it is already
// there. A stub curl writes a key to its -o file.
class RPMKeyModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string rpm = R"sh(keys=@KEYS@
if [ "$1" = --dbpath ]; then keys="$2/keys"; shift 2; fi
case "$1" in
-q) [ -s "$keys" ] || { echo 'package gpg-pubkey is not installed'; exit 1; }; cat "$keys";;
--import) [ -f "$2" ] || { echo "error: $2: import read failed(2)." >&2; exit 1; }
  grep -qxF "$(cat "$2")" "$keys" 2>/dev/null || cat "$2" >> "$keys";;
esac
)sh";
    const std::string curl = R"sh([ -n "$CURL_FAILS" ] && {
  echo 'curl: (22) The requested URL returned error: 404' >&2; exit 22; }
echo "$3" > @DOWNLOADED@
echo 'a1b2c3d4-5e6f7a8b gpg(MariaDB Signing Key)' > "$3"
)sh";
    dir.writeStub("bin/rpm", testing::recordCall(dir / "calls") + withPaths(rpm));
    dir.writeStub("bin/curl", testing::recordCall(dir / "calls") + withPaths(curl));
  }
  std::string withPaths(const std::string& script) const {
    std::string text = replaceAll(script, "@KEYS@", exec::shellQuote(dir / "keys"));
    return replaceAll(text, "@DOWNLOADED@", exec::shellQuote(dir / "downloaded"));
  }
  std::vector<std::string> calls() const { return testing::recordedCalls(dir, "calls"); }
  RPMKeyModule module() const { return {std::make_shared<exec::LocalExecutor>(), debug, nullptr}; }

  testing::TempDir dir;
  testing::ScopedPathPrefix path{dir / "bin"};
  std::shared_ptr<testing::RecordingTrace> debug = std::make_shared<testing::RecordingTrace>();
};

TEST_F(RPMKeyModuleTest, ImportComparesInventoriesBeforeAndAfter) {
  std::string first = dir.write("first.asc", "0f1e2d3c-11223344 gpg(First)\n");
  std::string second = dir.write("second.asc", "99887766-55443322 gpg(Second)\n");

  Change onEmpty = module().import({}, first);
  EXPECT_TRUE(onEmpty.changed);
  EXPECT_THAT(onEmpty.error, Succeeded());
  EXPECT_EQ(calls(), (std::vector<std::string>{kQuery, "rpm [--import] [" + first + "]", kQuery}));

  Change again = module().import({}, first);
  EXPECT_FALSE(again.changed);
  EXPECT_THAT(again.error, Succeeded());

  Change another = module().import({}, second);
  EXPECT_TRUE(another.changed);
  EXPECT_THAT(another.error, Succeeded());
  EXPECT_EQ(module().keyInventory({}),
            "0f1e2d3c-11223344 gpg(First)\n99887766-55443322 gpg(Second)\n");

  EXPECT_EQ(debug->modules.at(0),
            (std::pair<std::string, ValueMap>{
                "rpm-key-import", {{"key", first}, {"insecure_skip_tls_verify", false}}}));
}

TEST_F(RPMKeyModuleTest, FailedImportIsAnErrorWithoutSecondInventory) {
  Change failed = module().import({}, "/nowhere/key.asc");
  EXPECT_FALSE(failed.changed);
  EXPECT_EQ(
      failed.error.message(),
      "rpm --import failed with exit code 1: error: /nowhere/key.asc: import read failed(2).");
  EXPECT_EQ(calls(), (std::vector<std::string>{kQuery, "rpm [--import] [/nowhere/key.asc]"}));
  EXPECT_EQ(module().keyInventory({}), std::nullopt);
}

TEST_F(RPMKeyModuleTest, InsecureDownloadQuotesTheAddressAndRemovesTheTemporaryFile) {
  const std::string url = "https://127.0.0.1:8443/it's a key.asc";
  Change imported = module().importWithOptions({}, url, true);
  EXPECT_TRUE(imported.changed);
  EXPECT_THAT(imported.error, Succeeded());

  std::string downloaded(trimSpace(dir.read("downloaded")));
  EXPECT_TRUE(downloaded.starts_with("/tmp/qel-rpm-key.")) << downloaded;
  EXPECT_FALSE(std::filesystem::exists(downloaded));
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         kQuery,
                         "curl [-fsSLk] [-o] [" + downloaded + "] [" + url + "]",
                         "rpm [--import] [" + downloaded + "]",
                         kQuery,
                     }));
  EXPECT_EQ(dir.read("keys"), "a1b2c3d4-5e6f7a8b gpg(MariaDB Signing Key)\n");
  EXPECT_EQ(debug->modules,
            (Trace{{"rpm-key-import", {{"key", url}, {"insecure_skip_tls_verify", true}}}}));
}

TEST_F(RPMKeyModuleTest, FailedDownloadImportsNothing) {
  setenv("CURL_FAILS", "1", 1);
  Change failed = module().importWithOptions({}, "http://127.0.0.1/missing.asc", true);
  unsetenv("CURL_FAILS");
  EXPECT_FALSE(failed.changed);
  EXPECT_EQ(failed.error.message(),
            "curl -k -o key file && rpm --import failed with exit code 22: "
            "curl: (22) The requested URL returned error: 404");
  EXPECT_EQ(calls().size(), 2u);
}

TEST_F(RPMKeyModuleTest, OnlyAnInsecureHTTPAddressIsDownloaded) {
  std::string file = dir.write("k.asc", "0f1e2d3c-11223344 gpg(First)\n");
  const struct {
    std::string key;
    bool insecure;
  } cases[] = {{file, true}, {"HTTPS://127.0.0.1/k.asc", true}, {"https://127.0.0.1/k.asc", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    std::filesystem::remove(dir / "calls");
    debug->modules.clear();
    // Only the command and the trace matter here.
    std::ignore = module().importWithOptions({}, c.key, c.insecure);
    EXPECT_EQ(calls().at(1), "rpm [--import] [" + c.key + "]");
    EXPECT_EQ(debug->modules,
              (Trace{{"rpm-key-import", {{"key", c.key}, {"insecure_skip_tls_verify", false}}}}));
  }
}

// A dry run imports into a throwaway database, which is gone afterwards, and leaves the target's
// alone: changed exactly when the target lacks a key of the trial.
TEST_F(RPMKeyModuleTest, DryRunPredictsWithAThrowawayDatabase) {
  std::string key = dir.write("k.asc", "0f1e2d3c-11223344 gpg(First)\n");
  RPMKeyModule dryRun{
      std::make_shared<exec::DryRunExecutor>(std::make_shared<exec::LocalExecutor>()), nullptr,
      nullptr};
  struct Case {
    std::string key;
    bool insecure;
    bool changed;
  };
  const Case before[] = {{key, false, true}, {"https://127.0.0.1/k.asc", true, true}};
  for (const Case& c : before) {
    SCOPED_TRACE(c.key);
    Change predicted = dryRun.importWithOptions({}, c.key, c.insecure);
    EXPECT_EQ(predicted.changed, c.changed);
    EXPECT_THAT(predicted.error, Succeeded());
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "keys"));
  for (const std::string& call : calls()) {
    EXPECT_FALSE(call.starts_with("rpm [--import]")) << call;
    if (!call.starts_with("rpm [--dbpath] [")) continue;
    std::string trialDatabase = call.substr(16, call.find(']', 16) - 16);
    EXPECT_TRUE(trialDatabase.starts_with("/tmp/qel-rpm-key.")) << call;
    EXPECT_FALSE(std::filesystem::exists(trialDatabase)) << trialDatabase;
  }

  ASSERT_TRUE(module().import({}, key).changed);
  EXPECT_FALSE(dryRun.import({}, key).changed);
  EXPECT_TRUE(dryRun.import({}, "/nowhere/key.asc").changed);
}

// A key that an import adds, or in a dry run would add, is recorded by where it came from; one the
// target holds already is not.
TEST_F(RPMKeyModuleTest, RecordsTheKeysAdded) {
  std::string key = dir.write("k.asc", "0f1e2d3c-11223344 gpg(First)\n");
  auto changes = std::make_shared<ChangeRecorder>(std::make_shared<trace::LearnedSecrets>());
  RPMKeyModule dryRun{
      std::make_shared<exec::DryRunExecutor>(std::make_shared<exec::LocalExecutor>()), nullptr,
      changes};
  RPMKeyModule real = module();
  real.changes = changes;
  const std::vector<std::string> added = {"key " + key};
  ASSERT_TRUE(dryRun.import({}, key).changed);
  EXPECT_EQ(changes->take().created, added);
  ASSERT_TRUE(real.import({}, key).changed);
  EXPECT_EQ(changes->take().created, added);
  EXPECT_FALSE(real.import({}, key).changed);
  EXPECT_FALSE(dryRun.import({}, key).changed);
  EXPECT_TRUE(changes->take().empty());
}

TEST(IsHTTPURLTest, LowerCaseSchemesOnly) {
  EXPECT_TRUE(detail::isHTTPURL("http://127.0.0.1/k"));
  EXPECT_TRUE(detail::isHTTPURL("https://127.0.0.1/k"));
  EXPECT_FALSE(detail::isHTTPURL("HTTP://127.0.0.1/k"));
  EXPECT_FALSE(detail::isHTTPURL("ftp://127.0.0.1/k"));
  EXPECT_FALSE(detail::isHTTPURL("/etc/pki/k"));
}

}  // namespace
}  // namespace qel::modules
