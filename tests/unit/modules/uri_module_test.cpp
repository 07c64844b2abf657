#include "modules/uri_module.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "exec/dry_run_executor.h"
#include "exec/local_executor.h"
#include "support/error_matchers.h"
#include "support/https_server.h"
#include "support/stop_later.h"
#include "trace/text_trace.h"
#include "util/cancel.h"

namespace qel::modules {
namespace {

using qel::testing::FailedWith;
using qel::testing::Succeeded;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Json = nlohmann::json;

// The runner of a dry run, which is what tells the module that it is one.
std::shared_ptr<exec::Executor> dryRunExecutor() {
  return std::make_shared<exec::DryRunExecutor>(std::make_shared<exec::LocalExecutor>());
}

// The value of a header as the echo saw it, matched by exact name; empty when absent.
std::string header(const Json& echo, const std::string& name) {
  // Each header is a two-element array of name and value, and the first match wins. An absent
  // header and one with an empty value both give "", so a check against "" cannot tell them apart.
  for (const Json& pair : echo["headers"]) {
    if (pair[0] == name) return pair[1];
  }
  return "";
}

// Runs commands on this host and remembers them, so that a test can look at curl's arguments.
class RecordingExecutor final : public exec::Executor {
 public:
  // The command is stored before it runs, so one that fails or times out is still there to inspect
  // afterwards.
  exec::Outcome run(std::stop_token stop, const exec::Command& command) override {
    commands.push_back(command);
    return local.run(stop, command);
  }
  exec::LocalExecutor local;
  std::vector<exec::Command> commands;
};

// Request counts grow across the tests here because the server is static, while the recorded
// commands start empty each time because GoogleTest builds a new fixture object for each test.
class URIModuleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = std::make_unique<testing::HttpsServer>(); }
  // Releases the server when the suite ends instead of leaving it to static destruction at program
  // exit.
  static void TearDownTestSuite() { server.reset(); }

  static std::string url(const std::string& path) { return server->url(path); }

  // The test server's certificate is self-signed; only one test has it checked.
  static URIOutcome send(const URIModule& module, URIRequest request) {
    // The request came in by value, so the flag changes only on this copy and a test can send its
    // own request object again.
    request.validateCerts = false;
    return module.send({}, request);
  }

  // Without an executor and with the remote flag left alone, the request is made from this
  // process.
  URIModule local() const { return URIModule{.timeout = std::chrono::seconds(10)}; }
  // The recording executor runs curl on this same host, so a remote module can reach the test
  // server too. The limit of 10 seconds reappears as "10" in curl's arguments.
  URIModule remote() const {
    return URIModule{.exec = executor, .remote = true, .timeout = std::chrono::seconds(10)};
  }
  // Both ways of making a request, which must agree wherever the behaviour is the same.
  std::vector<std::pair<const char*, URIModule>> modules() const {
    // The modules are built anew on each call, so a loop may change the timeout or the executor of
    // its own copy. The name labels failures and picks the expectation where the two ways differ.
    return {{"local", local()}, {"remote", remote()}};
  }

  static inline std::unique_ptr<testing::HttpsServer> server;
  std::shared_ptr<RecordingExecutor> executor = std::make_shared<RecordingExecutor>();
};

// An empty list accepts 200 to 299. A list that is given replaces that range instead of adding to
// it, which is why 200 is refused when only 204 is listed.
TEST(AcceptedStatusTest, ListOrTwoHundreds) {
  struct Case {
    int status;
    std::vector<int> codes;
    bool accepted;
  } cases[] = {
      {200, {}, true},
      {299, {}, true},
      {300, {}, false},
      {199, {}, false},
      {401, {200, 400, 401, 403}, true},
      {500, {200, 400, 401, 403}, false},
      {204, {204}, true},
      {200, {204}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::acceptedStatus(c.status, c.codes), c.accepted) << c.status;
  }
  EXPECT_EQ(detail::firstStatus({}), 200);
  // The first status is the first in the order given, not the smallest: {204, 200} gives 204.
  EXPECT_EQ(detail::firstStatus({204, 200}), 204);
}

