#include "modules/file_module.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exec/dry_run_executor.h"
#include "exec/local_executor.h"
#include "files/dry_run_file_system.h"
#include "files/local_file_system.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"
#include "unit/modules/recording_trace.h"

namespace qel::modules {
namespace {

using qel::testing::ScopedPathPrefix;
using qel::testing::Succeeded;
using qel::testing::TempDir;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Keeps the argument lists of the commands it is given, and runs them for real or, as a dry run's
// runner, only the queries.
class RecordingExecutor final : public exec::Executor {
 public:
  explicit RecordingExecutor(bool dryRun = false) {
    if (dryRun) next_ = std::make_shared<exec::DryRunExecutor>(next_);
  }
  exec::Outcome run(std::stop_token stop, const exec::Command& command) override {
    commands.push_back(command.args);
    return next_->run(stop, command);
  }
  bool dryRun() const override { return next_->dryRun(); }
  std::vector<std::vector<std::string>> commands;

 private:
  std::shared_ptr<exec::Executor> next_ = std::make_shared<exec::LocalExecutor>();
};

struct stat statOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

void own(const std::string& path, uid_t user, gid_t group) {
  ASSERT_EQ(::lchown(path.c_str(), user, group), 0) << path;
}

class FileModuleTest : public ::testing::Test {
 protected:
  FileModule module() { return FileModule{exec_, nullptr, nullptr, nullptr}; }
  // The module as a dry run binds it.
  FileModule dryRunModule() {
    return FileModule{
        std::make_shared<RecordingExecutor>(true),
        std::make_shared<files::DryRunFileSystem>(std::make_shared<files::LocalFileSystem>()),
        nullptr, nullptr};
  }

  TempDir dir_;
  std::shared_ptr<RecordingExecutor> exec_ = std::make_shared<RecordingExecutor>();
};

TEST_F(FileModuleTest, ChecksWithOneFindQuery) {
  const std::string path = dir_.write("it's a tree/deep/file", "");
  const std::string root = dir_ / "it's a tree";

  EXPECT_FALSE(module().chown({}, root, "root", "root", true).changed);
  EXPECT_FALSE(module().chown({}, root, "root", "", false).changed);
  ASSERT_EQ(exec_->commands.size(), 2u);
  EXPECT_EQ(exec_->commands[0],
            (std::vector<std::string>{"find", root, "(", "!", "-user", "root", "-o", "!", "-group",
                                      "root", ")", "-print", "-quit"}));
  EXPECT_EQ(exec_->commands[1],
            (std::vector<std::string>{"find", root, "-maxdepth", "0", "(", "!", "-user", "root",
                                      ")", "-print", "-quit"}));

  own(path, 0, kNogroup);
  Change change = module().chown({}, root, "root", "root", true);
  EXPECT_TRUE(change.changed);
  EXPECT_THAT(change.error, Succeeded());
  EXPECT_EQ(exec_->commands.back(), (std::vector<std::string>{"chown", "-R", "root:root", root}));
  EXPECT_EQ(statOf(path).st_gid, 0u);
  EXPECT_FALSE(module().chown({}, root, "root", "root", true).changed);
}

TEST_F(FileModuleTest, ChownDecidesByTheCheck) {
  struct Case {
    const char* name;
    std::string owner;
    std::string group;
    bool recurse;
    bool changed;
    std::size_t commands;                // the check and, when needed, chown
    std::vector<std::string> chownArgs;  // without the path
  };
  const Case cases[] = {
      {"directory right, contents not, not recursive", "root", "root", false, false, 1, {}},
      {"contents with another owner, recursive",
       "root",
       "root",
       true,
       true,
       2,
       {"chown", "-R", "root:root"}},
      {"owner only: the argument ends with a colon",
       "nobody",
       "",
       false,
       true,
       2,
       {"chown", "nobody:"}},
      {"group only: the argument begins with a colon",
       "",
       "nogroup",
       false,
       true,
       2,
       {"chown", ":nogroup"}},
      {"nothing asked", "", "", true, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tree;
    const std::string file = tree.write("sub/file", "");
    own(file, kNobody, kNogroup);
    exec_->commands.clear();

    Change change = module().chown({}, tree.path().string(), c.owner, c.group, c.recurse);

    EXPECT_THAT(change.error, Succeeded());
    EXPECT_EQ(change.changed, c.changed);
    ASSERT_EQ(exec_->commands.size(), c.commands);
    if (c.commands == 2) {
      std::vector<std::string> wanted = c.chownArgs;
      wanted.push_back(tree.path().string());
      EXPECT_EQ(exec_->commands.back(), wanted);
    }
  }
}

// find's own failure is the check's, judged by its status: an unknown service user (a name with
// a quote passed as one word) or a missing path never reads as nothing to change. A dry run
// foresees the chown instead, as the package that brings the user may still be to install.
TEST_F(FileModuleTest, CheckThatFindCannotAnswerFailsTheStep) {
  dir_.write("tree/file", "");
  for (const auto& [path, owner, words] :
       {std::tuple{dir_ / "tree", std::string("o'neil-qel"), std::string("o'neil-qel")},
        std::tuple{dir_ / "missing", std::string("root"),
                   std::string("No such file or directory")}}) {
    SCOPED_TRACE(path);
    exec_->commands.clear();
    Change change = module().chown({}, path, owner, "", true);
    EXPECT_FALSE(change.changed);
    EXPECT_THAT(change.error, qel::testing::FailedWith(
                                  ::testing::StartsWith("find failed with exit code 1: find: ")));
    // find quotes the name as the locale does; the name itself is in its words.
    EXPECT_THAT(change.error.message(), ::testing::HasSubstr(words));
    EXPECT_EQ(exec_->commands.size(), 1u) << "no chown after a failed check";
  }
  Change foreseen = dryRunModule().chown({}, dir_ / "tree", "o'neil-qel", "", true);
  EXPECT_TRUE(foreseen.changed);
  EXPECT_THAT(foreseen.error, Succeeded());
}

TEST_F(FileModuleTest, DirectoryCreatesWhatIsMissing) {
  ::umask(022);
  dir_.write("existing/file", "");
  Change unchanged = module().directory({}, dir_ / "existing", "root", "root", false);
  EXPECT_FALSE(unchanged.changed);
  EXPECT_EQ(exec_->commands.size(), 1u);

  const std::string dryPath = dir_ / "dry/data";
  Change dry = dryRunModule().directory({}, dryPath, "root", "root", false);
  EXPECT_TRUE(dry.changed);
  EXPECT_THAT(dry.error, Succeeded());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "dry"));

