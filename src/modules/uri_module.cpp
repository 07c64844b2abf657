#include "modules/uri_module.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <variant>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "modules/http_header.h"
#include "util/cancel.h"
#include "util/format.h"
#include "util/strings.h"

namespace qel::modules {
namespace {

// Matches a substring whatever the case, so Proxy-Authorization counts too. traceParams masks by
// this test and send registers non-empty values as secrets by it, so the two stay in step.
bool isCredentialHeader(const std::string& name) {
  return contains(toLower(name), "authorization");
}

// Request bodies carry passwords under keys that the trace's masking rule does not know, and
// credential headers such as Authorization slip past it too, so neither is traced in the clear.
ValueMap traceParams(const URIModule& module, const URIRequest& request) {
  Value::StringMap headers;
  for (const auto& [name, value] : request.headers) {
    headers[name] = isCredentialHeader(name) ? "***" : value;
  }
  Value::StringList codes;
  for (int code : request.statusCodes) codes.push_back(std::to_string(code));
  return {
      {"url", request.url},
      {"method", request.method},
      {"body", request.body ? Value("***") : Value()},
      {"headers", std::move(headers)},
      {"status_codes", std::move(codes)},
      {"validate_certs", request.validateCerts},
      {"return_content", request.returnContent},
      {"remote", module.remote},
      {"dry_run", module.dryRun()},
  };
}

// Recurses through lists and maps. The first element that fails ends the whole conversion, so no
// partial document comes back.
Expected<nlohmann::json> toJson(const Value& value) {
  using Json = nlohmann::json;
  struct Visitor {
    Expected<Json> operator()(std::monostate) const { return Json(nullptr); }
    Expected<Json> operator()(bool b) const { return Json(b); }
    Expected<Json> operator()(std::int64_t i) const { return Json(i); }
    Expected<Json> operator()(std::uint64_t u) const { return Json(u); }
    Expected<Json> operator()(double d) const {
      // JSON has no NaN or infinity, and the library would write them as null without an error.
      if (!std::isfinite(d)) {
        return fail(Error("json: unsupported value: " + formatFloat(d)));
      }
      return Json(d);
    }
    Expected<Json> operator()(const std::string& s) const { return Json(s); }
    Expected<Json> operator()(const Value::StringList& list) const { return Json(list); }
    Expected<Json> operator()(const Value::StringMap& map) const { return Json(map); }
    Expected<Json> operator()(const Value::List& list) const {
      Json array = Json::array();
      for (const Value& element : list) {
        Expected<Json> json = toJson(element);
        if (!json) return json;
        array.push_back(std::move(*json));
      }
      return array;
    }
    Expected<Json> operator()(const Value::Map& map) const {
      Json object = Json::object();
      for (const auto& [key, element] : map) {
        Expected<Json> json = toJson(element);
        if (!json) return json;
        object[key] = std::move(*json);
      }
      return object;
    }
  };
  return std::visit(Visitor{}, value.storage());
}

Error checkUrl(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (CURLUcode code =
          curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME)) {
    return Error(fmt::format("parse {}: {}", quote(url), curl_url_strerror(code)));
  }
  char* scheme = nullptr;
  curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0);
  std::string name = scheme ? scheme : "";
  curl_free(scheme);
  if (name != "http" && name != "https") {
    return Error(fmt::format("unsupported protocol scheme {}", quote(name)));
  }
  return {};
}

// Only http and https addresses are taken (curl would otherwise read a leading dash as an
// option), and no header can smuggle a line break into the request.
Error checkRequest(const URIRequest& request) {
  if (Error error = checkUrl(request.url)) return error;
  // An empty method passes because send puts GET in its place after this check.
  if (!request.method.empty() && !validHeaderName(request.method)) {
    return Error(fmt::format("invalid method {}", quote(request.method)));
  }
  for (const auto& [name, value] : request.headers) {
    if (!validHeaderName(name)) {
      return Error(fmt::format("invalid header field name {}", quote(name)));
    }
    if (!validHeaderValue(value)) {
      return Error(fmt::format("invalid header field value for {}", quote(name)));
    }
  }
  return {};
}

}  // namespace

URIOutcome URIModule::send(std::stop_token stop, const URIRequest& request) const {
  std::shared_ptr<exec::TraceSink> trace = exec::traceOrNone(debug);
  for (const auto& [name, value] : request.headers) {
    if (isCredentialHeader(name) && !value.empty()) trace->addSecret(value);
  }
  trace->module("http-request", traceParams(*this, request));
  if (dryRun()) return {URIResult{.status = detail::firstStatus(request.statusCodes)}, {}};
  if (remote && !exec) return {{}, Error("remote URI module requires executor")};

  std::optional<std::string> json;
  if (request.body) {
    Expected<std::string> text = detail::encodeJson(*request.body);
    if (!text) return {{}, text.error()};
    json = std::move(*text);
  }
  if (Error error = checkRequest(request)) return {{}, error};

  URIRequest normalized = request;
  if (normalized.method.empty()) normalized.method = "GET";
  if (stop.stop_requested()) return {{}, kCancelled};
  URIOutcome outcome =
      remote ? sendRemote(stop, normalized, json) : sendLocal(kill, normalized, json);
  if (!outcome.error && !detail::acceptedStatus(outcome.result.status, request.statusCodes)) {
    outcome.error =
        Error(fmt::format("unexpected HTTP status {} for {}", outcome.result.status, request.url));
  }
  return outcome;
}

namespace detail {

bool acceptedStatus(int status, const std::vector<int>& statusCodes) {
  if (statusCodes.empty()) return status >= 200 && status <= 299;
  return std::ranges::find(statusCodes, status) != statusCodes.end();
}

// The value passes acceptedStatus for the same list: {404, 200} gives 404, and an empty list gives
// 200, which lies in the default range.
int firstStatus(const std::vector<int>& statusCodes) {
  return statusCodes.empty() ? 200 : statusCodes.front();
}

Expected<std::string> encodeJson(const Value& body) {
  Expected<nlohmann::json> json = toJson(body);
  if (!json) return fail(json.error());
  // Compact, with non-ASCII text left as UTF-8. Invalid UTF-8 becomes the replacement character,
  // where the default handler would throw.
  return json->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace detail

}  // namespace qel::modules