TEST(EncodeJsonTest, CompactWithSortedKeys) {
  // The keys are written out of order at both levels, so the expected text shows that sorting
  // reaches nested maps: login, names, nested, password outside, and a before z inside. Lists keep
  // their order.
  Value body = ValueMap{
      {"password", "p\"w\n"},
      {"login", "admin"},
      {"nested", ValueMap{{"z", 1}, {"a", Value::List{true, nullptr, 1.5}}}},
      {"names", Value::StringList{"x", "y"}},
  };
  EXPECT_EQ(detail::encodeJson(body).value(),
            R"({"login":"admin","names":["x","y"],"nested":{"a":[true,null,1.5],"z":1},)"
            R"("password":"p\"w\n"})");
  // JSON has no form for NaN, so encoding returns an error instead of writing something like null.
  EXPECT_EQ(detail::encodeJson(ValueMap{{"x", NAN}}).error().message(),
            "json: unsupported value: NaN");
}

// A dry run reports the status a successful request would have had: 200 without a list, otherwise
// the first listed one, here 204. Code that looks at the status therefore carries on as it would
// after a real success.
TEST_F(URIModuleTest, DryRunSendsNothingAndReportsTheFirstAcceptedStatus) {
  std::size_t before = server->requests().size();
  for (auto [name, module] : modules()) {
    // The loop variables are copies, so replacing the executor here does not touch the fixture's
    // modules.
    module.exec = dryRunExecutor();
    URIOutcome any = module.send({}, {.url = url("/echo"), .method = "POST", .body = "x"});
    EXPECT_THAT(any.error, Succeeded()) << name;
    EXPECT_EQ(any.result.status, 200) << name;
    URIOutcome listed =
        module.send({}, {.url = url("/echo"), .method = "PUT", .statusCodes = {204}});
    EXPECT_EQ(listed.result.status, 204) << name;
  }
  EXPECT_EQ(server->requests().size(), before);
  EXPECT_THAT(executor->commands, IsEmpty());
}

// The header lookup matches exact names, so finding "X-Custom-Thing" and "Cookie" proves that
// "x-custom-thing" and "COOKIE" were respelled before they were sent.
TEST_F(URIModuleTest, PostsJsonWithSortedKeysAndCanonicalHeaderNames) {
  URIOutcome outcome = send(local(), {.url = url("/echo"),
                                      .method = "POST",
                                      .body = ValueMap{{"password", "secret"}, {"login", "admin"}},
                                      .headers = {{"x-custom-thing", "v"}, {"COOKIE", "a=1"}},
                                      .returnContent = true});
  ASSERT_THAT(outcome.error, Succeeded());
  Json echo = Json::parse(outcome.result.content);
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["body"], R"({"login":"admin","password":"secret"})");
  EXPECT_EQ(header(echo, "Content-Type"), "application/json");
  EXPECT_EQ(header(echo, "X-Custom-Thing"), "v");
  EXPECT_EQ(header(echo, "Cookie"), "a=1");
  EXPECT_EQ(header(echo, "Expect"), "");
}

