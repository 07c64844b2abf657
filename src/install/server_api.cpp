#include "install/server_api.h"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "modules/uri_module.h"
#include "util/retry.h"

namespace qel::install {
namespace {

using std::chrono_literals::operator""s;

constexpr int kDefaultAttempts = 60;
constexpr std::chrono::milliseconds kDefaultDelay = 5s;
constexpr std::string_view kLoginPath = "/api/session/login";
constexpr std::string_view kPasswordPath = "/api/users/1/password";
const std::string kLoginStep = "Login to the Server";

// A successful login to the Server's API: the response that carried the session cookie, and
// whether the admin password still has to be replaced.
struct ServerLogin {
  modules::URIResult result;
  bool changePassword = false;
};

// Whether status is the Server's answer to wrong credentials: 400, 401 or 403.
bool isAuthFailure(int status) { return status == 400 || status == 401 || status == 403; }

// One login request as admin with password.
modules::URIOutcome serverAPILogin(Context& ctx, const std::string& password) {
  modules::URIRequest request{
      .url = ctx.apiBaseURL + std::string(kLoginPath),
      .method = "POST",
      .body = Value(ValueMap{{"login", "admin"}, {"password", password}}),
      .headers = {},
      .statusCodes = {200, 400, 401, 403},
      .validateCerts = false,
      .returnContent = true,
  };
  return ctx.modules.uri.send(ctx.stop, request);
}

// One attempt of the login step: a login, a final failure, or an error worth another attempt.
struct [[nodiscard]] LoginAttempt {
  std::optional<ServerLogin> login{};
  Error error{};
  bool retry = false;
};

LoginAttempt attemptLogin(Context& ctx, const std::string& original, const std::string& target) {
  modules::URIOutcome first = serverAPILogin(ctx, original);
  if (first.error) return {.error = first.error, .retry = true};
  const int firstStatus = first.result.status;
  if (firstStatus == 200) {
    return {.login = ServerLogin{std::move(first.result), original != target}};
  }
  if (!isAuthFailure(firstStatus)) {
    return {
        .error = Error(fmt::format(
            "login with initial admin password returned unexpected HTTP status {}", firstStatus))};
  }
  if (original == target) {
    return {.error = Error(fmt::format(
                "login failed with configured admin password: HTTP status {}", firstStatus))};
  }
  modules::URIOutcome second = serverAPILogin(ctx, target);
  if (second.error) return {.error = second.error, .retry = true};
  const int secondStatus = second.result.status;
  if (secondStatus == 200) return {.login = ServerLogin{std::move(second.result), false}};
  if (isAuthFailure(secondStatus)) {
    return {.error = Error(fmt::format(
                "login failed with both initial and target admin passwords: initial HTTP status "
                "{}, target HTTP status {}",
                firstStatus, secondStatus))};
  }
  return {
      .error = Error(fmt::format(
          "login with target admin password returned unexpected HTTP status {}", secondStatus))};
}

// The step "Login to the Server": tries orig_admin_pass, then admin_pass, retrying while the
// Server cannot be reached or is still starting.
Expected<ServerLogin> loginToServer(Context& ctx) {
  const int attempts = ctx.apiAttempts < 1 ? kDefaultAttempts : ctx.apiAttempts;
  const std::chrono::milliseconds delay =
      ctx.apiDelay <= std::chrono::milliseconds::zero() ? kDefaultDelay : ctx.apiDelay;
  const std::string original = ctx.vars.string("orig_admin_pass");
  const std::string target = ctx.vars.string("admin_pass");
  ServerLogin login;
  Error error = ctx.step(kLoginStep, [&]() -> Change {
    Error failure;
    Error interrupted = retry(ctx.stop, attempts, delay, [&](int attempt) {
      LoginAttempt outcome = attemptLogin(ctx, original, target);
      failure = outcome.error;
      if (outcome.login) {
        login = std::move(*outcome.login);
        return Attempt::kFinal;
      }
      if (!outcome.retry || attempt >= attempts) return Attempt::kFinal;
      // A stopped run asks no more: the retry ends with the cancellation.
      if (ctx.stop.stop_requested()) return Attempt::kAgain;
      ctx.note(fmt::format("retrying: [{}] {} ({}/{}): {}", ctx.target.name, kLoginStep, attempt,
                           attempts, failure.message()));
      return Attempt::kAgain;
    });
    return {.error = interrupted ? interrupted : failure};
  });
  if (error) return fail(error);
  return login;
}

}  // namespace

Error changeAdminPassword(Context& ctx) {
  if (ctx.dryRun()) {
    ctx.skippedInDryRun(kLoginStep);
    return {};
  }
  Expected<ServerLogin> login = loginToServer(ctx);
  if (!login) return login.error();
  if (!login->changePassword) return {};
  return ctx.step("Change the default admin password", [&]() -> Change {
    modules::URIRequest request{
        .url = ctx.apiBaseURL + std::string(kPasswordPath),
        .method = "PUT",
        .body = Value(ValueMap{{"value", ctx.vars.string("admin_pass")}}),
        .headers = {{"Cookie", login->result.cookiesString}},
        .statusCodes = {204},
        .validateCerts = false,
        .returnContent = false,
    };
    return {.changed = true, .error = ctx.modules.uri.send(ctx.stop, request).error};
  });
}

}  // namespace qel::install
