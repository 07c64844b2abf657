#include "modules/systemd_module.h"

#include <gtest/gtest.h>

#include "exec/dry_run_executor.h"
#include "exec/local_executor.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"
#include "unit/modules/recording_trace.h"
#include "util/strings.h"

namespace qel::modules {
namespace {

using qel::testing::ScopedPathPrefix;
using qel::testing::Succeeded;
using qel::testing::TempDir;

const std::string kShow = "show --property=NeedDaemonReload --value svc";

// A systemctl that records its arguments and keeps the state of units as marker files: enabled-<u>
// and active-<u> answer the checks; masked-<u> makes enable fail and broken-<u> makes start fail,
// with systemctl's own words. show-<u> holds the shell lines that answer whether <u> needs a
// daemon reload; without it the answer is "no", as systemd gives for an unchanged unit.
class SystemdModuleTest : public ::testing::Test {
 protected:
  SystemdModuleTest() : path_(dir_.path().string() + "/bin") {
    const std::string state = dir_.path().string();
    dir_.writeStub("bin/systemctl", "state='" + state + R"('
echo "$*" >> "$state/calls"
case "$1" in
  show) if [ -e "$state/show-$4" ]; then . "$state/show-$4"; else echo no; fi ;;
  is-enabled) test -e "$state/enabled-$3" ;;
  is-active) test -e "$state/active-$3" ;;
  enable)
    if [ -e "$state/masked-$2" ]; then
      echo "Failed to enable unit: Unit file $2.service is masked." >&2; exit 1
    fi
    touch "$state/enabled-$2" ;;
  start)
    if [ -e "$state/broken-$2" ]; then
      echo "Job for $2.service failed." >&2; exit 1
    fi
    touch "$state/active-$2" ;;
esac
)");
  }

  void mark(const std::string& marker, const std::string& content = "") {
    dir_.write(marker, content);
  }
  // Removes the recorded calls and every unit marker, leaving the stub in place.
  void clearState() {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.is_regular_file()) std::filesystem::remove(entry.path());
    }
  }
  std::vector<std::string> calls() {
    std::string text = dir_.read("calls");
    if (text.empty()) return {};
    text.pop_back();
    return split(text, '\n');
  }
  SystemdModule module(bool dryRun = false) {
    std::shared_ptr<exec::Executor> exec = std::make_shared<exec::LocalExecutor>();
    if (dryRun) exec = std::make_shared<exec::DryRunExecutor>(exec);
    return SystemdModule{exec, debug_, nullptr};
  }

  TempDir dir_;
  ScopedPathPrefix path_;
  std::shared_ptr<qel::testing::RecordingTrace> debug_ =
      std::make_shared<qel::testing::RecordingTrace>();
};

TEST_F(SystemdModuleTest, ChecksThenActs) {
  struct Case {
    const char* name;
    std::vector<std::string> markers;
    bool daemonReload;
    std::string state;
    bool enabled;
    std::vector<std::string> calls;
    bool changed;
    std::string error;
  };
  const Case cases[] = {
      {"already enabled and active",
       {"enabled-svc", "active-svc"},
       true,
       "started",
       true,
       {kShow, "is-enabled --quiet svc", "is-active --quiet svc"},
       false,
       ""},
      {"disabled and inactive",
       {},
       false,
       "started",
       true,
       {"is-enabled --quiet svc", "enable svc", "is-active --quiet svc", "start svc"},
       true,
       ""},
      {"restart without a check",
       {"active-svc"},
       false,
       "restarted",
       false,
       {"restart svc"},
       true,
       ""},
      {"nothing wanted but the reload", {}, true, "stopped", false, {kShow}, false, ""},
      {"masked unit",
       {"masked-svc"},
       false,
       "started",
       true,
       {"is-enabled --quiet svc", "enable svc"},
       false,
       "systemctl enable svc failed with exit code 1: Failed to enable unit: Unit file "
       "svc.service is masked."},
      {"enabled, then the start fails",
       {"broken-svc"},
       false,
       "started",
       true,
       {"is-enabled --quiet svc", "enable svc", "is-active --quiet svc", "start svc"},
       false,
       "systemctl start svc failed with exit code 1: Job for svc.service failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearState();
    for (const std::string& marker : c.markers) mark(marker);

    Change change = module().apply({}, "svc", c.daemonReload, c.state, c.enabled);

    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(change.changed, c.changed);
    EXPECT_EQ(change.error ? change.error.message() : "", c.error);
  }
}

TEST_F(SystemdModuleTest, RestartChangesOnEveryCall) {
  SystemdModule systemd = module();
  EXPECT_TRUE(systemd.apply({}, "svc", false, "restarted", true).changed);
  Change again = systemd.apply({}, "svc", false, "restarted", true);
  EXPECT_TRUE(again.changed);
  EXPECT_THAT(again.error, Succeeded());
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"is-enabled --quiet svc", "enable svc", "restart svc",
                                      "is-enabled --quiet svc", "restart svc"}));
}