// A map or list body is sent as JSON and gets a JSON content type unless the caller names one. The
// caller's lower-case spelling must count as the same header, or the request would carry two.
TEST_F(URIModuleTest, CallersContentTypeWinsAndBodylessPutSendsZeroLength) {
  for (auto [name, module] : modules()) {
    URIOutcome typed = send(module, {.url = url("/echo"),
                                     .method = "PUT",
                                     .body = Value::StringList{"a"},
                                     .headers = {{"content-type", "text/plain"}},
                                     .returnContent = true});
    ASSERT_THAT(typed.error, Succeeded()) << name;
    Json echo = Json::parse(typed.result.content);
    EXPECT_EQ(echo["body"], R"(["a"])") << name;
    // Both spellings are counted because the two ways of sending need not write the name alike.
    // Exactly one header may arrive, and it must hold the caller's value.
    int contentTypes = 0;
    for (const Json& pair : echo["headers"]) {
      if (pair[0] == "Content-Type" || pair[0] == "content-type") {
        ++contentTypes;
        EXPECT_EQ(pair[1], "text/plain") << name;
      }
    }
    EXPECT_EQ(contentTypes, 1) << name;
  }
  URIOutcome bodyless =
      send(local(), {.url = url("/echo"), .method = "PUT", .returnContent = true});
  Json echo = Json::parse(bodyless.result.content);
  // A PUT without a body states its length as zero, and has no content type because there is
  // nothing to describe.
  EXPECT_EQ(header(echo, "Content-Length"), "0");
  EXPECT_EQ(header(echo, "Content-Type"), "");
}

// A refused status is an error, yet the status, content and cookies are filled in all the same, so
// a caller can still examine the response. The message quotes the whole URL, query included.
TEST_F(URIModuleTest, StatusesOutsideTheAcceptedListFailWithTheFilledResult) {
  struct Case {
    int status;
    std::vector<int> codes;
    bool accepted;
  } cases[] = {{401, {200, 400, 401, 403}, true},
               {500, {200, 400, 401, 403}, false},
               {299, {}, true},
               {300, {}, false}};
  for (auto [name, module] : modules()) {
    for (const Case& c : cases) {
      std::string target = url("/status?text=body&cookie=s=1&status=" + std::to_string(c.status));
      URIOutcome outcome = send(
          module, {.url = target, .method = "GET", .statusCodes = c.codes, .returnContent = true});
      SCOPED_TRACE(std::string(name) + " " + std::to_string(c.status));
      EXPECT_EQ(outcome.result.status, c.status);
      EXPECT_EQ(outcome.result.content, "body");
      EXPECT_EQ(outcome.result.cookiesString, "s=1");
      if (c.accepted) {
        EXPECT_THAT(outcome.error, Succeeded());
      } else {
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error.message(),
                  "unexpected HTTP status " + std::to_string(c.status) + " for " + target);
      }
    }
  }
}

// The two ways read cookies differently. For b="2"; Path=/; HttpOnly the local one drops the
// quotes and gives b=2, while the curl one keeps everything before the first semicolon, b="2". The
// entry "broken" has no equals sign: the local one skips it, the curl one keeps it.
TEST_F(URIModuleTest, ReturnsCookiesOfTheResponseAndContentOnlyWhenAsked) {
  std::string target =
      url("/echo?size=100000&cookie=a=1&cookie=b=%222%22;%20Path=/;%20HttpOnly"
          "&cookie=broken&cookie=c=3;Secure");
  for (auto [name, module] : modules()) {
    URIOutcome outcome = send(module, {.url = target, .method = "GET"});
    ASSERT_THAT(outcome.error, Succeeded()) << name;
    // Content stays empty unless it was asked for, even though the server sent 100000 bytes.
    EXPECT_EQ(outcome.result.content, "") << name;
    // curl's output is taken as it stands: the quotes stay.
    EXPECT_EQ(outcome.result.cookiesString,
              std::string(name) == "local" ? "a=1; b=2; c=3" : "a=1; b=\"2\"; broken; c=3")
        << name;
    URIOutcome content = send(module, {.url = target, .method = "GET", .returnContent = true});
    EXPECT_EQ(content.result.content, std::string(100000, 'x')) << name;
  }
}

