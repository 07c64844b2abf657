#include "install/server_api.h"

#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "events/run_event_fan_out.h"
#include "exec/debug_executor.h"
#include "exec/dry_run_executor.h"
#include "exec/local_executor.h"
#include "install/modules.h"
#include "support/error_matchers.h"
#include "support/https_server.h"
#include "support/install_context.h"
#include "support/report_lines.h"
#include "support/stop_later.h"
#include "support/temp_dir.h"
#include "trace/text_trace.h"
#include "util/cancel.h"

namespace qel::install {
namespace {

using qel::testing::stepLines;
using qel::testing::Succeeded;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;

// A Server API as the product answers it: 503 while it is starting, then a session cookie for
// the admin's current password and 401 for any other, and a password change that needs the
// session cookie.
constexpr std::string_view kHandler = R"(
import json
import threading

lock = threading.Lock()
state = {"password": PASSWORD, "starting": STARTING}
SESSION = "JSESSIONID=4f2a9c"

def handle(request):
    with lock:
        if state["starting"] > 0:
            state["starting"] -= 1
            request.reply(503, b"starting")
            return True
        if request.command == "POST" and request.path == "/api/session/login":
            body = json.loads(request.body)
            if body.get("login") == "admin" and body.get("password") == state["password"]:
                request.reply(200, b'{"id":1}', [("Set-Cookie", SESSION + "; Path=/; Secure; HttpOnly")])
            else:
                request.reply(401)
            return True
        if request.command == "PUT" and request.path == "/api/users/1/password":
            if request.headers.get("Cookie") != SESSION:
                request.reply(401)
            elif PUT_STATUS != 204:
                request.reply(PUT_STATUS)
            else:
                state["password"] = json.loads(request.body)["value"]
                request.reply(204)
            return True
    return False
)";

// The double quotes need escaping in JSON, and a shell would alter the unquoted blank, quotes or
// dollar sign of these two passwords. The part before the blank needs no escaping, so the trace
// can be searched for it in whatever form the password was written.
constexpr std::string_view kInitial = "Initial-Pa55 \"x\"";
constexpr std::string_view kTarget = "Target-Pa55 $y";

struct ServerSetup {
  std::string password = std::string(kInitial);
  // How many requests get a 503 first, whatever their path; the handler counts this down to zero.
  int starting = 0;
  // With a value other than 204, the handler answers a password change that has the right cookie
  // with this status and keeps the old password.
  int putStatus = 204;
};

// The fake Server on 127.0.0.1 and a Context of target backup1 whose API address points at it.
class ApiServer {
 public:
  // Puts the settings as Python assignments in front of the handler. Dumping the password as JSON
  // yields a quoted literal that Python reads back unchanged, with inner quotes written as \". The
  // handler text is an argument and not part of the format string, so its own braces are left
  // alone.
  explicit ApiServer(const ServerSetup& setup)
      : server_(dir_.write("handler.py", fmt::format("PASSWORD = {}\nSTARTING = {}\n"
                                                     "PUT_STATUS = {}\n{}",
                                                     Json(setup.password).dump(), setup.starting,
                                                     setup.putStatus, kHandler))) {}

  Context context(bool remote, std::string original, std::string target) {
    Context ctx;
    ctx.target.name = "backup1";
    qel::testing::reportTo(ctx, out);
    ctx.debug = std::make_shared<trace::TextTrace>(&trace);
    ctx.apiBaseURL = fmt::format("https://localhost:{}", server_.port());
    ctx.apiAttempts = 5;
    ctx.apiDelay = std::chrono::milliseconds(10);
    ctx.vars.set("orig_admin_pass", std::move(original));
    ctx.vars.set("admin_pass", std::move(target));
    // Traced as a target's runner is, so curl's command line and output reach the trace too.
    auto runner = std::make_shared<exec::DebugExecutor>(
        "ssh", std::make_shared<exec::LocalExecutor>(), ctx.debug);
    ctx.modules = newModules(runner, nullptr, remote, ctx.debug);
    return ctx;
  }

