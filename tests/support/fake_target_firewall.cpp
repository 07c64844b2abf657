// firewalld's clients on the fake target: firewall-cmd and busctl.

#include "support/fake_target.h"

#include "support/fake_target_replies.h"
#include "util/strings.h"

namespace qel::testing {

using namespace fake_target;

exec::Outcome FakeTarget::firewall(const std::vector<std::string>& args) {
  if (args.size() < 4 || args[1].find_first_not_of("0123456789") != std::string::npos) {
    return unrecognised(args);
  }
  if (args[2] == "busctl") return busctl(args);
  if (args[2] != "firewall-cmd") return unrecognised(args);
  if (!packages.contains("firewalld")) {
    return answered(
        "", "timeout: failed to run command 'firewall-cmd': No such file or directory\n", 127);
  }
  const std::vector<std::string> rest(args.begin() + 3, args.end());
  const bool running = activeUnits.contains("firewalld");
  if (rest == std::vector<std::string>{"--state"}) {
    return running ? answered("running\n") : answered("not running\n", "", 252);
  }
  if (!running) return answered("", "FirewallD is not running\n", 252);
  if (rest == std::vector<std::string>{"--reload"}) {
    runtimeRules = permanentRules;
    return answered("success\n");
  }
  if (rest.size() == 2 && rest[0] == "--zone=public" && rest[1].starts_with("--query-")) {
    return runtimeRules.contains(rest[1].substr(8)) ? answered("yes\n") : answered("no\n", "", 1);
  }
  if (rest.size() == 3 && rest[0] == "--permanent" && rest[1] == "--zone=public" &&
      rest[2].starts_with("--query-")) {
    return permanentRules.contains(rest[2].substr(8)) ? answered("yes\n") : answered("no\n", "", 1);
  }
  if (rest.size() == 3 && rest[0] == "--zone=public" && rest[1].starts_with("--add-") &&
      rest[2] == "--permanent") {
    permanentRules.insert(rest[1].substr(6));
    return answered("success\n");
  }
  return unrecognised(args);
}

exec::Outcome FakeTarget::busctl(const std::vector<std::string>& args) {
  if (!hasBusctl) {
    return answered("", "timeout: failed to run command 'busctl': No such file or directory\n",
                    127);
  }
  const std::string bus = "org.fedoraproject.FirewallD1";
  const std::string object = "/org/fedoraproject/FirewallD1";
  const std::string storedZone = object + "/config/zone/6";
  if (args.size() < 6 || args[3] != "--auto-start=no" || args[4] != "--json=short") {
    return unrecognised(args);
  }
  const std::vector<std::string> rest(args.begin() + 5, args.end());
  const bool running = packages.contains("firewalld") && activeUnits.contains("firewalld");
  if (rest == std::vector<std::string>{"get-property", bus, object, bus, "state"}) {
    if (running)
      return answered(R"({"type":"s","data":"RUNNING"})"
                      "\n");
    return answered("",
                    "Failed to get property state on interface " + bus + ": The name " + bus +
                        " was not provided by any .service files\n",
                    1);
  }
  if (rest.size() < 5 || rest[0] != "call" || rest[1] != bus) return unrecognised(args);
  if (!running) return answered("", "Call failed: Name \"" + bus + "\" does not exist\n", 1);
  const std::string& path = rest[2];
  const std::string& method = rest[4];
  const std::vector<std::string> typed(rest.begin() + 5, rest.end());
  const auto boolean = [](bool value) {
    return answered(value ? R"({"type":"b","data":[true]})"
                            "\n"
                          : R"({"type":"b","data":[false]})"
                            "\n");
  };
  // The rule as the firewall-cmd options name it: "port=8181/tcp", "rich-rule=<rule>".
  const auto ruleOf = [&](std::size_t first) {
    if (method.ends_with("Port")) {
      return "port=" + typed[first] + "/" + typed[first + 1];
    }
    return "rich-rule=" + typed[first];
  };
  if (path == object && rest[3] == bus + ".zone" && typed.size() >= 3) {
    if (typed[1] != "public")
      return answered("", "Call failed: INVALID_ZONE: " + typed[1] + "\n", 1);
    return boolean(runtimeRules.contains(ruleOf(2)));
  }
  if (path == object + "/config" && method == "getZoneByName" && typed.size() == 2) {
    if (typed[1] != "public")
      return answered("", "Call failed: INVALID_ZONE: " + typed[1] + "\n", 1);
    return answered(R"({"type":"o","data":[")" + storedZone +
                    R"("]})"
                    "\n");
  }
  if (path == storedZone && rest[3] == bus + ".config.zone" && typed.size() >= 2) {
    const std::string rule = ruleOf(1);
    if (method.starts_with("query")) return boolean(permanentRules.contains(rule));
    if (!permanentRules.insert(rule).second) {
      return answered("", "Call failed: ALREADY_ENABLED: " + rule.substr(rule.find('=') + 1) + "\n",
                      1);
    }
    return answered("");
  }
  if (path == object && rest[3] == bus && method == "reload" && typed.empty()) {
    runtimeRules = permanentRules;
    return answered("");
  }
  return unrecognised(args);
}

}  // namespace qel::testing
