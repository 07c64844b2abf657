/*
 * Sends an HTTP request from this process with libcurl and follows redirects itself, so that
 * method, body and credentials are decided anew for each hop. The loop in sendLocal keeps the
 * current request, configures one easy handle from it, runs the transfer on a multi handle and
 * reads the outcome from a Hop that the callbacks filled. It then either rewrites the request for
 * the next round or returns. One deadline spans all hops. libcurl holds bare pointers to the body,
 * header list, Hop and error buffer, so these must outlive the transfer.
 */
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <stop_token>

#include <curl/curl.h>
#include <fmt/format.h>

#include "modules/http_header.h"
#include "modules/uri_module.h"
#include "util/cancel.h"
#include "util/format.h"
#include "util/strings.h"

namespace qel::modules {
namespace {

constexpr int kMaxRedirects = 10;

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Multi = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

void initCurl() {
  // A static local is initialised once even when several threads arrive together, so the global
  // setup is not repeated per request.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)code;
}

bool isRedirect(int status) {
  // Other 3xx statuses, such as 300 and 304, go back to the caller as ordinary results.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// location read against the address that answered with it; empty when it does not parse.
std::string resolve(const std::string& base, const std::string& location) {
  // Setting a second URL on a handle that already holds one resolves it against the first: with
  // the base path /a/b, the location ../c becomes /c on the same host. Foreign schemes are let
  // through here and refused later by the protocol list in configure.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  char* url = nullptr;
  if (curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), 0) ||
      curl_url_set(handle.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) ||
      curl_url_get(handle.get(), CURLUPART_URL, &url, 0)) {
    return "";
  }
  std::string resolved = url;
  curl_free(url);
  return resolved;
}

// The lower-case host of a URL without IPv6 brackets; empty when the URL does not parse.
std::string hostOf(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  char* host = nullptr;
  // The port is not part of the result, so two ports of one machine count as the same host when
  // credentials are at stake.
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) ||
      curl_url_get(handle.get(), CURLUPART_HOST, &host, 0)) {
    return "";
  }
  std::string name = toLower(host);
  curl_free(host);
  // The brackets must go because isLoopback compares with the bare form "::1".
  if (name.size() > 1 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  return name;
}

// Proxies from the environment are meant for the outside world; the installer's own host is
// always reached directly.
bool isLoopback(const std::string& host) {
  std::array<unsigned char, 4> ip{};
  // The whole IPv4 block with first byte 127 is loopback. A name that merely begins with 127 does
  // not parse as an address and keeps its proxy.
  return host == "localhost" || host == "::1" ||
         (inet_pton(AF_INET, host.c_str(), ip.data()) == 1 && ip[0] == 127);
}

bool isDomainOrSubdomain(const std::string& sub, const std::string& parent) {
  if (sub == parent) return true;
  // A colon or percent sign marks an IPv6 address, which has no subdomains; equal addresses were
  // accepted above.
  if (contains(sub, ":") || contains(sub, "%")) return false;
  // The dot must stand right before the parent: "api.shop.test" belongs to "shop.test",
  // "myshop.test" does not. The size test comes first so that the index cannot wrap.
  return sub.size() > parent.size() && sub.ends_with(parent) &&
         sub[sub.size() - parent.size() - 1] == '.';
}

// One request and its response. The transfer is stopped right after the final headers when the
// body is not wanted, or when the response is a redirect that will be followed.
struct Hop {
  bool returnContent = false;
  int status = 0;
  std::string location{};
  bool headersDone = false;
  bool stoppedAfterHeaders = false;
  std::vector<std::string> cookies{};
  std::string body{};
};

