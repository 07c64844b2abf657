#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "exec/quoting.h"
#include "modules/http_header.h"
#include "modules/uri_module.h"
#include "util/strings.h"

namespace qel::modules {
namespace {

// A value in curl's configuration file syntax: in double quotes, where curl reads back \\, \",
// \n, \r and \t, so no value can end its line and start another option.
std::string curlConfigLine(std::string_view option, std::string_view value) {
  std::string line = fmt::format("{} = \"", option);
  for (char c : value) {
    switch (c) {
      case '\\': line += "\\\\"; break;
      case '"': line += "\\\""; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      case '\t': line += "\\t"; break;
      default: line += c;
    }
  }
  return line + "\"\n";
}

// curl reads "Name:" as "drop that header"; "Name;" sends it with an empty value.
std::string curlHeader(const std::string& name, const std::string& value) {
  return value.empty() ? name + ";" : name + ": " + value;
}

// Headers and body travel on curl's standard input, never on its command line, where other
// users of the target could read them.
std::string curlConfig(const URIRequest& request, const std::optional<std::string>& json) {
  bool ownContentType = std::ranges::any_of(request.headers, [](const auto& header) {
    return toLower(header.first) == "content-type";
  });
  std::string config;
  if (json && !ownContentType) config += curlConfigLine("header", "Content-Type: application/json");
  if (json) config += curlConfigLine("data-binary", *json);
  for (const auto& [name, value] : request.headers) {
    config += curlConfigLine("header", curlHeader(name, value));
  }
  return config;
}

std::string seconds(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000);
  return fmt::format("{:.3f}", static_cast<double>(limit.count()) / 1000);
}

// The end of the header block that starts at from, and the length of the blank line ending it.
std::pair<std::size_t, std::size_t> headerBlockEnd(std::string_view output, std::size_t from) {
  std::size_t crlf = output.find("\r\n\r\n", from);
  std::size_t lf = output.find("\n\n", from);
  return crlf < lf ? std::pair{crlf, std::size_t{4}} : std::pair{lf, std::size_t{2}};
}

}  // namespace

namespace detail {

Expected<URIResult> parseCurlResponse(std::string_view output, bool returnContent) {
  for (std::size_t from = 0;;) {
    auto [end, blankLine] = headerBlockEnd(output, from);
    if (end == std::string_view::npos) return fail(Error("invalid curl response"));
    std::vector<std::string> lines =
        split(replaceAll(output.substr(from, end - from), "\r\n", "\n"), '\n');
    Expected<int> status = parseStatusLine(lines.front());
    if (!status) return fail(status.error());
    std::string_view rest = output.substr(end + blankLine);
    from = end + blankLine;
    if ((*status >= 100 && *status <= 199) || rest.starts_with("HTTP/")) continue;

    std::vector<std::string> cookies;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::size_t colon = lines[i].find(':');
      if (colon == std::string::npos) continue;
      if (toLower(trimSpace(std::string_view(lines[i]).substr(0, colon))) != "set-cookie") continue;
      std::string_view value = trimSpace(std::string_view(lines[i]).substr(colon + 1));
      std::string_view cookie = value.substr(0, value.find(';'));
      if (!cookie.empty()) cookies.emplace_back(cookie);
    }
    return URIResult{*status, returnContent ? std::string(rest) : "", join(cookies, "; ")};
  }
}

}  // namespace detail

URIOutcome URIModule::sendRemote(std::stop_token stop, const URIRequest& request,
                                 const std::optional<std::string>& json) const {
  exec::Command command;
  command.args = {"curl", "-sS", "-i", "--globoff", "--connect-timeout", "10", "--max-time",
                  seconds(timeout), "-X", request.method};
  if (!request.validateCerts) command.args.push_back("-k");
  if (std::string config = curlConfig(request, json); !config.empty()) {
    command.args.insert(command.args.end(), {"--config", "-"});
    command.standardInput = std::move(config);
  }
  command.args.push_back(request.url);

  exec::Outcome outcome = exec->run(stop, command);
  if (Error error = exec::commandError("curl", outcome)) return {{}, error};
  Expected<URIResult> result =
      detail::parseCurlResponse(outcome.result.standardOutput, request.returnContent);
  if (!result) return {{}, result.error()};
  return {std::move(*result), {}};
}

}  // namespace qel::modules
