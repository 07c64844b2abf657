/*
 * Checks how inventories are read from plain files and from executable scripts, mostly by
 * comparing the exact error text of a failed read. Each test writes its files or shell scripts
 * into a temporary directory and passes their paths to the reader; the time limit test also calls
 * the script runner directly. Covered are script failures, the refusal of scripts that other users
 * could change, the lookup of a bare script name, time limit and cancellation, errors in files,
 * and the digest over everything read. The ownership case needs root.
 */
#include "run/inventory/inventory_reader.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "run/inventory/inventory_script.h"
#include "support/error_matchers.h"
#include "support/stop_later.h"
#include "support/temp_dir.h"
#include "util/cancel.h"

namespace qel::run {
namespace {

using qel::testing::FailedWith;
using qel::testing::Succeeded;
using qel::testing::TempDir;
using ::testing::AllOf;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace fs = std::filesystem;

class InventoryReaderTest : public ::testing::Test {
 protected:
  // Writes a shell script and returns its path. The mode is set to exactly 0700 because the reader
  // refuses a script that group or others may write; tests that want a refusal loosen the mode
  // afterwards.
  std::string script(const std::string& name, const std::string& body) {
    std::string path = dir_.writeStub(name, body);
    fs::permissions(path, fs::perms(0700));
    return path;
  }

  Expected<config::Inventory> read(const std::vector<std::string>& paths) {
    // A default stop token can never ask for a stop, so these reads end only by themselves or at
    // the reader's own limit.
    return readInventories(std::stop_token(), paths);
  }

  TempDir dir_;
};

TEST_F(InventoryReaderTest, ScriptFailuresNameTheScriptStatusAndErrors) {
  const std::string quiet = script("quiet", "exit 0\n");
  // Prints a password on standard output and the reason on standard error before failing. The
  // error may quote only the latter, since a script's output can hold secrets.
  const std::string failing = script("failing",
                                     "echo '{\"password\": \"s3cret\"}'\n"
                                     "echo 'cannot reach the CMDB' >&2\nexit 3\n");
  // The closing brace is missing, so the script succeeds but its output is not valid JSON.
  const std::string bad = script("bad", "echo '{\"a\": [\"h1\"]'\n");
  // Lists h1 without any variables for it, which makes the reader ask again with --host. That
  // second call exits with 4 and prints nothing, so the expected message ends at the status.
  const std::string noHost = script("nohost",
                                    "[ \"$1\" = --list ] && echo '{\"a\": [\"h1\"]}'\n"
                                    "[ \"$1\" = --host ] && exit 4\nexit 0\n");
  EXPECT_THAT(read({quiet}), FailedWith(Eq("inventory script " + quiet +
                                           " printed no JSON for --list: syntax error at byte 1")));
  EXPECT_THAT(read({failing}), FailedWith(AllOf(Eq("inventory script " + failing +
                                                   " exited with status 3: cannot reach the CMDB"),
                                                Not(HasSubstr("s3cret")))));
  EXPECT_THAT(read({bad}), FailedWith(HasSubstr("inventory script " + bad + " printed no JSON")));
  EXPECT_THAT(read({noHost}),
              FailedWith(Eq("inventory script " + noHost + " exited with status 4")));
}

TEST_F(InventoryReaderTest, ScriptsThatOthersMayChangeAreRefused) {
  const std::string body = "echo '{\"a\": [\"h1\"]}'\n";
  const std::string groupWritable = script("mode/script", body);
  fs::permissions(groupWritable, fs::perms(0770));
  const std::string inOpenDirectory = script("open/script", body);
  // The script itself stays at 0700, but whoever can write to its directory could put another file
  // in its place.
  fs::permissions(dir_ / "open", fs::perms(0777));
  const std::string foreign = script("foreign/script", body);
  // Giving a file to another user needs root, so the test stops here when run as an ordinary user.
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0) << "the tests run as root";
  const std::string behindLink = script("linked/open/script", body);
  fs::permissions(dir_ / "linked/open", fs::perms(0777));
  fs::create_directories(dir_ / "safe");
  // The link sits in a different directory from the script it leads to. The check has to follow it
  // and judge the directory of the real file.
  fs::create_symlink(behindLink, dir_ / "safe/script");