// After a 302 or 303 a POST or PUT turns into a GET and loses its body. A 307 or 308 repeats the
// method and sends the body again, so the body has to remain available until the last hop.
TEST_F(URIModuleTest, LocalRequestsFollowRedirectsLikeABrowser) {
  struct Case {
    const char* path;
    const char* method;
    int status;
    const char* finalMethod;
    bool bodyKept;
  } cases[] = {
      {"/redirect/3", "GET", 200, "GET", false},
      {"/redirect/2?code=302", "POST", 200, "GET", false},
      {"/redirect/1?code=303", "PUT", 200, "GET", false},
      {"/redirect/2?code=307", "POST", 200, "POST", true},
      {"/redirect/1?code=308", "PUT", 200, "PUT", true},
      {"/redirect/10", "GET", 200, "GET", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    URIOutcome outcome = send(local(), {.url = url(c.path),
                                        .method = c.method,
                                        .body = ValueMap{{"k", "v"}},
                                        .returnContent = true});
    ASSERT_THAT(outcome.error, Succeeded());
    Json echo = Json::parse(outcome.result.content);
    EXPECT_EQ(outcome.result.status, c.status);
    EXPECT_EQ(echo["method"], c.finalMethod);
    EXPECT_EQ(echo["body"], c.bodyKept ? R"({"k":"v"})" : "");
  }
  // Ten redirects still succeed, as the last row shows; the eleventh is refused. The status is
  // then 0, not that of the last redirect.
  URIOutcome endless = send(local(), {.url = url("/redirect/11"), .method = "GET"});
  EXPECT_THAT(endless.error, FailedWith("stopped after 10 redirects"));
  EXPECT_EQ(endless.result.status, 0);
}

// Only the final response supplies cookies: hop=1 is set on the way and does not appear. The
// caller's own Cookie and Authorization headers are repeated on each hop that stays on the same
// host.
TEST_F(URIModuleTest, CookiesOfRedirectsAreNotSeenAndCredentialsStayWithTheirHost) {
  URIOutcome outcome =
      send(local(), {.url = url("/redirect/2?redirect_cookie=hop=1&cookie=final=2"),
                     .method = "GET",
                     .headers = {{"Cookie", "session=s"}, {"Authorization", "Bearer t"}},
                     .returnContent = true});
  ASSERT_THAT(outcome.error, Succeeded());
  EXPECT_EQ(outcome.result.cookiesString, "final=2");
  Json same = Json::parse(outcome.result.content);
  EXPECT_EQ(header(same, "Cookie"), "session=s");
  EXPECT_EQ(header(same, "Authorization"), "Bearer t");

  // The same server is reached on the same port under the name localhost, which counts as a
  // different host. Credentials are dropped there, while an ordinary header such as X-Other goes
  // along.
  std::string elsewhere = "https://localhost:" + std::to_string(server->port()) + "/echo";
  outcome = send(
      local(),
      {.url = url("/redirect/1?to=" + elsewhere),
       .method = "GET",
       .headers = {{"Cookie", "session=s"}, {"Authorization", "Bearer t"}, {"X-Other", "kept"}},
       .returnContent = true});
  ASSERT_THAT(outcome.error, Succeeded());
  Json other = Json::parse(outcome.result.content);
  EXPECT_EQ(header(other, "Cookie"), "");
  EXPECT_EQ(header(other, "Authorization"), "");
  EXPECT_EQ(header(other, "X-Other"), "kept");
}

// The curl way returns the redirect itself, so 302 has to be in the accepted list for the request
// to succeed, and the cookie seen is the one set by the redirect. The local way would have gone on
// to the target.
TEST_F(URIModuleTest, RemoteRequestsDoNotFollowRedirects) {
  URIOutcome outcome = send(
      remote(),
      {.url = url("/redirect/2?redirect_cookie=hop=1"), .method = "GET", .statusCodes = {302}});
  EXPECT_THAT(outcome.error, Succeeded());
  EXPECT_EQ(outcome.result.cookiesString, "hop=1");
}

TEST_F(URIModuleTest, CertificateVerificationCanBeTurnedOff) {
  for (auto [name, module] : modules()) {
    // Calls the module directly, because the fixture's helper would switch the certificate check
    // off.
    URIOutcome verified = module.send({}, {.url = url("/echo"), .method = "GET"});
    EXPECT_THAT(verified.error,
                FailedWith(name == std::string("local") ? "certificate" : "curl failed"))
        << name;
    // The handshake fails before any response arrives, so there is no status to report.
    EXPECT_EQ(verified.result.status, 0) << name;
    URIOutcome unverified = send(module, {.url = url("/echo"), .method = "GET"});
    EXPECT_THAT(unverified.error, Succeeded()) << name;
    EXPECT_EQ(unverified.result.status, 200) << name;
  }
}

// The bound of 2 seconds lies between the limit of 500 milliseconds and the 3 seconds the server
// waits, so passing it means that the limit ended the request and not the reply. No response came,
// hence status 0.
TEST_F(URIModuleTest, ASlowServerHitsTheTimeLimit) {
  for (auto [name, module] : modules()) {
    module.timeout = std::chrono::milliseconds(500);
    auto start = std::chrono::steady_clock::now();
    URIOutcome outcome = send(module, {.url = url("/echo?delay=3"), .method = "GET"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << name;
    ASSERT_TRUE(outcome.error) << name;
    EXPECT_EQ(outcome.result.status, 0) << name;
  }
}

// The headers arrive at once and only the body is late. Without a wish for content the body is not
// waited for and the request succeeds. With it the time limit strikes during the read, but the
// status and cookies already taken from the headers are kept.
TEST_F(URIModuleTest, ABodyThatStallsFailsOnlyWhenItIsRead) {
  URIModule module = local();
  module.timeout = std::chrono::milliseconds(500);
  URIRequest request{.url = url("/echo?body_delay=3&cookie=a=1"), .method = "GET"};
  URIOutcome unread = send(module, request);
  EXPECT_THAT(unread.error, Succeeded());
  EXPECT_EQ(unread.result.status, 200);

  request.returnContent = true;
  URIOutcome read = send(module, request);
  EXPECT_TRUE(read.error);
  EXPECT_EQ(read.result.status, 200);
  EXPECT_EQ(read.result.cookiesString, "a=1");
}

// A request under way runs on through a stop and ends at once on a kill; none starts after a stop.
TEST_F(URIModuleTest, KillAbortsALocalRequestAtOnceAndStopStartsNone) {
  // The kill comes after 200 milliseconds, while the server holds its reply back for 5 seconds, so
  // ending within 1 second can only be due to the kill.
  qel::testing::StopLater kill(std::chrono::milliseconds(200));
  URIModule module = local();
  module.kill = kill.token();
  auto start = std::chrono::steady_clock::now();
  URIOutcome outcome =
      module.send({}, {.url = url("/echo?delay=5"), .method = "GET", .validateCerts = false});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(outcome.error.is(kCancelled)) << outcome.error.message();

  std::stop_source stopped;
  // The stop is requested before the call, so both ways must notice it before they connect or
  // start curl.
  stopped.request_stop();
  std::size_t before = server->requests().size();
  for (auto [name, sender] : modules()) {
    EXPECT_TRUE(sender.send(stopped.get_token(), {.url = url("/echo"), .method = "GET"})
                    .error.is(kCancelled))
        << name;
  }
  EXPECT_EQ(server->requests().size(), before);
}

// Both ways must refuse these with the same messages, though curl would take some of them
// differently: a URL with a leading dash is an option to it, and a header starting with @ names a
// file to read headers from. A line break inside a value would begin another header.
TEST_F(URIModuleTest, BadRequestsAreRefusedBeforeAnythingIsSent) {
  struct Case {
    URIRequest request;
    const char* error;
  } cases[] = {
      {{.url = "ftp://127.0.0.1/x", .method = "GET"}, "unsupported protocol scheme \"ftp\""},
      {{.url = "-o/tmp/x", .method = "GET"}, "parse \"-o/tmp/x\""},
      {{.url = url("/echo"), .method = "GET X"}, "invalid method \"GET X\""},
      {{.url = url("/echo"), .method = "GET", .headers = {{"X-A", "1\r\nX-Injected: 2"}}},
       "invalid header field value for \"X-A\""},
      {{.url = url("/echo"), .method = "GET", .headers = {{"@/etc/passwd", "1"}}},
       "invalid header field name \"@/etc/passwd\""},
      {{.url = url("/echo"), .method = "POST", .body = Value::List{INFINITY}},
       "json: unsupported value: +Inf"},
  };
  std::size_t before = server->requests().size();
  for (auto [name, module] : modules()) {
    for (const Case& c : cases) {
      URIOutcome outcome = module.send({}, c.request);
      EXPECT_THAT(outcome.error, FailedWith(c.error)) << name;
      EXPECT_EQ(outcome.result.status, 0) << name;
    }
  }
  EXPECT_EQ(server->requests().size(), before);
  // No recorded command means that curl was not even started for the remote half of the loop.
  EXPECT_THAT(executor->commands, IsEmpty());
  // A remote module without an executor reports an error instead of falling back to a local
  // request.
  EXPECT_EQ(URIModule{.remote = true}.send({}, {.url = url("/echo")}).error.message(),
            "remote URI module requires executor");
}

// Arguments are visible in the host's process list, so headers and body travel to curl through
// standard input as a configuration file, and the arguments hold only the method, limits, flags
// and URL.
TEST_F(URIModuleTest, RemoteRequestsKeepHeadersAndBodyOffTheCommandLine) {
  // Asking for 100 Continue puts an interim response block into curl's output.
  std::string password(2000, 'p');
  // Quotes, a backslash, a line feed, a tab and shell characters must survive both the JSON
  // encoding and the quoting of curl's configuration.
  password += "\"\\\n\t'$(x)";
  URIOutcome outcome = send(remote(), {.url = url("/echo?cookie=sid=9;%20Path=/"),
                                       .method = "PUT",
                                       .body = ValueMap{{"value", password}},
                                       .headers = {{"Cookie", "session=secret-cookie"},
                                                   {"X-Quote", "a \"b\" \\c"},
                                                   {"Expect", "100-continue"}},
                                       .returnContent = true});
  ASSERT_THAT(outcome.error, Succeeded());
  EXPECT_EQ(outcome.result.status, 200);
  EXPECT_EQ(outcome.result.cookiesString, "sid=9");
  Json echo = Json::parse(outcome.result.content);
  EXPECT_EQ(echo["method"], "PUT");
  // The echoed body is JSON text held in a JSON string, so it is parsed a second time to get the
  // password back.
  EXPECT_EQ(Json::parse(std::string(echo["body"]))["value"], password);
  EXPECT_EQ(header(echo, "Cookie"), "session=secret-cookie");
  EXPECT_EQ(header(echo, "X-Quote"), "a \"b\" \\c");
  EXPECT_EQ(header(echo, "Content-Type"), "application/json");
  EXPECT_EQ(header(echo, "Expect"), "100-continue");

  ASSERT_EQ(executor->commands.size(), 1u);
  const exec::Command& command = executor->commands[0];
  // The order is checked exactly. The -i option puts the response headers into the output, where
  // the status and cookies are read from; --globoff stops curl from expanding brackets and braces
  // in the URL; -k follows from the switched-off certificate check; and "--config -" reads the
  // rest from standard input.
  EXPECT_THAT(command.args,
              ::testing::ElementsAre("curl", "-sS", "-i", "--globoff", "--connect-timeout", "10",
                                     "--max-time", "10", "-X", "PUT", "-k", "--config", "-",
                                     url("/echo?cookie=sid=9;%20Path=/")));
  ASSERT_TRUE(command.standardInput);
  EXPECT_THAT(*command.standardInput, HasSubstr("header = \"Cookie: session=secret-cookie\"\n"));
  // Inside the quoted configuration value each quote and backslash gets a backslash in front: a
  // "b" \c is written as a \"b\" \\c.
  EXPECT_THAT(*command.standardInput, HasSubstr("header = \"X-Quote: a \\\"b\\\" \\\\c\"\n"));
}

TEST_F(URIModuleTest, RemoteFailuresComeFromCurl) {
  URIModule module = remote();
  module.timeout = std::chrono::seconds(1);
  URIOutcome slow = send(module, {.url = url("/echo?delay=3"), .method = "GET"});
  // 28 is curl's exit code for a timeout, here 1 second against a reply delayed by 3.
  EXPECT_THAT(slow.error, FailedWith("curl failed with exit code 28"));
  EXPECT_EQ(slow.result.status, 0);
  // With neither headers nor a body there is nothing to configure, so curl gets no standard input.
  EXPECT_EQ(executor->commands.back().standardInput, std::nullopt);
}

// Curl prints headers and body as one stream. Only the blank line that ends the headers may split
// it; later blank lines and text that looks like a status line belong to the body.
TEST_F(URIModuleTest, ABodyHoldingBlankLinesComesBackWhole) {
  for (auto [name, module] : modules()) {
    URIOutcome outcome = send(module, {.url = url("/echo?text=a%0D%0A%0D%0AHTTP/1.1%20500%0A%0Ab"),
                                       .method = "GET",
                                       .returnContent = true});
    ASSERT_THAT(outcome.error, Succeeded()) << name;
    EXPECT_EQ(outcome.result.content, "a\r\n\r\nHTTP/1.1 500\n\nb") << name;
  }
}

// If the proxy were used, the request would go to port 1 instead of the server's own port and
// fail.
TEST_F(URIModuleTest, LoopbackRequestsBypassTheEnvironmentsProxy) {
  setenv("https_proxy", "http://127.0.0.1:1", 1);
  setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
  URIOutcome outcome = send(local(), {.url = url("/echo"), .method = "GET"});
  // The environment belongs to the whole process, so the variables are cleared before the check
  // and do not reach later tests.
  unsetenv("https_proxy");
  unsetenv("HTTPS_PROXY");
  EXPECT_THAT(outcome.error, Succeeded());
}

TEST_F(URIModuleTest, TraceHidesBodyAndCredentials) {
  std::ostringstream trace;
  URIModule module = local();
  module.exec = dryRunExecutor();
  module.debug = std::make_shared<trace::TextTrace>(&trace);
  // Only what the trace shows matters here.
  std::ignore = module.send({}, {.url = url("/echo"),
                                 .method = "POST",
                                 .body = ValueMap{{"login", "admin"}, {"value", "hunter2"}},
                                 .headers = {{"Cookie", "session=abc"},
                                             {"Authorization", "Bearer tok"},
                                             {"Accept", "text/plain"}},
                                 .statusCodes = {200, 401},
                                 .validateCerts = false});
  std::string text = trace.str();
  EXPECT_THAT(text, HasSubstr("DEBUG module=http-request\n"));
  EXPECT_THAT(text, HasSubstr("    body: ***\n"));
  EXPECT_THAT(text, HasSubstr("    headers: {Accept=text/plain, Authorization=***, Cookie=***}\n"));
  EXPECT_THAT(text, HasSubstr("    status_codes: [200, 401]\n"));
  EXPECT_THAT(text, HasSubstr("    validate_certs: false\n"));
  EXPECT_THAT(text, HasSubstr("    dry_run: true\n"));
  for (const char* secret : {"hunter2", "session=abc", "Bearer tok"}) {
    EXPECT_THAT(text, Not(HasSubstr(secret)));
  }
}

// The handler answers paths under /api/ and returns False for others, which hands them to the
// built-in paths. Its first call gives 503 and later ones echo the body with a cookie, which lets
// a test play a service that is not ready at first.
TEST(HttpsServerTest, AHandlerModuleAnswersBeforeTheBuiltInPaths) {
  testing::TempDir dir;
  std::string handler = dir.write("handler.py", R"(
import threading
lock = threading.Lock()
calls = 0

def handle(request):
    global calls
    if not request.path.startswith("/api/"):
        return False
    with lock:
        calls += 1
        first = calls == 1
    if first:
        request.reply(503)
    else:
        request.reply(200, request.body, [("Set-Cookie", "SESSION=abc; Path=/")])
    return True
)");
  testing::HttpsServer server(handler);
  URIModule module;
  URIRequest login{.url = server.url("/api/login"),
                   .method = "POST",
                   .body = ValueMap{{"login", "admin"}},
                   .validateCerts = false,
                   .returnContent = true};
  EXPECT_EQ(module.send({}, login).result.status, 503);
  URIOutcome second = module.send({}, login);
  EXPECT_THAT(second.error, Succeeded());
  EXPECT_EQ(second.result.content, R"({"login":"admin"})");
  EXPECT_EQ(second.result.cookiesString, "SESSION=abc");
  EXPECT_EQ(module.send({}, {.url = server.url("/echo"), .method = "GET", .validateCerts = false})
                .result.status,
            200);
  // Requests answered by the handler are counted together with built-in ones: two logins and one
  // echo.
  EXPECT_EQ(server.requests().size(), 3u);
}

// Lines may end in CRLF or LF, header names match in any case, even with a space before the colon,
// and cookies are cut at the first semicolon and joined with "; ". An interim 100 block or a
// proxy's tunnel reply is passed over for the response behind it, but a status line further inside
// the body is left alone.
TEST(ParseCurlResponseTest, ReadsTheFinalResponse) {
  struct Case {
    const char* name;
    std::string output;
    int status;
    std::string content;
    std::string cookies;
  } cases[] = {
      {"crlf", "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\n\r\nbody", 200, "body", "a=1"},
      {"lf only", "HTTP/1.1 201 Created\nset-cookie : a=1; Path=/\nSET-COOKIE: b=2\n\nbody", 201,
       "body", "a=1; b=2"},
      {"100 continue",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\nSet-Cookie: s=x; HttpOnly\r\n\r\n",
       204, "", "s=x"},
      {"http/2", "HTTP/2 401 \r\ncontent-type: text/plain\r\n\r\nno", 401, "no", ""},
      {"proxy tunnel", "HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 403 Forbidden\r\n\r\nx",
       403, "x", ""},
      {"body with blank lines", "HTTP/1.1 200 OK\r\n\r\na\r\n\r\nb\n\nHTTP/1.1 500 x\r\n\r\n", 200,
       "a\r\n\r\nb\n\nHTTP/1.1 500 x\r\n\r\n", ""},
      {"empty cookie skipped", "HTTP/1.1 200 OK\nSet-Cookie: ; Path=/\nNoColon\n\n", 200, "", ""},
  };
  for (const Case& c : cases) {
    Expected<URIResult> result = detail::parseCurlResponse(c.output, true);
    ASSERT_THAT(result, Succeeded()) << c.name;
    EXPECT_EQ(result->status, c.status) << c.name;
    EXPECT_EQ(result->content, c.content) << c.name;
    EXPECT_EQ(result->cookiesString, c.cookies) << c.name;
    // The second argument says whether content is wanted; without it the same output yields an
    // empty content.
    EXPECT_EQ(detail::parseCurlResponse(c.output, false)->content, "") << c.name;
  }
}

// Output without a blank line to end the headers is rejected, also when a complete 100 block comes
// first, since an interim response is not a result. In "HTTP/1.1 OK" the second word is taken as
// the code and is not a number.
TEST(ParseCurlResponseTest, RejectsMalformedOutput) {
  const std::pair<std::string, const char*> cases[] = {
      {"HTTP/1.1 200 OK\r\nNo-End: x\r\n", "invalid curl response"},
      {"", "invalid curl response"},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK", "invalid curl response"},
      {"garbage\r\n\r\nbody", "invalid HTTP status line \"garbage\""},
      {"HTTP/1.1 OK\r\n\r\n", "invalid HTTP status code \"OK\""},
  };
  for (const auto& [output, error] : cases) {
    EXPECT_EQ(detail::parseCurlResponse(output, true).error().message(), error) << output;
  }
}

}  // namespace
}  // namespace qel::modules