  int port() const { return server_.port(); }
  std::string url(std::string_view path) const {
    return fmt::format("https://localhost:{}{}", server_.port(), path);
  }

  // Parses the server's whole record anew on each call, so a vector fetched earlier does not grow
  // with later requests.
  std::vector<Json> requests() const {
    std::vector<Json> parsed;
    for (const std::string& line : server_.requests()) parsed.push_back(Json::parse(line));
    return parsed;
  }

  std::ostringstream out;
  std::ostringstream trace;

 private:
  // Must stay before server_, whose initializer writes handler.py into this directory.
  testing::TempDir dir_;
  testing::HttpsServer server_;
};

// Compares the name exactly, including case. A missing header gives an empty string, the same as a
// header with an empty value.
std::string header(const Json& request, const std::string& name) {
  for (const Json& pair : request["headers"]) {
    if (pair[0] == name) return pair[1];
  }
  return "";
}

// The tests compare bodies as text. Json sorts object keys, so login comes before password, and
// the request has to have the same order and no blanks between the parts.
std::string loginBody(std::string_view password) {
  return Json{{"login", "admin"}, {"password", password}}.dump();
}

// A successful login is reported as unchanged, as it alters nothing; "updated" is kept for the
// password change.
const std::string kLoginDone = stepLines("backup1", "Login to the Server", "unchanged");
const std::string kLoginFailed = stepLines("backup1", "Login to the Server", "failed");
const std::string kChangeDone =
    stepLines("backup1", "Change the default admin password", "updated");

// Local requests come from this process, remote ones from curl run through the executor.
class ServerAPITest : public ::testing::TestWithParam<bool> {};

// The two runs make two requests apiece: login and change in the first, then a refused login with
// the initial password and one with the target password in the second.
TEST_P(ServerAPITest, ChangesTheInitialPasswordOnceAndKeepsSecretsOutOfTheTrace) {
  ApiServer server({});
  Context ctx = server.context(GetParam(), std::string(kInitial), std::string(kTarget));
  Error error = changeAdminPassword(ctx);
  ASSERT_THAT(error, Succeeded());
  EXPECT_EQ(server.out.str(), kLoginDone + kChangeDone);

  // The next run finds the target password in place and changes nothing.
  server.out.str("");
  error = changeAdminPassword(ctx);
  ASSERT_THAT(error, Succeeded());
  EXPECT_EQ(server.out.str(), kLoginDone);

  std::vector<Json> requests = server.requests();
  // Stops the test on a mismatch, as the checks below index up to requests[3].
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["path"], "/api/session/login");
  EXPECT_EQ(requests[0]["body"], loginBody(kInitial));
  EXPECT_EQ(header(requests[0], "Content-Type"), "application/json");
  EXPECT_EQ(requests[1]["method"], "PUT");
  EXPECT_EQ(requests[1]["path"], "/api/users/1/password");
  EXPECT_EQ(requests[1]["body"], (Json{{"value", kTarget}}.dump()));
  // The name and value alone are sent back, without the Path, Secure and HttpOnly attributes of
  // Set-Cookie.
  EXPECT_EQ(header(requests[1], "Cookie"), "JSESSIONID=4f2a9c");
  // The second run starts with the initial password again, which the server now answers with 401;
  // that refusal leads to the target password and is not reported as a failure.
  EXPECT_EQ(requests[2]["body"], loginBody(kInitial));
  EXPECT_EQ(requests[3]["body"], loginBody(kTarget));

  // Shows that the requests were traced at all; with an empty trace the two checks for absent
  // passwords would pass without proving anything.
  EXPECT_THAT(server.trace.str(), HasSubstr("DEBUG module=http-request"));
  EXPECT_THAT(server.trace.str(), Not(HasSubstr("Initial-Pa55")));
  EXPECT_THAT(server.trace.str(), Not(HasSubstr("Target-Pa55")));
}

