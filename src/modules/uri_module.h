#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "exec/command.h"
#include "exec/trace_sink.h"
#include "util/error.h"
#include "util/value.h"

namespace qel::modules {

// The outcome of one HTTP request: the final response's status, its body when it was asked for,
// and the cookies it set as name=value pairs joined by "; ".
struct URIResult {
  int status = 0;
  std::string content{};
  std::string cookiesString{};
};

struct [[nodiscard]] URIOutcome {
  URIResult result;
  Error error;
};

struct URIRequest {
  std::string url{};
  std::string method{};
  // Sent as JSON text when present; maps come out with their keys in ascending order.
  std::optional<Value> body{};
  std::map<std::string, std::string> headers{};
  // Empty accepts any status from 200 to 299.
  std::vector<int> statusCodes{};
  bool validateCerts = true;
  bool returnContent = false;
};

// Makes one HTTP request, from this process or (remote) with curl on the target so that addresses
// such as localhost mean the target. An unaccepted status returns the filled result and an error.
struct URIModule {
  // Runs curl for a remote request, and tells of the dry run: in one no request is made, from here
  // or from the target, and the answer is the first accepted status.
  std::shared_ptr<exec::Executor> exec{};
  bool remote = false;
  std::shared_ptr<exec::TraceSink> debug{};
  // The limit for one request, redirects and reading the body included.
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  // Ends a request from this process that is under way; one asked for after the stop passed to
  // send is not made. A token that never stops lets every started request run to its end.
  std::stop_token kill{};

  URIOutcome send(std::stop_token stop, const URIRequest& request) const;
  bool dryRun() const { return exec && exec->dryRun(); }

 private:
  URIOutcome sendLocal(std::stop_token stop, const URIRequest& request,
                       const std::optional<std::string>& json) const;
  URIOutcome sendRemote(std::stop_token stop, const URIRequest& request,
                        const std::optional<std::string>& json) const;
};

// Pieces open to the tests.
namespace detail {

// Whether status is one of statusCodes, or from 200 to 299 when statusCodes is empty.
bool acceptedStatus(int status, const std::vector<int>& statusCodes);

// The status a dry run reports: the first of statusCodes, or 200 when it is empty.
int firstStatus(const std::vector<int>& statusCodes);

// The JSON text of a request body: compact, object keys in ascending byte order.
Expected<std::string> encodeJson(const Value& body);

// Reads the output of curl -i: interim (1xx) responses and a proxy's tunnel answer are skipped,
// the next header block is the final response, and everything after it is the body.
Expected<URIResult> parseCurlResponse(std::string_view output, bool returnContent);

}  // namespace detail

}  // namespace qel::modules