// libcurl calls this once per header line, including the status line and the blank line that ends
// a block. The data is not null-terminated.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  std::string_view line(data, size * count);
  std::string lower = toLower(line);
  // A status line opens a new header block, for example the 200 after a 103, so what an earlier
  // block set is dropped.
  if (line.starts_with("HTTP/")) {
    Expected<int> status = parseStatusLine(line);
    hop.status = status ? *status : 0;
    hop.location.clear();
    hop.cookies.clear();
  } else if (lower.starts_with("location:")) {
    hop.location = trimSpace(line.substr(line.find(':') + 1));
  } else if (lower.starts_with("set-cookie:")) {
    if (auto cookie = readSetCookie(line.substr(line.find(':') + 1))) {
      hop.cookies.push_back(std::move(*cookie));
    }
  } else if (trimSpace(line).empty() && (hop.status < 100 || hop.status > 199)) {
    // The blank line after a 1xx response ends only an interim block; the final headers are still
    // to come.
    hop.headersDone = true;
    if (!hop.returnContent || (isRedirect(hop.status) && !hop.location.empty())) {
      // Returning 0 makes libcurl abort with a write error. This flag tells sendLocal that the
      // abort was intended.
      hop.stoppedAfterHeaders = true;
      return 0;
    }
  }
  return size * count;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Hop*>(user)->body.append(data, size * count);
  return size * count;
}

// Runs one transfer to its end. A stop request wakes the wait at once and abandons the transfer.
Expected<CURLcode> perform(std::stop_token stop, CURLM* multi, CURL* easy) {
  curl_multi_add_handle(multi, easy);
  // Stays the result when a stop request ends the loop before the transfer has finished.
  Expected<CURLcode> done = fail(kCancelled);
  {
    // curl_multi_wakeup may be called from another thread. Leaving this block waits for a callback
    // that is still running, so none touches the multi handle afterwards.
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    bool finished = false;
    while (!finished && !stop.stop_requested()) {
      int running = 0;
      if (CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK) {
        done = fail(Error(curl_multi_strerror(code)));
        break;
      }
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) {
          done = message->data.result;
          finished = true;
        }
      }
      // Returns early on network activity or a wakeup. A wakeup sent just before the call is
      // remembered, so a stop request in that gap is not delayed by the full second.
      if (!finished) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
  // The handle must leave the multi handle before the next hop can add it again.
  curl_multi_remove_handle(multi, easy);
  return done;
}

// Everything one request needs that must stay alive while it runs.
struct HopRequest {
  std::string url;
  std::string method;
  std::optional<std::string> body;
  std::map<std::string, std::string> headers;
};

HeaderList headerList(const HopRequest& request, bool emptyBody) {
  HeaderList list(nullptr, curl_slist_free_all);
  auto add = [&list](const std::string& line) {
    // release gives up the old head before reset takes the new one; with get instead, reset would
    // free the list it had just been given.
    list.reset(curl_slist_append(list.release(), line.c_str()));
  };
  // A name without a value removes the header, so libcurl does not announce a larger body and wait
  // for the server's 100 response.
  add("Expect:");
  // Without this an empty POST body would be announced as a form.
  if (emptyBody && !request.headers.contains("Content-Type")) add("Content-Type:");
  for (const auto& [name, value] : request.headers) {
    // "name;" is how libcurl is told to send a header with an empty value; "name:" would suppress
    // the header.
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  return list;
}

void configure(CURL* easy, const HopRequest& request, bool emptyBody, const HeaderList& headers,
               Hop& hop, char* errors, std::chrono::milliseconds remaining, bool validateCerts) {
  // Clears the previous hop's method, body and verification settings, since several options below
  // are set only in some cases.
  curl_easy_reset(easy);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errors);
  // libcurl takes 0 as no limit at all, so remaining must be positive, which sendLocal checks
  // first.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
  // Otherwise the proxy's own answer to CONNECT would reach onHeader and pass for the final
  // response.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  if (!validateCerts) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  // An empty proxy string also overrides the proxy variables of the environment.
  if (isLoopback(hostOf(request.url))) curl_easy_setopt(easy, CURLOPT_PROXY, "");
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body || emptyBody) {
    // With an explicit size the body may contain zero bytes; libcurl would otherwise measure it up
    // to the first one.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body ? request.body->size() : 0));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
  }
}