// The first two logins get a 503 and the third works, which leaves two "retrying" lines, (1/5) and
// (2/5), numbered after the attempt that failed.
TEST_P(ServerAPITest, RetriesWhileTheServerStarts) {
  ApiServer server({.password = std::string(kTarget), .starting = 2});
  Context ctx = server.context(GetParam(), std::string(kTarget), std::string(kTarget));
  Error error = changeAdminPassword(ctx);
  ASSERT_THAT(error, Succeeded());
  auto retry = [&](int attempt) {
    return fmt::format(
        "retrying: [backup1] Login to the Server ({}/5): unexpected HTTP status 503 for {}\n",
        attempt, server.url("/api/session/login"));
  };
  // Equal passwords that work leave nothing to change.
  EXPECT_EQ(server.out.str(), "\nSTEP [Login to the Server]\n" + retry(1) + retry(2) +
                                  "unchanged: [backup1] Login to the Server\n");
  // Two refused logins and one accepted; a password change would have been a fourth request.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(ServerAPICancellationTest, CancellationEndsThePauseBeforeTheNextLogin) {
  ApiServer server({.starting = 10});
  Context ctx = server.context(false, std::string(kInitial), std::string(kTarget));
  // Far longer than the limits checked below, so waiting out the pause would fail the test.
  ctx.apiDelay = std::chrono::seconds(30);
  qel::testing::StopLater interrupt(std::chrono::milliseconds(500));
  ctx.stop = interrupt.token();

  Error error = changeAdminPassword(ctx);
  // Measured from the stop and not from the start of the call, so the time before the stop does
  // not count.
  EXPECT_LT(interrupt.sinceStop(), std::chrono::milliseconds(500));
  EXPECT_TRUE(error.is(kCancelled));
  EXPECT_EQ(error.message(), "Login to the Server: context canceled");
  // The stop falls into the first pause, after one login, and no second login follows.
  EXPECT_EQ(server.requests().size(), 1u);
}

