#include "modules/repository_module.h"

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "files/local_file_system.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"
#include "unit/modules/fake_file_system.h"
#include "unit/modules/recording_trace.h"

namespace qel::modules {
namespace {

namespace fs = std::filesystem;
using Trace = std::vector<std::pair<std::string, ValueMap>>;
using qel::testing::Succeeded;

TEST(YumRepositoryModuleTest, WritesTheRepoFileOnceByteForByte) {
  const struct {
    YumRepositorySpec spec;
    std::string reposDir;  // under the test directory
    std::string file;      // relative to the test directory
    std::string content;
  } cases[] = {
      {{"MariaDB", "MariaDB repository", "https://127.0.0.1/mariadb/rhel9/",
        "https://127.0.0.1/key", true, "", true},
       "yum.repos.d",
       "yum.repos.d/MariaDB.repo",
       "[MariaDB]\nname=MariaDB repository\nbaseurl=https://127.0.0.1/mariadb/rhel9/\ngpgcheck=1\n"
       "gpgkey=https://127.0.0.1/key\nsslverify=0\n"},
      {{"merVanth", "merVanth repo", "file:///srv/repo", "", false, "", false},
       "zypp//./repos.d/",
       "zypp/repos.d/merVanth.repo",
       "[merVanth]\nname=merVanth repo\nbaseurl=file:///srv/repo\ngpgcheck=0\n"},
      {{"merVanth", "merVanth repo", "https://127.0.0.1/repo", "", true, "", true},
       "a/../b",
       "b/merVanth.repo",
       "[merVanth]\nname=merVanth repo\nbaseurl=https://127.0.0.1/repo\ngpgcheck=1\nsslverify=0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    testing::TempDir dir;
    YumRepositorySpec spec = c.spec;
    spec.reposDir = dir.path().string() + "/" + c.reposDir;
    YumRepositoryModule module{std::make_shared<files::LocalFileSystem>(), nullptr, nullptr};

    Change first = module.apply({}, spec);
    EXPECT_TRUE(first.changed);
    EXPECT_THAT(first.error, Succeeded());
    EXPECT_EQ(dir.read(c.file), c.content);

    // An unchanged file is not written again: its modification time stays in the past.
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(dir / c.file, past);
    Change second = module.apply({}, spec);
    EXPECT_FALSE(second.changed);
    EXPECT_THAT(second.error, Succeeded());
    EXPECT_EQ(fs::last_write_time(dir / c.file), past);
  }
}

TEST(YumRepositoryModuleTest, DefaultDirectoryAndTrace) {
  auto files = std::make_shared<testing::FakeFileSystem>(fail(kFileNotFound));
  auto debug = std::make_shared<testing::RecordingTrace>();
  YumRepositoryModule module{files, debug, nullptr};

  Change change =
      module.apply({}, {"merVanth", "merVanth repo", "https://127.0.0.1/r", "", false, "", false});
  EXPECT_TRUE(change.changed);
  ASSERT_TRUE(files->written);
  EXPECT_EQ(files->written->path, "/etc/yum.repos.d/merVanth.repo");
  EXPECT_EQ(files->written->mode, 0644u);
  EXPECT_EQ(debug->modules, (Trace{{"rpm-repository",
                                    {{"name", "merVanth"},
                                     {"description", "merVanth repo"},
                                     {"baseurl", "https://127.0.0.1/r"},
                                     {"gpgkey", ""},
                                     {"gpgcheck", false},
                                     {"repos_dir", ""},
                                     {"insecure_skip_tls_verify", false},
                                     {"dry_run", false}}}}));
}

TEST(YumRepositoryModuleTest, DryRunLeavesADifferentFileAlone) {
  testing::TempDir dir;
  dir.write("repos/MariaDB.repo", "[MariaDB]\nname=old\n");
  auto debug = std::make_shared<testing::RecordingTrace>();
  YumRepositoryModule module{qel::testing::dryRunFiles(), debug, nullptr};

  Change change = module.apply(
      {}, {"MariaDB", "MariaDB repository", "https://127.0.0.1/m", "", true, dir / "repos", false});
  EXPECT_TRUE(change.changed);
  EXPECT_THAT(change.error, Succeeded());
  EXPECT_EQ(dir.read("repos/MariaDB.repo"), "[MariaDB]\nname=old\n");
  ASSERT_EQ(debug->modules.size(), 1u);
  EXPECT_EQ(debug->modules[0].second.at("dry_run"), Value(true));
}

TEST(AptRepositoryModuleTest, ListFileNamedFromTheUntrimmedLine) {
  const struct {
    std::string repo;
    std::string path;
    std::string content;
  } cases[] = {
      {"deb [trusted=yes] file:/srv/mirror bookworm main",
       "/etc/apt/sources.list.d/deb_trusted_yes_file_srv_mirror_bookworm_main.list",
       "deb [trusted=yes] file:/srv/mirror bookworm main\n"},
      {"  deb [trusted=yes] https://127.0.0.1/repo ./ \t\n",
       "/etc/apt/sources.list.d/deb_trusted_yes_https_127.0.0.1_repo_..list",
       "deb [trusted=yes] https://127.0.0.1/repo ./\n"},
      {" / / ", "/etc/apt/sources.list.d/qel-repository.list", "/ /\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repo);
    auto files = std::make_shared<testing::FakeFileSystem>(fail(kFileNotFound));
    auto debug = std::make_shared<testing::RecordingTrace>();
    Change change = AptRepositoryModule{files, debug, nullptr}.apply({}, c.repo);
    EXPECT_TRUE(change.changed);
    EXPECT_THAT(change.error, Succeeded());
    ASSERT_TRUE(files->written);
    EXPECT_EQ(files->written->path, c.path);
    EXPECT_EQ(files->written->data, c.content);
    EXPECT_EQ(files->written->mode, 0644u);
    EXPECT_EQ(debug->modules, (Trace{{"apt-source", {{"repo", c.repo}, {"dry_run", false}}}}));
  }
}

TEST(AptRepositoryModuleTest, SameContentIsUnchangedAndWriteFailureIsReturned) {
  const std::string line = "deb [trusted=yes] https://127.0.0.1/repo ./";
  auto same = std::make_shared<testing::FakeFileSystem>(line + "\n");
  Change unchanged = AptRepositoryModule{same, nullptr, nullptr}.apply({}, "  " + line);
  EXPECT_FALSE(unchanged.changed);
  EXPECT_THAT(unchanged.error, Succeeded());
  EXPECT_FALSE(same->written);

  Error denied("open /etc/apt/sources.list.d/x.list: permission denied");
  auto failing = std::make_shared<testing::FakeFileSystem>(fail(Error("read failed")), denied);
  Change failed = AptRepositoryModule{failing, nullptr, nullptr}.apply({}, line);
  EXPECT_FALSE(failed.changed);
  EXPECT_TRUE(failed.error.is(denied));
}

TEST(RepoFileNameTest, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"deb [trusted=yes] file:/srv/mirror bookworm main",
       "deb_trusted_yes_file_srv_mirror_bookworm_main"},
      {"a..b-c_d", "a..b-c_d"},
      {"__a__", "a"},
      {"d\xc3\xab"
       "b  x",
       "d_b_x"},
      {"", "qel-repository"},
      {" //  / ", "qel-repository"},
      {"deb https://127.0.0.1/mariadb/repo/10.11/debian bookworm main",
       "deb_https_127.0.0.1_mariadb_repo_10.11_debian_bo"},
      {"   deb https://127.0.0.1/mariadb/repo/10.11/debian bookworm main",
       "deb_https_127.0.0.1_mariadb_repo_10.11_debian_bo"},
      {"deb [trusted=yes] https://127.0.0.1/mervanth/repo/x ./",
       "deb_trusted_yes_https_127.0.0.1_mervanth_repo_x_"},
  };
  for (auto [repo, name] : cases) EXPECT_EQ(detail::repoFileName(repo), name) << repo;
}

// The name a source's credentials went into shows them as ***, also when the name was cut short in
// the middle of them.
TEST(ShownSourcePathTest, HidesTheCredentialsInTheName) {
  const std::pair<const char*, const char*> cases[] = {
      {"deb https://mirror.test/debian bookworm main",
       "/etc/apt/sources.list.d/deb_https_mirror.test_debian_bookworm_main.list"},
      {"deb https://canary-u:canary-p@mirror.test/debian bookworm main",
       "/etc/apt/sources.list.d/deb_https_***_mirror.test_debian_b.list"},
      {"deb [trusted=yes] https://canary-user:canary-long-password@mirror.test/debian ./",
       "/etc/apt/sources.list.d/deb_trusted_yes_https_***.list"},
  };
  for (auto [repo, shown] : cases) {
    const std::string file = "/etc/apt/sources.list.d/" + detail::repoFileName(repo) + ".list";
    EXPECT_EQ(detail::shownSourcePath(file, repo), shown) << repo;
  }
}

}  // namespace
}  // namespace qel::modules
