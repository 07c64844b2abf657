#include "modules/change_record.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trace/secret_learner.h"

namespace qel::modules {
namespace {

// Every text of a diff, one after the other.
std::vector<std::string> texts(const StepDiff& diff) {
  std::vector<std::string> all;
  for (const FileChange& file : diff.files) {
    all.push_back(file.path);
    for (const DiffHunk& hunk : file.hunks)
      all.insert(all.end(), hunk.lines.begin(), hunk.lines.end());
  }
  for (const PackageChange& package : diff.packages)
    all.push_back(package.name + " " + package.version);
  for (const FirewallChange& rule : diff.firewall) all.push_back(rule.item);
  all.insert(all.end(), diff.created.begin(), diff.created.end());
  return all;
}

// Canaries in secret variables, under every kind of sensitive key in a properties file and in URLs
// come out as ***.
TEST(ChangeRecorderTest, MasksEverySecretOnTheWayOut) {
  auto secrets = std::make_shared<trace::LearnedSecrets>();
  trace::SecretLearner(secrets).learnEntries(ValueMap{
      {"db_pass", "canary-db"}, {"ssl_store_pass", "canary-store"}, {"server_fqdn", "b1"}});
  ChangeRecorder changes(secrets);
  const std::string before =
      "a.pass=canary-pass\n"
      "b.Password = canary-password\n"
      "c.secret: canary-secret\n"
      "#d.token=canary-token\n"
      "e.cookie=canary-cookie\n"
      "f.private_key=canary-key\n"
      "g.ssh_pass=canary-ssh\n"
      "url=jdbc:mariadb://b1/db?user=root&password=canary-db\n"
      "store=canary-store\n";
  changes.file("/opt/x.properties", before, "");
  changes.file("/etc/apt/sources.list.d/x.list", std::nullopt,
               "deb [trusted=yes] https://canary-user:canary-url@mirror.test/ bookworm main\n");
  changes.created("key https://canary-user:canary-url@mirror.test/key.asc");
  changes.package({.name = "canary-db", .version = "1"});

  StepDiff diff = changes.take();
  ASSERT_EQ(diff.files.size(), 2u);
  for (const std::string& text : texts(diff)) {
    EXPECT_EQ(text.find("canary"), std::string::npos) << text;
  }
  const std::vector<std::string>& removed = diff.files[0].hunks.at(0).lines;
  EXPECT_EQ(removed.front(), "-a.pass=***");
  EXPECT_EQ(removed.at(1), "-b.Password = ***");
  EXPECT_EQ(removed.at(3), "-#d.token=***");
  EXPECT_EQ(diff.files[1].hunks.at(0).lines,
            std::vector<std::string>{"+deb [trusted=yes] https://***@mirror.test/ bookworm main"});
  EXPECT_EQ(diff.created, std::vector<std::string>{"key https://***@mirror.test/key.asc"});
  EXPECT_TRUE(changes.take().empty()) << "take starts over";
}

TEST(ChangeRecorderTest, OneEntryPerPath) {
  ChangeRecorder changes(std::make_shared<trace::LearnedSecrets>());
  changes.directory("/data");
  changes.owner("/data", {.from = "", .to = "svc:svc"});
  changes.owner("/opt/app", {.from = "root:root", .to = "svc:svc"});
  StepDiff diff = changes.take();
  ASSERT_EQ(diff.files.size(), 2u);
  EXPECT_TRUE(diff.files[0].created && diff.files[0].directory);
  EXPECT_EQ(diff.files[0].owner, "svc:svc");
  EXPECT_FALSE(diff.files[1].created);
  EXPECT_EQ(diff.files[1].owner, "root:root -> svc:svc");
}

}  // namespace
}  // namespace qel::modules