// Methods that carry a body get an explicit empty one, so the server sees Content-Length: 0.
bool needsEmptyBody(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// The request that follows a redirect: 301, 302 and 303 turn into a body-less GET, 307 and 308
// repeat the request; credentials are not carried to a host outside the first one's domain.
void followRedirect(HopRequest& request, int status, const std::string& location,
                    const std::string& initialHost) {
  if (status != 307 && status != 308) {
    // HEAD stays HEAD, so a redirected check does not start to fetch a body.
    if (request.method != "GET" && request.method != "HEAD") request.method = "GET";
    request.body.reset();
  }
  // Compares with the host of the very first request, not with the previous hop. Erased headers
  // are gone for good, even if a later redirect leads back. The names match by exact spelling,
  // which relies on the canonical keys set in sendLocal.
  if (!isDomainOrSubdomain(hostOf(location), initialHost)) {
    for (const char* name : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"}) {
      request.headers.erase(name);
    }
  }
  request.url = location;
}

std::string requestTitle(const HopRequest& request) {
  return fmt::format("{} {}", request.method, quote(request.url));
}

}  // namespace

URIOutcome URIModule::sendLocal(std::stop_token stop, const URIRequest& request,
                                const std::optional<std::string>& json) const {
  initCurl();
  Easy easy(curl_easy_init(), curl_easy_cleanup);
  Multi multi(curl_multi_init(), curl_multi_cleanup);
  if (!easy || !multi) return {{}, Error("cannot create an HTTP client")};

  HopRequest hopRequest{request.url, request.method, json, {}};
  // Set before the caller's headers are copied, so that a Content-Type of their own replaces it.
  if (json) hopRequest.headers["Content-Type"] = "application/json";
  for (const auto& [name, value] : request.headers) {
    hopRequest.headers[canonicalHeaderKey(name)] = value;
  }
  const std::string initialHost = hostOf(request.url);
  const auto deadline = std::chrono::steady_clock::now() + timeout;

  for (int redirects = 0;; ++redirects) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than a millisecond is truncated to 0 and ends the request here, as 0 would switch the
    // time limit off.
    if (remaining.count() <= 0) {
      return {{}, Error(requestTitle(hopRequest) + ": time limit reached while redirected")};
    }
    bool emptyBody = !hopRequest.body && needsEmptyBody(hopRequest.method);
    HeaderList headers = headerList(hopRequest, emptyBody);
    Hop hop{.returnContent = request.returnContent};
    std::array<char, CURL_ERROR_SIZE> errors{};
    configure(easy.get(), hopRequest, emptyBody, headers, hop, errors.data(), remaining,
              request.validateCerts);

    Expected<CURLcode> code = perform(stop, multi.get(), easy.get());
    if (!code) return {{}, Error::wrap(requestTitle(hopRequest), code.error())};
    if (*code != CURLE_OK && !hop.stoppedAfterHeaders) {
      // The buffer starts zeroed for each hop, so a nonzero first byte means that libcurl left a
      // detailed message.
      Error error(fmt::format("{}: {}", requestTitle(hopRequest),
                              errors[0] ? errors.data() : curl_easy_strerror(*code)));
      // Once the final headers are in, the status and cookies are returned along with the error,
      // but a partly received body is dropped.
      if (!hop.headersDone) return {{}, error};
      return {URIResult{hop.status, "", join(hop.cookies, "; ")}, error};
    }

    // A redirect status without a Location header is returned like any other response.
    if (isRedirect(hop.status) && !hop.location.empty()) {
      std::string location = resolve(hopRequest.url, hop.location);
      if (location.empty()) {
        return {{},
                Error(fmt::format("{}: invalid redirect address {}", requestTitle(hopRequest),
                                  quote(hop.location)))};
      }
      // The first request runs with redirects at 0, so ten redirects are followed and the eleventh
      // fails, after 11 requests.
      if (redirects == kMaxRedirects) {
        return {{},
                Error(fmt::format("{} {}: stopped after {} redirects", hopRequest.method,
                                  quote(location), kMaxRedirects))};
      }
      followRedirect(hopRequest, hop.status, location, initialHost);
      continue;
    }
    // Each round has a fresh Hop, so the cookies are those of the last response and not of the
    // redirects before it.
    return {URIResult{hop.status, request.returnContent ? std::move(hop.body) : "",
                      join(hop.cookies, "; ")},
            {}};
  }
}

}  // namespace qel::modules