  exec_->commands.clear();
  const std::string path = dir_ / "new/data";
  Change created = module().directory({}, path, "", "", true);
  EXPECT_TRUE(created.changed);
  EXPECT_THAT(created.error, Succeeded());
  EXPECT_TRUE(exec_->commands.empty()) << "no owner, no check";
  EXPECT_TRUE(S_ISDIR(statOf(path).st_mode));
  EXPECT_EQ(statOf(path).st_mode & 07777, 0755u);

  Change owned = module().directory({}, path, "nobody", "nogroup", false);
  EXPECT_TRUE(owned.changed);
  EXPECT_EQ(statOf(path).st_uid, kNobody);
  EXPECT_EQ(statOf(path).st_gid, kNogroup);
}

TEST_F(FileModuleTest, Failures) {
  const std::string notADirectory = dir_.write("plain", "");
  Change blocked = module().directory({}, notADirectory + "/sub", "root", "root", false);
  EXPECT_FALSE(blocked.changed);
  EXPECT_TRUE(blocked.error);
  EXPECT_TRUE(exec_->commands.empty());

  TempDir stubs;
  stubs.writeStub("chown",
                  "echo 'chown: changing ownership: Operation not permitted' >&2\nexit 1\n");
  ScopedPathPrefix path(stubs.path().string());
  const std::string refused =
      "chown failed with exit code 1: chown: changing ownership: "
      "Operation not permitted";

  dir_.write("tree/file", "");
  Change chown = module().chown({}, dir_ / "tree", "nobody", "nogroup", false);
  EXPECT_TRUE(chown.changed);
  EXPECT_EQ(chown.error.message(), refused);
  Change directoryExisting = module().directory({}, dir_ / "tree", "nobody", "nogroup", false);
  EXPECT_FALSE(directoryExisting.changed);
  EXPECT_EQ(directoryExisting.error.message(), refused);
  Change directoryCreated = module().directory({}, dir_ / "made", "nobody", "nogroup", false);
  EXPECT_TRUE(directoryCreated.changed);
  EXPECT_EQ(directoryCreated.error.message(), refused);
}

// The ownership check only reads, so a dry run runs it; a path not there yet would be made by an
// earlier step and then need its owner. Nothing is chowned.
TEST_F(FileModuleTest, DryRunRunsTheCheckAndChownsNothing) {
  const std::string file = dir_.write("tree/file", "");
  const std::string owned = dir_.write("owned/file", "");
  own(dir_ / "owned", kNobody, kNogroup);
  own(owned, kNobody, kNogroup);
  FileModule dry = dryRunModule();
  EXPECT_TRUE(dry.chown({}, dir_ / "tree", "nobody", "nogroup", true).changed);
  EXPECT_FALSE(dry.chown({}, dir_ / "owned", "nobody", "nogroup", true).changed);
  EXPECT_TRUE(dry.chown({}, dir_ / "not yet", "nobody", "nogroup", true).changed);
  EXPECT_TRUE(dry.directory({}, dir_ / "tree", "nobody", "nogroup", true).changed);
  EXPECT_EQ(statOf(file).st_uid, 0u);
  EXPECT_EQ(statOf(dir_ / "tree").st_uid, 0u);
}

// The record names the directory made and the owner before and after; a dry run records the same
// and changes nothing.
TEST_F(FileModuleTest, RecordsNewDirectoriesAndOwners) {
  const std::string tree = dir_ / "tree";
  for (bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "real run");
    FileModule recorded = dryRun ? dryRunModule() : module();
    recorded.changes = std::make_shared<ChangeRecorder>(std::make_shared<trace::LearnedSecrets>());
    ASSERT_FALSE(recorded.directory({}, tree, "nobody", "nogroup", false).error);
    StepDiff diff = recorded.changes->take();
    ASSERT_EQ(diff.files.size(), 1u);
    EXPECT_EQ(diff.files[0].path, tree);
    EXPECT_TRUE(diff.files[0].created);
    EXPECT_TRUE(diff.files[0].directory);
    // A directory still to be made is owned by the owner given once made; a made one by root.
    EXPECT_EQ(diff.files[0].owner, dryRun ? "nobody:nogroup" : "root:root -> nobody:nogroup");
    EXPECT_EQ(std::filesystem::exists(tree), !dryRun);
  }
  FileModule again = module();
  again.changes = std::make_shared<ChangeRecorder>(std::make_shared<trace::LearnedSecrets>());
  ASSERT_FALSE(again.directory({}, tree, "nobody", "nogroup", false).changed);
  EXPECT_TRUE(again.changes->take().empty());
}

