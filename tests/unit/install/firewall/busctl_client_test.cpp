/*
 * Checks how the firewall steps talk to firewalld through busctl, from single replies up to whole
 * runs. The lower tests feed recorded replies to the parsing functions, to chooseFirewallClient()
 * and to BusctlClient, using RecordedBusctl in place of a real command runner. The upper ones run
 * configureFirewall() against a FakeTarget that holds running and stored rules, once for each way
 * of reaching firewalld. They compare reports and rules between the clients, and between a dry run
 * and a real one.
 */
#include "install/firewall/busctl_client.h"

#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/firewall/busctl_reply.h"
#include "install/firewall/firewall.h"
#include "install/firewall/firewall_client_choice.h"
#include "support/error_matchers.h"
#include "support/install_context.h"
#include "trace/text_trace.h"

namespace qel::install {
namespace {

using qel::testing::FakeTarget;
using qel::testing::Succeeded;
using Verdict = FirewallAnswer::Verdict;

// The rule holds spaces but travels as one argument, which the test of the exact commands relies
// on.
const std::string kRule = "rule family=ipv4 forward-port port=443 protocol=tcp to-port=8181";
// The port and protocol are one text here, while the D-Bus call takes them apart into "8181" and
// "tcp".
const FirewallRule kPort = {
    .kind = FirewallRule::Kind::kPort, .zone = "public", .text = "8181/tcp"};
const FirewallRule kForward = {
    .kind = FirewallRule::Kind::kRichRule, .zone = "public", .text = kRule};

// Takes the choice of client out of the probe's hands, whether busctl is present or not.
config::Vars forcingFirewallCmd() {
  return config::Vars(ValueMap{{"qeli_firewall_client", "firewall-cmd"}});
}

// An outcome of a command that did run, whatever its exit code. The error stays empty, since it is
// kept for a runner that could not run the command at all.
exec::Outcome replied(std::string out, std::string err = "", int code = 0) {
  return {exec::Result{std::move(out), std::move(err), code}, {}};
}

// busctl's lines as firewalld 1.3 and systemd 252 give them, and the older forms.
TEST(BusctlReplyTest, ReadsExactlyOneValueOfEitherForm) {
  // The type is the D-Bus letter the caller expects: b for a boolean, s for a string, o for an
  // object path. In JSON a method's reply wraps its value in an array and a property does not, so
  // methodReply decides which shape is accepted.
  struct Case {
    std::string output;
    BusctlForm form;
    char type;
    bool methodReply;
    std::optional<std::string> value;
  };
  const BusctlForm json = BusctlForm::kJson;
  const BusctlForm plain = BusctlForm::kPlain;
  const std::string zone = "/org/fedoraproject/FirewallD1/config/zone/6";
  // The refused replies each break one demand: the form asked for, the expected type, an array for
  // a method and none for a property, exactly one value and no further key. The plain form must
  // also end in a newline, spell a boolean as true or false, and quote a string that has no
  // escapes in it.
  const Case cases[] = {
      {"{\"type\":\"b\",\"data\":[true]}\n", json, 'b', true, "true"},
      {"{\"type\":\"b\",\"data\":[false]}\n", json, 'b', true, "false"},
      {"{\"type\":\"s\",\"data\":\"RUNNING\"}\n", json, 's', false, "RUNNING"},
      {"{\"type\":\"o\",\"data\":[\"" + zone + "\"]}\n", json, 'o', true, zone},
      {"b true\n", plain, 'b', true, "true"},
      {"b false\n", plain, 'b', true, "false"},
      {"s \"RUNNING\"\n", plain, 's', false, "RUNNING"},
      {"o \"" + zone + "\"\n", plain, 'o', true, zone},
      // Anything else is no such reply.
      {"{\"type\":\"s\",\"data\":[\"true\"]}\n", json, 'b', true, std::nullopt},
      {"{\"type\":\"b\",\"data\":[true,false]}\n", json, 'b', true, std::nullopt},
      {"{\"type\":\"b\",\"data\":true}\n", json, 'b', true, std::nullopt},
      {"{\"type\":\"s\",\"data\":[\"RUNNING\"]}\n", json, 's', false, std::nullopt},
      {"{\"type\":\"b\",\"data\":[true],\"more\":1}\n", json, 'b', true, std::nullopt},
      {"b true\n", json, 'b', true, std::nullopt},
      {"", json, 'b', true, std::nullopt},
      {"{\"type\":\"b\",\"data\":[true]}\n", plain, 'b', true, std::nullopt},
      {"b yes\n", plain, 'b', true, std::nullopt},
      {"b true", plain, 'b', true, std::nullopt},
      {"b true\nb false\n", plain, 'b', true, std::nullopt},
      {"s RUNNING\n", plain, 's', false, std::nullopt},
      {"s \"RUN\\\"NING\"\n", plain, 's', false, std::nullopt},
      {"", plain, 'b', true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(busctlReplyValue(c.output, c.form, c.type, c.methodReply), c.value) << c.output;
  }
}

TEST(BusctlReplyTest, ReadsFailuresInTheSendersWords) {
  // busctl puts this in front of a failure to read the property, and "Call failed: " in front of a
  // failed method call.
  const std::string state =
      "Failed to get property state on interface org.fedoraproject.FirewallD1: ";
  // The two flags keep apart a firewalld that lacks the method, property or interface and one that
  // already has the rule. A name missing from the bus sets neither, as firewalld may simply not
  // have started.
  struct Case {
    exec::Result result;
    std::string failure;
    bool interfaceAbsent;
    bool alreadyEnabled;
  };
  // The failure is standard error without busctl's prefix and the final newline, so "Call failed:
  // INVALID_ZONE: nosuch" becomes "INVALID_ZONE: nosuch". Text without a known prefix is no answer
  // from the bus and gets the exit code in front. The code ALREADY_ENABLED counts only as a whole
  // word, which is why ALREADY_ENABLEDX does not.
  const Case cases[] = {
      {{"", "Call failed: INVALID_ZONE: nosuch\n", 1}, "INVALID_ZONE: nosuch", false, false},
      {{"", "Call failed: ALREADY_ENABLED: 8181:tcp\n", 1},
       "ALREADY_ENABLED: 8181:tcp",
       false,
       true},
      // Older firewalld: other words after the code, or none.
      {{"", "Call failed: ALREADY_ENABLED: '8181:tcp' already in 'public'\n", 1},
       "ALREADY_ENABLED: '8181:tcp' already in 'public'",
       false,
       true},
      {{"", "Call failed: ALREADY_ENABLED\n", 1}, "ALREADY_ENABLED", false, true},
      {{"", "Call failed: ALREADY_ENABLEDX\n", 1}, "ALREADY_ENABLEDX", false, false},
      {{"", "Call failed: NOT_ENABLED: 8181:tcp\n", 1}, "NOT_ENABLED: 8181:tcp", false, false},
      {{"",
        state + "The name org.fedoraproject.FirewallD1 was not provided by any .service files\n",
        1},
       "The name org.fedoraproject.FirewallD1 was not provided by any .service files",
       false,
       false},
      {{"", "Call failed: Name \"org.fedoraproject.FirewallD1\" does not exist\n", 1},
       "Name \"org.fedoraproject.FirewallD1\" does not exist",
       false,
       false},
      // firewalld without the property, method or interface asked for.
      {{"", state + "org.freedesktop.DBus.Error.InvalidArgs: Property 'state' does not exist\n", 1},
       "org.freedesktop.DBus.Error.InvalidArgs: Property 'state' does not exist",
       true,
       false},
      {{"",
        "Call failed: Traceback (most recent call last):\n  File \"service.py\"\n"
        "dbus.exceptions.UnknownMethodException: org.freedesktop.DBus.Error.UnknownMethod: "
        "Unknown method: queryPort\n",
        1},
       "Traceback (most recent call last):\n  File \"service.py\"\n"
       "dbus.exceptions.UnknownMethodException: org.freedesktop.DBus.Error.UnknownMethod: "
       "Unknown method: queryPort",
       true,
       false},
      {{"",
        "Call failed: org.freedesktop.DBus.Error.UnknownInterface: Interface 'x' does not "
        "exist\n",
        1},
       "org.freedesktop.DBus.Error.UnknownInterface: Interface 'x' does not exist",
       true,
       false},
      // Not a reply: read as any failed command.
      {{"", "", 124}, "exit code 124", false, false},
      {{"", "Failed to connect to bus: No such file or directory\n", 1},
       "exit code 1: Failed to connect to bus: No such file or directory",
       false,
       false},
  };
  for (const Case& c : cases) {
    // Both tests below take this shortened text, not the raw result.
    const std::string failure = busctlFailure(c.result);
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(dbusInterfaceAbsent(failure), c.interfaceAbsent) << failure;
    EXPECT_EQ(alreadyEnabled(failure), c.alreadyEnabled) << failure;
  }
  // A refused option tells that busctl is there but too old for JSON, which is the sign to try the
  // plain form.
  EXPECT_TRUE(busctlRefusedOption({"", "busctl: unrecognized option '--json=short'\n", 1}));
  EXPECT_FALSE(busctlRefusedOption({"", "Call failed: INVALID_ZONE: x\n", 1}));
}

// Answers each busctl command by its method (or "state" for the property) with recorded replies,
// in turn; records the commands.
struct RecordedBusctl {
  // A key that is asked more often than it has replies goes on getting the last one.
  std::map<std::string, std::vector<exec::Outcome>> replies;
  // Each command starts with its time limit in seconds, so one comparison covers the limit and the
  // arguments.
  std::vector<std::vector<std::string>> commands;
  // Runs in step with commands: entry i tells whether command i was marked as a query, which a dry
  // run carries out, or as a change.
  std::vector<bool> queries;

  // The returned function keeps a pointer to this object, so the object must stay in place and
  // outlive every client built on the runner.
  FirewallCommandRunner runner() {
    return [this](int seconds, const std::vector<std::string>& args, bool query) {
      commands.push_back(firewallArgs(seconds, args));
      queries.push_back(query);
      const std::string& key = args[methodIndex(args)];
      // An unknown key creates an empty queue here. The made-up failure that follows names the
      // key, so a command the test did not expect shows up in the compared text.
      std::vector<exec::Outcome>& queue = replies[key];
      if (queue.empty()) return replied("", "no reply recorded for " + key, 99);
      exec::Outcome next = queue.front();
      if (queue.size() > 1) queue.erase(queue.begin());
      return next;
    };
  }

  // Takes its own copy of the arguments because it puts the seconds in front of them.
  static std::vector<std::string> firewallArgs(int seconds, std::vector<std::string> args) {
    args.insert(args.begin(), std::to_string(seconds));
    return args;
  }
  // The method, after "call", the bus name, the path and the interface; or the property, last.
  static std::size_t methodIndex(const std::vector<std::string>& args) {
    // In busctl --auto-start=no call NAME PATH INTERFACE queryPort the word call has index 2 and
    // the method index 6. With --json=short both move up by one, which is why the position is
    // counted from call. A property read has no call in it, and its last argument is the property.
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "call") return i + 4;
    }
    return args.size() - 1;
  }
};

TEST(FirewallClientChoiceTest, ChoosesOnceAndSaysWhy) {
  const std::string json = "busctl --json=short";
  // The command runs under timeout, which itself reports a missing program, with exit code 127.
  const std::string missing =
      "timeout: failed to run command 'busctl': No such file or directory\n";
  const std::string refused = "busctl: unrecognized option '--json=short'\n";
  // The probes are the replies to the successive reads of the state property, and commands is how
  // many of those reads the choice may take.
  struct Case {
    std::string name;
    std::vector<exec::Outcome> probes;
    std::string client;
    std::string reason;
    std::size_t commands;
  };
  // Only a refused JSON option leads to a second probe, now in the plain form; if that is refused
  // too, firewall-cmd is left. A firewalld that is not on the bus yet still gets busctl, because
  // it may appear later. One that answers without a state property does not, because the interface
  // itself is missing.
  const Case cases[] = {
      {"answers",
       {replied("{\"type\":\"s\",\"data\":\"RUNNING\"}\n")},
       json,
       "firewalld answers on D-Bus",
       1},
      {"not started yet",
       {replied("",
                "Failed to get property state on interface org.fedoraproject.FirewallD1: The "
                "name org.fedoraproject.FirewallD1 was not provided by any .service files\n",
                1)},
       json,
       "firewalld is not on D-Bus yet: The name org.fedoraproject.FirewallD1 was not provided by "
       "any .service files",
       1},
      {"no JSON form",
       {replied("", refused, 1), replied("s \"RUNNING\"\n")},
       "busctl",
       "firewalld answers on D-Bus",
       2},
      {"no busctl",
       {replied("", missing, 127)},
       "firewall-cmd",
       "busctl is missing: exit code 127: " + missing.substr(0, missing.size() - 1),
       1},
      {"too old",
       {replied("", refused, 1), replied("", refused, 1)},
       "firewall-cmd",
       "busctl is too old: exit code 1: busctl: unrecognized option '--json=short'",
       2},
      {"no state property",
       {replied("",
                "Failed to get property state on interface org.fedoraproject.FirewallD1: "
                "org.freedesktop.DBus.Error.InvalidArgs: Property 'state' does not exist\n",
                1)},
       "firewall-cmd",
       "firewalld's D-Bus interface is absent: org.freedesktop.DBus.Error.InvalidArgs: Property "
       "'state' does not exist",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedBusctl bus;
    bus.replies["state"] = c.probes;
    Expected<FirewallClientChoice> choice = chooseFirewallClient({}, bus.runner());
    ASSERT_THAT(choice, Succeeded());
    EXPECT_EQ(choice->name, c.client);
    EXPECT_EQ(choice->reason, c.reason);
    EXPECT_EQ(bus.commands.size(), c.commands);
    // With --auto-start=no the probe cannot start firewalld merely by asking for it. The first
    // probe asks for JSON in every case, so it is the same command throughout.
    EXPECT_EQ(
        bus.commands[0],
        (std::vector<std::string>{"10", "busctl", "--auto-start=no", "--json=short", "get-property",
                                  "org.fedoraproject.FirewallD1", "/org/fedoraproject/FirewallD1",
                                  "org.fedoraproject.FirewallD1", "state"}));
    // Each probe counts as a query, so a dry run really sends it and makes the same choice as a
    // real run.
    EXPECT_EQ(bus.queries, std::vector<bool>(c.commands, true));
    // busctl's client takes the probe's answer for its first readiness test.
    if (c.client != "firewall-cmd") {
      (void)choice->client->state();
      EXPECT_EQ(bus.commands.size(), c.commands);
    }
  }

  // No replies are recorded, since a forced client has to be chosen without a single command.
  RecordedBusctl forced;
  Expected<FirewallClientChoice> choice =
      chooseFirewallClient(forcingFirewallCmd(), forced.runner());
  ASSERT_THAT(choice, Succeeded());
  EXPECT_EQ(choice->name, "firewall-cmd");
  EXPECT_EQ(choice->reason, "qeli_firewall_client is firewall-cmd");
  EXPECT_TRUE(forced.commands.empty());

  const Error cannotRun("connection lost");
  // A runner that cannot run anything says nothing about busctl. The choice must pass the error
  // on, rather than take it for a missing busctl and fall back to firewall-cmd.
  FirewallCommandRunner broken = [&](int, const std::vector<std::string>&, bool) {
    return exec::Outcome{{}, cannotRun};
  };
  Expected<FirewallClientChoice> failed = chooseFirewallClient({}, broken);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(cannotRun));
}

TEST(FirewallClientChoiceTest, RefusesAClientItCannotChoose) {
  // An unset variable leaves the choice to the probe and is accepted, just as firewall-cmd is.
  // Even busctl, which the probe could choose, is refused as a forced value, with the target and
  // the value named.
  EXPECT_THAT(refuseFirewallClient({}, "backup1"), Succeeded());
  EXPECT_THAT(refuseFirewallClient(forcingFirewallCmd(), "b"), Succeeded());
  EXPECT_EQ(
      refuseFirewallClient(config::Vars(ValueMap{{"qeli_firewall_client", "busctl"}}), "backup1")
          .message(),
      "qeli_firewall_client of target backup1 is \"busctl\": firewall-cmd is the one client it can "
      "choose");
}

// Each operation's recorded replies, in both forms where the form matters, and the answer read.
TEST(BusctlClientTest, ReadsRecordedRepliesAsFirewallCmdWould) {
  // Stored rules belong to an object of their own for each zone. Its path comes from getZoneByName
  // and differs between hosts, so the client has to ask for it first.
  const std::string zone = "/org/fedoraproject/FirewallD1/config/zone/6";
  const exec::Outcome zoneJson = replied("{\"type\":\"o\",\"data\":[\"" + zone + "\"]}\n");
  const exec::Outcome zonePlain = replied("o \"" + zone + "\"\n");
  const exec::Outcome invalidZone = replied("", "Call failed: INVALID_ZONE: public\n", 1);
  using Operation = FirewallAnswer (*)(FirewallClient&);
  // The lambdas capture nothing and so convert to plain function pointers, which lets each row of
  // the table name its operation.
  const Operation state = [](FirewallClient& c) { return c.state(); };
  const Operation port = [](FirewallClient& c) { return c.queryRuntime(kPort); };
  const Operation storedForward = [](FirewallClient& c) { return c.queryPermanent(kForward); };
  const Operation addPort = [](FirewallClient& c) { return c.addPermanent(kPort); };
  const Operation reload = [](FirewallClient& c) { return c.reload(); };
  struct Case {
    std::string name;
    Operation operation;
    BusctlForm form;
    // Holds only the replies the case should need. A client that went on after getZoneByName had
    // failed would get "no reply recorded for addPort" and miss the expected failure text.
    std::map<std::string, std::vector<exec::Outcome>> replies;
    Verdict verdict;
    std::string failure;
  };
  const BusctlForm json = BusctlForm::kJson;
  const BusctlForm plain = BusctlForm::kPlain;
  // No and failed are different answers. A firewalld that is starting, has failed or is gone from
  // the bus answers the state question with no, while an unreadable reply is a failure. For a
  // change, empty output means done, ALREADY_ENABLED means done as well because the rule is there,
  // and any other text is unexpected.
  const Case cases[] = {
      {"running",
       state,
       json,
       {{"state", {replied("{\"type\":\"s\",\"data\":\"RUNNING\"}\n")}}},
       Verdict::kYes,
       ""},
      {"starting",
       state,
       plain,
       {{"state", {replied("s \"INIT\"\n")}}},
       Verdict::kNo,
       "not running"},
      {"failed",
       state,
       json,
       {{"state", {replied("{\"type\":\"s\",\"data\":\"FAILED\"}\n")}}},
       Verdict::kNo,
       "failed"},
      {"stopped",
       state,
       json,
       {{"state", {replied("", "Failed to get property state on interface x: Name gone\n", 1)}}},
       Verdict::kNo,
       "Name gone"},
      {"unreadable state",
       state,
       json,
       {{"state", {replied("s \"RUNNING\"\n")}}},
       Verdict::kFailed,
       "unexpected answer from busctl: s \"RUNNING\""},
      {"port open",
       port,
       json,
       {{"queryPort", {replied("{\"type\":\"b\",\"data\":[true]}\n")}}},
       Verdict::kYes,
       ""},
      {"port closed", port, plain, {{"queryPort", {replied("b false\n")}}}, Verdict::kNo, ""},
      {"zone missing",
       port,
       json,
       {{"queryPort", {invalidZone}}},
       Verdict::kFailed,
       "INVALID_ZONE: public"},
      {"time limit",
       port,
       json,
       {{"queryPort", {replied("", "", 124)}}},
       Verdict::kFailed,
       "exit code 124"},
      {"stored",
       storedForward,
       plain,
       {{"getZoneByName", {zonePlain}}, {"queryRichRule", {replied("b true\n")}}},
       Verdict::kYes,
       ""},
      {"stored zone missing",
       storedForward,
       json,
       {{"getZoneByName", {invalidZone}}},
       Verdict::kFailed,
       "INVALID_ZONE: public"},
      {"added",
       addPort,
       json,
       {{"getZoneByName", {zoneJson}}, {"addPort", {replied("")}}},
       Verdict::kYes,
       ""},
      {"stored already",
       addPort,
       json,
       {{"getZoneByName", {zoneJson}},
        {"addPort", {replied("", "Call failed: ALREADY_ENABLED: 8181:tcp\n", 1)}}},
       Verdict::kYes,
       ""},
      {"stored already, older firewalld",
       addPort,
       plain,
       {{"getZoneByName", {zonePlain}},
        {"addPort",
         {replied("", "Call failed: ALREADY_ENABLED: '8181:tcp' already in 'public'\n", 1)}}},
       Verdict::kYes,
       ""},
      {"refused",
       addPort,
       json,
       {{"getZoneByName", {zoneJson}},
        {"addPort", {replied("", "Call failed: INVALID_PORT: 8181\n", 1)}}},
       Verdict::kFailed,
       "INVALID_PORT: 8181"},
      {"add, zone missing",
       addPort,
       json,
       {{"getZoneByName", {invalidZone}}},
       Verdict::kFailed,
       "INVALID_ZONE: public"},
      // The client tells what it could not ask; a dry run's steps do the foreseeing.
      {"add before firewalld runs",
       addPort,
       json,
       {{"getZoneByName", {replied("", "Call failed: Name \"x\" does not exist\n", 1)}}},
       Verdict::kFailed,
       "Name \"x\" does not exist"},
      {"reloaded", reload, json, {{"reload", {replied("")}}}, Verdict::kYes, ""},
      {"reload described in a dry run",
       reload,
       json,
       {{"reload", {exec::Outcome{exec::Result{.described = true}, {}}}}},
       Verdict::kYes,
       ""},
      {"reload with an answer",
       reload,
       json,
       {{"reload", {replied("s \"done\"\n")}}},
       Verdict::kFailed,
       "unexpected answer from busctl: s \"done\""},
      {"reload refused",
       reload,
       plain,
       {{"reload", {replied("", "Call failed: COMMAND_FAILED: nft\n", 1)}}},
       Verdict::kFailed,
       "COMMAND_FAILED: nft"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedBusctl bus;
    bus.replies = c.replies;
    BusctlClient client(bus.runner(), c.form);
    FirewallAnswer answer = c.operation(client);
    // The error is reserved for a command that could not be run. A refusal by firewalld or a time
    // limit goes into verdict and failure instead.
    EXPECT_THAT(answer.error, Succeeded());
    EXPECT_EQ(answer.verdict, c.verdict);
    EXPECT_EQ(answer.failure, c.failure);
    // Index 0 holds the seconds, so busctl's own arguments start at 1.
    for (const std::vector<std::string>& command : bus.commands) {
      EXPECT_EQ(command[1], "busctl");
      EXPECT_EQ(command[2], "--auto-start=no");
      // Comparing two truth values checks both ways: the JSON form must carry the option and the
      // plain form must not.
      EXPECT_EQ(command[3] == "--json=short", c.form == json);
    }
  }
}

TEST(BusctlClientTest, AsksAndChangesWithTheseCommands) {
  RecordedBusctl bus;
  const std::string zone = "/org/fedoraproject/FirewallD1/config/zone/6";
  bus.replies["getZoneByName"] = {replied("o \"" + zone + "\"\n")};
  bus.replies["addRichRule"] = {replied("")};
  bus.replies["queryPort"] = {replied("b true\n")};
  BusctlClient client(bus.runner(), BusctlForm::kPlain);
  // The runtime query is a single call. The permanent addition takes two, first the zone's path
  // and then the change on that path, so three commands are expected in this order.
  EXPECT_TRUE(client.queryRuntime(kPort).yes());
  EXPECT_TRUE(client.addPermanent(kForward).yes());
  const std::string firewalld = "org.fedoraproject.FirewallD1";
  // The letters before the values are their D-Bus types: sss for zone, port and protocol, a single
  // s for the rule. The stored rule goes to the path that getZoneByName returned, the running one
  // to firewalld's main path with the zone as an argument. These commands get 30 seconds, the
  // probe of the choice only 10.
  EXPECT_EQ(bus.commands, (std::vector<std::vector<std::string>>{
                              {"30", "busctl", "--auto-start=no", "call", firewalld,
                               "/org/fedoraproject/FirewallD1", firewalld + ".zone", "queryPort",
                               "sss", "public", "8181", "tcp"},
                              {"30", "busctl", "--auto-start=no", "call", firewalld,
                               "/org/fedoraproject/FirewallD1/config", firewalld + ".config",
                               "getZoneByName", "s", "public"},
                              {"30", "busctl", "--auto-start=no", "call", firewalld, zone,
                               firewalld + ".config.zone", "addRichRule", "s", kRule},
                          }));
  // Only the change itself is one that a dry run describes.
  EXPECT_EQ(bus.queries, (std::vector<bool>{true, true, false}));
}

// A host's firewalld for the firewall steps: its running and stored rules, and whether it runs.
struct FirewallSituation {
  std::string name;
  std::set<std::string> runtime;
  std::set<std::string> permanent;
  // True unless a situation says otherwise, so only the stopped one has to set it.
  bool running = true;
};

std::vector<FirewallSituation> firewallSituations() {
  // The target keeps its rules as texts of this form, with the kind of rule in front.
  const std::string port = "port=8181/tcp";
  const std::string forward = "rich-rule=" + kRule;
  // The rules are missing from the running set, the stored set, both or neither, and in one
  // situation only the forward is missing from both. A stopped firewalld has no rules in either
  // set.
  return {
      {"absent", {}, {}},
      {"runtime only", {port, forward}, {}},
      {"permanent only", {}, {port, forward}},
      {"both", {port, forward}, {port, forward}},
      {"port only", {port}, {port}},
      {"stopped", {}, {}, false},
  };
}

// How the steps reach firewalld, and what the trace says of the choice.
struct FirewallClientCase {
  std::string name;
  config::Vars vars;
  bool hasBusctl;
  // A part of the trace that must be present, not the whole of it.
  std::string traced;
};

std::vector<FirewallClientCase> firewallClients() {
  // The forced case has busctl on the host, so it shows that the variable wins over a client that
  // would work.
  return {
      {"busctl", {}, true, "client: busctl --json=short"},
      {"forced", forcingFirewallCmd(), true, "reason: qeli_firewall_client is firewall-cmd"},
      {"no busctl", {}, false, "reason: busctl is missing"},
  };
}

// Gives target firewalld in the situation, reached as the client says, and runs the firewall
// steps on it; the report goes to out and the trace to trace.
Error configureFirewallOn(FakeTarget& target, const FirewallSituation& situation,
                          const FirewallClientCase& client, bool dryRun, std::ostream& out,
                          std::ostream& trace) {
  // firewalld is installed in every situation; being stopped only means that its unit is not
  // active.
  target.packages.insert("firewalld");
  if (situation.running) target.activeUnits.insert("firewalld");
  target.runtimeRules = situation.runtime;
  target.permanentRules = situation.permanent;
  target.hasBusctl = client.hasBusctl;
  Context ctx = qel::testing::fakeContext(target, config::ComponentName::kServer, client.vars, out,
                                          dryRun, std::make_shared<trace::TextTrace>(&trace));
  // The two tests below make 36 runs each, so a pause of normal length would add up.
  ctx.firewallPause = std::chrono::milliseconds(1);
  return configureFirewall(ctx);
}

// The firewall steps on a host whose firewalld both clients ask: the same report and the same
// running and stored rules, whichever client the host gets; the trace names the client and why.
TEST(FirewallClientsTest, EitherClientGivesTheSameStepsAndRules) {
  for (const FirewallSituation& situation : firewallSituations()) {
    for (bool dryRun : {false, true}) {
      // Empty until the first client has run. That client's report and rules are then the measure
      // for the other two.
      std::optional<std::string> firstReport;
      std::set<std::string> firstRuntime;
      std::set<std::string> firstPermanent;
      for (const FirewallClientCase& client : firewallClients()) {
        SCOPED_TRACE(situation.name + (dryRun ? ", dry run, " : ", ") + client.name);
        // Every client gets a new target, because a real run changes the rules and the next client
        // would find them already there.
        FakeTarget target(FakeTarget::debian12());
        std::ostringstream out;
        std::ostringstream trace;
        // Only one combination may fail: a real run on the stopped firewalld.
        Error error = configureFirewallOn(target, situation, client, dryRun, out, trace);
        // A dry run tests a stopped firewalld once and describes what it would add.
        EXPECT_EQ(error.message().empty(), situation.running || dryRun) << error.message();
        EXPECT_NE(trace.str().find(client.traced), std::string::npos) << trace.str();
        if (!firstReport) {
          firstReport = out.str();
          firstRuntime = target.runtimeRules;
          firstPermanent = target.permanentRules;
          continue;
        }
        EXPECT_EQ(out.str(), *firstReport);
        EXPECT_EQ(target.runtimeRules, firstRuntime);
        EXPECT_EQ(target.permanentRules, firstPermanent);
        // A dry run must leave the rules as the situation gave them. The first client skips this
        // check, but its rules were just found equal to these, so it is covered too.
        if (dryRun) {
          EXPECT_EQ(target.runtimeRules, situation.runtime);
          EXPECT_EQ(target.permanentRules, situation.permanent);
        }
      }
    }
  }
}

// What a dry run foresees is what the real run does on the same rules with firewalld running: a
// stopped firewalld is one that the steps before would start. busctl's client cannot ask a stopped
// firewalld for its stored zone and says so; the steps foresee the addition all the same.
TEST(FirewallClientsTest, DryRunReportsWhatTheRealRunDoesOnARunningFirewalld) {
  for (const FirewallSituation& situation : firewallSituations()) {
    for (const FirewallClientCase& client : firewallClients()) {
      SCOPED_TRACE(situation.name + ", " + client.name);
      // The real run always gets a running firewalld. For the stopped situation that means no
      // rules and an active unit, the same start as the absent one.
      FirewallSituation running = situation;
      running.running = true;
      FakeTarget real(FakeTarget::debian12());
      std::ostringstream realReport;
      std::ostringstream realTrace;
      ASSERT_THAT(configureFirewallOn(real, running, client, false, realReport, realTrace),
                  Succeeded());
      // The dry run gets a target of its own with the situation unaltered, stopped or not, so it
      // cannot see the rules that the real run has added.
      FakeTarget dry(FakeTarget::debian12());
      std::ostringstream dryReport;
      std::ostringstream dryTrace;
      ASSERT_THAT(configureFirewallOn(dry, situation, client, true, dryReport, dryTrace),
                  Succeeded());
      // The whole texts must match, so the dry run has to foresee for each step whether it will
      // say updated or unchanged.
      EXPECT_EQ(dryReport.str(), realReport.str());
    }
  }
}

}  // namespace
}  // namespace qel::install