  const std::pair<std::string, std::string> cases[] = {
      {groupWritable, "the script " + groupWritable + " is writable by group or others"},
      {inOpenDirectory, "its directory " + dir_ / "open" + " is writable by group or others"},
      {foreign, "the script " + foreign + " belongs to user 65534, who may change it"},
      {dir_ / "safe/script", "the directory of the script's file " + dir_ / "linked/open" +
                                 " is writable by group or others"},
  };
  for (const auto& [path, why] : cases) {
    EXPECT_THAT(read({path}), FailedWith(Eq("inventory script " + path + " refused: " + why)));
  }
  // With the group's write permission gone the same script is read, so its mode alone caused the
  // refusal.
  fs::permissions(groupWritable, fs::perms(0700));
  EXPECT_THAT(read({groupWritable}), Succeeded());
}

TEST_F(InventoryReaderTest, AScriptNamedWithoutDirectoryRunsFromTheWorkingDirectory) {
  script("here/cmdb", "echo '{\"here\": [\"h1\"]}'\n");
  script("decoys/cmdb", "echo '{\"decoy\": [\"d1\"]}'\n");
  // A bare name would normally be looked up in PATH, where the decoy lists d1. Getting h1 proves
  // that the script in the working directory ran.
  qel::testing::ScopedPathPrefix decoys(dir_ / "decoys");
  const fs::path previous = fs::current_path();
  fs::current_path(dir_ / "here");
  Expected<config::Inventory> inventory = read({"cmdb"});
  // The working directory belongs to the whole process, so it is restored before the first
  // assertion that could leave the test early.
  fs::current_path(previous);
  ASSERT_THAT(inventory, Succeeded());
  ASSERT_EQ(inventory->hosts.size(), 1u);
  EXPECT_EQ(inventory->hosts.front().name, "h1");
}

TEST_F(InventoryReaderTest, ScriptsEndAtTheTimeLimitAndAtTheRunsStop) {
  const std::string slow = script("slow", "sleep 30\n");
  auto started = std::chrono::steady_clock::now();
  // Calls the runner directly because readInventories, as used here, takes no time limit.
  EXPECT_THAT(runInventoryScript(std::stop_token(), slow, {"--list"}, std::chrono::seconds(1)),
              FailedWith(Eq("inventory script " + slow + " did not finish within 1s")));
  // The script sleeps for 30 seconds; ending within 10 shows that it was cut short and not waited
  // for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  qel::testing::StopLater stop(std::chrono::milliseconds(200));
  Expected<config::Inventory> stopped = readInventories(stop.token(), {slow});
  ASSERT_FALSE(stopped);
  // The error must be the cancellation itself, so that callers can tell a stopped run from a
  // script that took too long.
  EXPECT_TRUE(stopped.error().is(kCancelled)) << stopped.error().message();
  EXPECT_LT(stop.sinceStop(), std::chrono::seconds(5));
}

TEST_F(InventoryReaderTest, FileErrorsNameTheFile) {
  // The fourth line has no equals sign, which a :vars section needs, hence the expected position
  // 4.
  const std::string ini = dir_.write("ini/hosts", "[web]\nweb1\n[web:vars]\nbroken\n");
  const std::string yamlNamed = dir_.write("yaml/site.yml", "all:\n  hosts: [a\n");
  const std::string iniInYamlName = dir_.write("mixed/site.yml", "[web]\nweb1\n");
  // The hosts file is valid here. The fault is in the variables beside it, and the error must name
  // that file instead of the inventory.
  const std::string varsBeside = dir_.write("vars/hosts", "[web]\nweb1\n");
  dir_.write("vars/group_vars/web/main.yml", "a: [1\n");
  EXPECT_THAT(read({dir_ / "missing"}),
              FailedWith(Eq("inventory " + dir_ / "missing" + ": no such file or directory")));
  EXPECT_THAT(read({ini}), FailedWith(StartsWith("inventory " + ini + ":4: ")));
  EXPECT_THAT(read({yamlNamed}), FailedWith(StartsWith("inventory " + yamlNamed + ": yaml: ")));
  EXPECT_THAT(
      read({varsBeside}),
      FailedWith(StartsWith("inventory " + dir_ / "vars/group_vars/web/main.yml" + ": yaml: ")));
  // As the inventory's tool, a file named like YAML that holds INI is read as INI.
  Expected<config::Inventory> mixed = read({iniInYamlName});
  ASSERT_THAT(mixed, Succeeded());
  ASSERT_EQ(mixed->hosts.size(), 1u);
  EXPECT_EQ(mixed->hosts.front().name, "web1");
}

TEST_F(InventoryReaderTest, DigestFollowsEveryFileAndScriptOutputRead) {
  const std::string hosts = dir_.write("site/hosts", "[web]\nweb1\n");
  dir_.write("site/group_vars/web.yml", "a: 1\n");
  // The output lives in a file of its own, so it can change while the script's text stays the
  // same. A digest over the script file alone would miss that.
  dir_.write("site/cmdb.out", "{\"db\": [\"db1\"]}\n");
  const std::string cmdb = script("site/cmdb", "cat \"$(dirname \"$0\")/cmdb.out\"\n");
  auto digest = [&] {
    Expected<config::Inventory> inventory = read({hosts, cmdb});
    // An ASSERT cannot be used in a lambda that returns a value. A failed read yields an empty
    // string, which the length check on the first digest catches.
    EXPECT_THAT(inventory, Succeeded());
    return inventory ? inventory->sha256 : std::string();
  };
  const std::string first = digest();
  EXPECT_EQ(first.size(), 64u);
  // Reading unchanged files twice must give the same digest, or every retry would report a changed
  // inventory.
  EXPECT_EQ(digest(), first);
  dir_.write("site/group_vars/web.yml", "a: 2\n");
  const std::string second = digest();
  EXPECT_NE(second, first);
  dir_.write("site/cmdb.out", "{\"db\": [\"db2\"]}\n");
  // Compared with the second digest, not the first, so that only the new script output can account
  // for the difference.
  EXPECT_NE(digest(), second);
}

}  // namespace
}  // namespace qel::run