TEST_F(FileModuleTest, TracesEachOperation) {
  auto debug = std::make_shared<qel::testing::RecordingTrace>();
  FileModule traced{std::make_shared<RecordingExecutor>(true), nullptr, debug, nullptr};
  // Only what the trace shows matters here.
  std::ignore = traced.directory({}, dir_ / "d", "svc", "", true);
  std::ignore = traced.chown({}, dir_ / "d", "", "", false);
  std::ignore = StatModule{nullptr, debug}.exists({}, dir_ / "d");
  ASSERT_EQ(debug->modules.size(), 3u);
  EXPECT_EQ(debug->modules[0].first, "file-manage");
  EXPECT_EQ(debug->modules[0].second, (ValueMap{{"path", dir_ / "d"},
                                                {"state", "directory"},
                                                {"owner", "svc"},
                                                {"group", ""},
                                                {"recurse", true},
                                                {"dry_run", true}}));
  EXPECT_EQ(debug->modules[1].second.at("state"), Value("chown"));
  EXPECT_EQ(debug->modules[2].first, "path-inspect");
  EXPECT_EQ(debug->modules[2].second, (ValueMap{{"path", dir_ / "d"}}));
}

TEST(StatModuleTest, ExistsOnlyWhenTheTestSaysSo) {
  TempDir dir;
  const std::string file = dir.write("file", "");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  StatModule stat;
  EXPECT_EQ(stat.exists({}, file), true);
  EXPECT_EQ(stat.exists({}, dir / "missing"), false);
  EXPECT_EQ(stat.exists({}, dir / "dangling"), false);
  Expected<bool> failing = stat.exists({}, file + "/child");
  ASSERT_FALSE(failing.has_value()) << "a failing test is no answer";
  EXPECT_EQ(failing.error().message(), "stat " + file + "/child: not a directory");
}

}  // namespace
}  // namespace qel::modules