// Bool() supplies false and true, which become the test name endings Local and Remote.
INSTANTIATE_TEST_SUITE_P(LocalAndRemote, ServerAPITest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Remote" : "Local"; });

TEST(ServerAPIFailureTest, EndsTheInstallationWithTheReason) {
  struct Case {
    std::string name;
    ServerSetup setup;
    std::string original;
    std::string target;
    // The total number of tries, the first included: 3 gives two "retrying" lines and three
    // requests.
    int attempts;
    // This and message are format patterns, since the port is not known until the server of the
    // case runs.
    std::string report;
    std::string message;
    std::size_t requests;
  };
  // The numbered {0} lets one port fill several places, as in the report with two retries.
  // Numbered and plain {} cannot be mixed in one pattern, so text joined to this has to use {0} or
  // no placeholder.
  const std::string unexpected503 =
      "unexpected HTTP status 503 for https://localhost:{0}/api/session/login";
  // A refused password is final, while a 503 is tried again as long as attempts remain. With
  // "Other" on the server, two different passwords cost two requests, one login for each, and
  // equal ones cost a single request, although five attempts are allowed in both rows.
  const Case cases[] = {
      {"equal passwords refused: no second login, no retry",
       {.password = "Other"},
       "Same-Pa55",
       "Same-Pa55",
       5,
       kLoginFailed,
       "Login to the Server: login failed with configured admin password: HTTP status 401",
       1},
      {"both passwords refused",
       {.password = "Other"},
       std::string(kInitial),
       std::string(kTarget),
       5,
       kLoginFailed,
       "Login to the Server: login failed with both initial and target admin passwords: initial "
       "HTTP status 401, target HTTP status 401",
       2},
      {"a single attempt is not retried",
       {.starting = 1},
       std::string(kInitial),
       std::string(kTarget),
       1,
       kLoginFailed,
       "Login to the Server: " + unexpected503,
       1},
      {"attempts run out",
       {.starting = 10},
       std::string(kInitial),
       std::string(kTarget),
       3,
       "\nSTEP [Login to the Server]\n"
       "retrying: [backup1] Login to the Server (1/3): " +
           unexpected503 +
           "\n"
           "retrying: [backup1] Login to the Server (2/3): " +
           unexpected503 +
           "\n"
           "failed: [backup1] Login to the Server\n",
       "Login to the Server: " + unexpected503,
       3},
      {"password change refused",
       {.putStatus = 500},
       std::string(kInitial),
       std::string(kTarget),
       5,
       kLoginDone + stepLines("backup1", "Change the default admin password", "failed"),
       "Change the default admin password: unexpected HTTP status 500 for "
       "https://localhost:{}/api/users/1/password",
       2},
  };
  for (const Case& c : cases) {
    // A new server for the case, because the handler's password and its count of 503 answers
    // change as requests come in.
    ApiServer server(c.setup);
    Context ctx = server.context(false, c.original, c.target);
    ctx.apiAttempts = c.attempts;
    const int port = server.port();
    Error error = changeAdminPassword(ctx);
    // fmt::runtime is needed because the pattern is not a compile-time constant. A message without
    // a placeholder ignores the port.
    EXPECT_EQ(error.message(), fmt::format(fmt::runtime(c.message), port)) << c.name;
    EXPECT_EQ(server.out.str(), fmt::format(fmt::runtime(c.report), port)) << c.name;
    EXPECT_EQ(server.requests().size(), c.requests) << c.name;
  }
}

// Stops the run when the installer tells a note, as Ctrl-C after the first "retrying:" line does.
class StopOnNote final : public events::RunEvents {
 public:
  explicit StopOnNote(std::stop_source stop) : stop_(std::move(stop)) {}
  void note(const events::Note&) override { stop_.request_stop(); }

 private:
  std::stop_source stop_;
};

// A stop during the login's retries ends them at once, in the middle of the pause, with the
// cancellation; no further request is made. Once stopped, the login does not start at all.
TEST(ServerAPIFailureTest, StopEndsTheRetriesAtOnce) {
  ApiServer server({.starting = 10});
  Context ctx = server.context(false, std::string(kInitial), std::string(kTarget));
  ctx.apiDelay = std::chrono::seconds(30);
  std::stop_source stop;
  ctx.stop = stop.get_token();
  auto events = std::make_shared<events::RunEventFanOut>();
  events->add(ctx.events);
  events->add(std::make_shared<StopOnNote>(stop));
  ctx.events = events;
  auto started = std::chrono::steady_clock::now();
  Error error = changeAdminPassword(ctx);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(error.is(kCancelled)) << error.message();
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_THAT(server.out.str(),
              ::testing::HasSubstr("\nretrying: [backup1] Login to the Server (1/5): "));
  EXPECT_THAT(server.out.str(), ::testing::EndsWith("\nfailed: [backup1] Login to the Server\n"));

  std::ostringstream none;
  qel::testing::reportTo(ctx, none);
  EXPECT_TRUE(changeAdminPassword(ctx).is(kCancelled));
  EXPECT_EQ(none.str(), "");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ServerAPIDryRunTest, OnlySaysItSkipped) {
  ApiServer server({});
  Context ctx = server.context(false, std::string(kInitial), std::string(kTarget));
  // Wraps the executor the modules already have, which is the sole sign of a dry run this test
  // gives. The login has to heed it even though its requests would come from this process and not
  // from a command.
  ctx.modules.exec = std::make_shared<exec::DryRunExecutor>(ctx.modules.exec);
  ASSERT_THAT(changeAdminPassword(ctx), Succeeded());
  // The report ends with the skipped login; the password change gets no line of its own.
  EXPECT_EQ(server.out.str(), "skipped: [backup1] Login to the Server (dry-run)\n");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace qel::install