TEST_F(SystemdModuleTest, TracesItsRequest) {
  // Only what the trace shows matters here.
  std::ignore = module().apply({}, "svc", true, "started", false);
  ASSERT_EQ(debug_->modules.size(), 1u);
  EXPECT_EQ(debug_->modules[0].first, "system-service");
  EXPECT_EQ(
      debug_->modules[0].second,
      (ValueMap{
          {"name", "svc"}, {"daemon_reload", true}, {"state", "started"}, {"enabled", false}}));
}

// The checks only read, so a dry run runs them and tells what a real run would change; the actions
// and the daemon reload are only described.
TEST_F(SystemdModuleTest, DryRunRunsTheChecksAndDescribesTheActions) {
  mark("show-svc", "echo yes");
  Change fresh = module(true).apply({}, "svc", true, "started", true);
  EXPECT_TRUE(fresh.changed);
  EXPECT_THAT(fresh.error, Succeeded());
  EXPECT_EQ(calls(),
            (std::vector<std::string>{kShow, "is-enabled --quiet svc", "is-active --quiet svc"}));

  mark("enabled-svc");
  mark("active-svc");
  Change running = module(true).apply({}, "svc", false, "started", true);
  EXPECT_FALSE(running.changed);
  EXPECT_THAT(running.error, Succeeded());

  clearState();
  Change restarted = module(true).apply({}, "svc", false, "restarted", false);
  EXPECT_TRUE(restarted.changed);
  EXPECT_THAT(restarted.error, Succeeded());
  EXPECT_EQ(calls(), std::vector<std::string>{});
}

// Only a plain "no" spares the reload: an older systemd answers nothing for a property it lacks, or
// fails on --value, and any answer it was not asked for may hide a stale unit.
TEST_F(SystemdModuleTest, ReloadsUnlessSystemdSaysTheUnitIsUpToDate) {
  const std::pair<std::string, bool> cases[] = {
      {"echo no", false},
      {"echo yes", true},
      {":", true},
      {"echo 'Unknown option --value' >&2; exit 1", true},
      {"echo no; exit 1", true},
      {"echo maybe", true},
  };
  for (const auto& [answer, reloads] : cases) {
    SCOPED_TRACE(answer);
    clearState();
    mark("show-svc", answer);

    Change change = module().apply({}, "svc", true, "", false);

    EXPECT_FALSE(change.changed);
    EXPECT_THAT(change.error, Succeeded());
    std::vector<std::string> expected = {kShow};
    if (reloads) expected.push_back("daemon-reload");
    EXPECT_EQ(calls(), expected);
  }
}

// When even the question cannot be asked, the reload is tried and its failure is the error.
TEST_F(SystemdModuleTest, QueryThatCannotRunLeavesTheErrorToTheReload) {
  std::stop_source cancelled;
  cancelled.request_stop();
  Change change = module().apply(cancelled.get_token(), "svc", true, "", false);
  EXPECT_FALSE(change.changed);
  ASSERT_TRUE(change.error);
  EXPECT_TRUE(change.error.message().starts_with("systemctl daemon-reload failed: "))
      << change.error.message();
}

TEST_F(SystemdModuleTest, CheckThatCannotRunIsReturnedUnwrapped) {
  std::stop_source cancelled;
  cancelled.request_stop();
  Change change = module().apply(cancelled.get_token(), "svc", false, "started", true);
  EXPECT_FALSE(change.changed);
  ASSERT_TRUE(change.error);
  EXPECT_FALSE(change.error.message().starts_with("systemctl")) << change.error.message();
  EXPECT_EQ(calls(), std::vector<std::string>{});
}

}  // namespace
}  // namespace qel::modules
