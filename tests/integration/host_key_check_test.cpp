// The host-key check before a run, against real sshd servers on 127.0.0.1 and the real ssh client,
// ssh-keyscan and ssh-keygen: the table, what it adds and how, and the question at a terminal.

#include "run/host_keys/host_key_check.h"

#include <atomic>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "exec/local_executor.h"
#include "support/error_matchers.h"
#include "support/host_key_servers.h"
#include "support/program_run.h"
#include "support/run_files.h"
#include "support/temp_dir.h"
#include "util/strings.h"

namespace qel::run {
namespace {

using qel::testing::FailedWith;
using qel::testing::ProgramRun;
using qel::testing::runProgram;
using qel::testing::Succeeded;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

// Checks host keys end to end: a fixture starts four local servers and keeps a known-hosts file in
// a temporary directory, and its helpers build targets that use that file alone. The first tests
// call checkHostKeys through check(), which captures the table, and compare the result with the
// table's rows and with what ssh-keygen finds in the file. One of them lets ssh clients write to
// the file at the same time. The last two run the installer program itself on a deployment file,
// once under expect and once without a terminal.
const std::string kProgram = QEL_BINARY_DIR "/qel-installer";
constexpr const char* kEd25519 = "ssh-ed25519";
constexpr const char* kEcdsa = "ecdsa-sha2-nistp256";

// A table row of a scanned key: its address, fingerprint and state.
struct Row {
  std::string address;
  std::string fingerprint;
  std::string state;
};

// The rows of the table by target and key type ("-" for a target that was not scanned).
std::map<std::pair<std::string, std::string>, Row> rowsOf(const std::string& table) {
  std::map<std::pair<std::string, std::string>, Row> rows;
  std::vector<std::string> lines = split(table, '\n');
  // Starts at 1 to pass over the heading line.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::istringstream words(lines[i]);
    std::string target, address, type, fingerprint, state;
    // The first four words are columns and the rest of the line is the state, so a state of
    // several words such as "not found" would stay whole. A line with fewer columns, like the
    // empty piece after the last newline, leaves the state empty and adds no row.
    words >> target >> address >> type >> fingerprint;
    std::getline(words >> std::ws, state);
    if (!state.empty()) rows[{target, type}] = {address, fingerprint, state};
  }
  return rows;
}

// The lines of a file that ssh-keygen -F finds under name.
std::vector<std::string> entriesOf(const std::string& name, const std::string& file) {
  // A hashed entry does not show its name, so a text search would miss it; ssh-keygen hashes the
  // name it is given and compares. When nothing is found the result is an empty list, as the exit
  // status is not looked at.
  exec::Outcome found =
      exec::LocalExecutor().run({}, exec::cmd("ssh-keygen", "-F", name, "-f", file));
  std::vector<std::string> entries;
  for (const std::string& line : split(found.result.standardOutput, '\n')) {
    // ssh-keygen -F puts a "#" line before the entries it finds, which is not part of the file.
    if (!line.empty() && !line.starts_with('#')) entries.push_back(line);
  }
  return entries;
}

class HostKeyCheckTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
  // servers.
  void SetUp() override { ASSERT_TRUE(servers_.ready()); }

  // The client options of a target whose keys are looked up in and added to knownHosts_ alone.
  std::string options(bool hashed = false) const {
    // "-F none" keeps the ssh configuration of whoever runs the tests out of it, which could
    // otherwise set an alias or another file.
    return fmt::format(
        "-F none -o UserKnownHostsFile={} -o GlobalKnownHostsFile=/dev/null -o HashKnownHosts={}",
        knownHosts_, hashed ? "yes" : "no");
  }

  // The arguments in more come before the fixed ones, and ssh keeps the first value it gets for an
  // -o option, so more wins where they clash. With "-p 1" the target asks for port 1 although
  // .port names a real server.
  HostKeyTarget direct(const std::string& name, std::size_t server, bool hashed = false,
                       const std::string& more = {}) const {
    return {.name = name,
            .ssh = {.host = "127.0.0.1",
                    .port = servers_.port(server),
                    .commonArgs = more + " " + options(hashed)}};
  }

  // A target known to the client by an alias of an ssh_config file, which gives its address, port,
  // HostKeyAlias and known-hosts file.
  HostKeyTarget aliased(const std::string& name, std::size_t server) const {
    // The target's name is part of the file name, so two aliases in one test keep separate
    // configurations. For web3 the keys are filed under web3-key, with neither address nor port.
    std::string config = dir_.write(
        "ssh_config_" + name,
        fmt::format("Host {0}\n  HostName 127.0.0.1\n  Port {1}\n  HostKeyAlias {0}-key\n"
                    "  UserKnownHostsFile {2}\n  GlobalKnownHostsFile /dev/null\n"
                    "  HashKnownHosts no\n",
                    name, servers_.port(server), knownHosts_));
    return {.name = name, .ssh = {.host = name, .commonArgs = "-F " + config}};
  }

  // Name and key are chosen apart, so a test can put one server's key under another server's name
  // to make a changed key.
  std::string line(const std::string& name, std::size_t server, const std::string& type) const {
    return name + " " + servers_.publicKey(server, type) + "\n";
  }

  std::string address(std::size_t server) const { return "127.0.0.1:" + servers_.port(server); }
  // The form known_hosts uses for a port other than 22, with the address in brackets; the table
  // shows address() instead.
  std::string knownName(std::size_t server) const { return "[127.0.0.1]:" + servers_.port(server); }

  // The table is kept beside the result because a refused check prints one too.
  struct Checked {
    Expected<std::string> added;
    std::string table;
  };

  // The options are a copy, so pointing them at the local stream does not reach the caller's.
  Checked check(const std::vector<HostKeyTarget>& targets, HostKeyOptions options) const {
    std::ostringstream table;
    options.table = &table;
    Expected<std::string> added = checkHostKeys({}, targets, options);
    return {std::move(added), table.str()};
  }

  testing::HostKeyServers servers_{4};
  testing::TempDir dir_;
  // Must stay declared after dir_, since members are initialised in the order of their declaration
  // and this one is built from dir_.
  std::string knownHosts_ = dir_ / "known_hosts";
};

TEST_F(HostKeyCheckTest, TableOfKnownNewAndChangedKeysAndAChangeRefusesWritingNothing) {
  // Server 2's key "regenerated": the file knows another ed25519 key under its name.
  const std::string known = line(knownName(0), 0, "ed25519") + line(knownName(0), 0, "ecdsa") +
                            line(knownName(2), 3, "ed25519");
  dir_.write("known_hosts", known);
  // One target for each outcome, with new keys beside the changed one: the unchanged file below
  // shows that a change on one target holds back the additions for the others too.
  Checked checked = check({direct("known", 0), direct("new", 1), direct("changed", 2),
                           aliased("web3", 3), direct("gone", 0, false, "-p 1")},
                          {.check = true});
  EXPECT_THAT(checked.added.error(), FailedWith(StartsWith("host key changed on changed:")));
  EXPECT_EQ(dir_.read("known_hosts"), known);

  auto rows = rowsOf(checked.table);
  auto expectRow = [&](const std::string& target, const char* type, std::size_t server,
                       const std::string& state) {
    auto row = rows.find({target, type});
    // Leaves only this lambda when the row is missing, before the iterator is used, so the
    // remaining rows are still checked.
    ASSERT_NE(row, rows.end()) << target << " " << type << " in\n" << checked.table;
    EXPECT_EQ(row->second.address, address(server)) << target;
    EXPECT_EQ(row->second.state, state) << target << " " << type;
    EXPECT_EQ(row->second.fingerprint,
              servers_.fingerprint(server, type == std::string(kEd25519) ? "ed25519" : "ecdsa"));
  };
  expectRow("known", kEd25519, 0, "known");
  expectRow("known", kEcdsa, 0, "known");
  expectRow("new", kEd25519, 1, "new");
  expectRow("new", kEcdsa, 1, "new");
  expectRow("changed", kEd25519, 2, "CHANGED");
  // The file has no ecdsa key under this name, so that type is new although the ed25519 key of the
  // same server has changed.
  expectRow("changed", kEcdsa, 2, "new");
  // The file does hold this very key, but under server 2's name; a key counts as known only under
  // the name that is looked up.
  expectRow("web3", kEd25519, 3, "new");  // the alias's own port, looked up as web3-key
  // A missing row would be inserted empty here and fail on its state.
  const Row& gone = rows[std::pair<std::string, std::string>("gone", "-")];
  EXPECT_EQ(gone.state, "unreachable");
  EXPECT_EQ(gone.address, "127.0.0.1:1");
  // Four scanned targets with two key types each, plus one row for the unreachable target: 4 * 2 +
  // 1 = 9.
  EXPECT_THAT(rows, SizeIs(9));
}

TEST_F(HostKeyCheckTest, AddedKeysAreHashedWhenTheClientHashesAndKnownToTheNextCheckAndToSsh) {
  // Both targets write to the same file, one hashing names and one not, so the choice has to be
  // made for each target. Two key types each give the 4 keys counted below.
  const std::vector<HostKeyTarget> targets{direct("hashed", 1, true), aliased("web3", 3)};
  Checked first = check(targets, {.acceptNew = true});
  ASSERT_THAT(first.added, Succeeded());
  EXPECT_EQ(*first.added, "added 4 new host keys to " + knownHosts_);

  std::vector<std::string> hashed = entriesOf(knownName(1), knownHosts_);
  ASSERT_THAT(hashed, SizeIs(2));
  // OpenSSH starts a hashed host name with this marker.
  for (const std::string& entry : hashed) EXPECT_THAT(entry, StartsWith("|1|"));
  EXPECT_THAT(entriesOf("web3-key", knownHosts_),
              ::testing::UnorderedElementsAre("web3-key " + servers_.publicKey(3, "ed25519"),
                                              "web3-key " + servers_.publicKey(3, "ecdsa")));
  EXPECT_THAT(dir_.read("known_hosts"), Not(HasSubstr("127.0.0.1")));

  // Neither acceptNew nor a question is given, so this succeeds only if no key is new any more,
  // and the message is then empty.
  Checked second = check(targets, {.check = true});
  ASSERT_THAT(second.added, Succeeded());
  EXPECT_EQ(*second.added, "");
  for (const auto& [key, row] : rowsOf(second.table)) EXPECT_EQ(row.state, "known") << key.first;

  // The client that refused them before now gets past the host key to the login, which the server
  // refuses to everyone.
  for (const HostKeyTarget& target : targets) {
    exec::SSHConfig ssh = target.ssh;
    ssh.user = "nobody";
    // With this setting ssh refuses a host whose key it does not find, so getting as far as the
    // login proves that it found the added one.
    ssh.extraArgs = "-o StrictHostKeyChecking=yes";
    exec::Outcome login = exec::SSHExecutor(ssh).run({}, exec::cmd("true"));
    // ssh exits with 255 for a refused login and for a failed host-key check alike; the error text
    // below tells the two apart.
    EXPECT_EQ(login.result.exitCode, 255);
    EXPECT_THAT(login.result.standardError,
                AllOf(HasSubstr("Permission denied"), Not(HasSubstr("verification failed"))))
        << target.name;
  }
}

TEST_F(HostKeyCheckTest, NewKeysWaitForTheOperatorsYes) {
  struct Case {
    const char* what;
    // Null stands for a run with nobody to ask, which is a different error from the answer no.
    std::function<bool(std::stop_token, const std::string&)> ask;
    std::string error;  // empty when the keys are added
  } cases[] = {
      {"nobody to ask", nullptr,
       "2 new host keys on new: confirm them at a terminal with -check-host-keys, or add them with "
       "-accept-new-host-keys"},
      {"no", [](std::stop_token, const std::string&) { return false; },
       "2 new host keys on new not added"},
      {"yes", [](std::stop_token, const std::string&) { return true; }, ""},
  };
  for (const Case& c : cases) {
    // Each case starts without the file, whatever the case before it added.
    std::remove(knownHosts_.c_str());
    std::vector<std::string> questions;
    // Notes the question and passes it on to the case's answer. A null ask has to stay null: a
    // wrapper around it would look like somebody to ask.
    auto ask = c.ask ? std::function([&](std::stop_token stop, const std::string& question) {
      questions.push_back(question);
      return c.ask(stop, question);
    })
                     : nullptr;
    Checked checked = check({direct("new", 1)}, {.check = true, .ask = ask});
    if (c.error.empty()) {
      EXPECT_THAT(checked.added, Succeeded()) << c.what;
      EXPECT_THAT(entriesOf(knownName(1), knownHosts_), SizeIs(2)) << c.what;
    } else {
      EXPECT_THAT(checked.added.error(), FailedWith(c.error)) << c.what;
      EXPECT_EQ(dir_.read("known_hosts"), "") << c.what;
    }
    if (c.ask) {
      // One question covers both keys; a question for each key would fail here.
      EXPECT_THAT(questions,
                  ::testing::ElementsAre("add 2 new host keys to " + knownHosts_ + "? [y/N] "))
          << c.what;
    }
  }
}

// ssh adds the keys it accepts to the same file while the check adds its own: no line is lost or
// torn.
TEST_F(HostKeyCheckTest, SshAddingKeysMeanwhileLosesNoLine) {
  // Each target gets an alias of its own, so four servers are enough for 120 new entries: t5, for
  // instance, goes to server 1 and is filed as check-5.
  constexpr std::size_t kTargets = 60;
  std::vector<HostKeyTarget> targets;
  for (std::size_t i = 0; i < kTargets; ++i) {
    targets.push_back(direct(fmt::format("t{}", i), i % servers_.size(), false,
                             fmt::format("-o HostKeyAlias=check-{}", i)));
  }
  std::atomic<bool> checking = true;
  std::atomic<std::size_t> connections = 0;
  auto connect = [&](std::size_t client) {
    // The "i == 0" makes each client connect at least once, even if the check is over before its
    // thread starts.
    for (std::size_t i = 0; checking || i == 0; ++i) {
      // A fresh alias for each connection, such as ssh-2-7, makes the key unknown every time, so
      // accept-new writes one more line. ssh adds the one key it negotiated, while the check adds
      // both types.
      exec::SSHConfig ssh{.host = "127.0.0.1",
                          .user = "nobody",
                          .port = servers_.port(client),
                          .commonArgs = fmt::format("-o HostKeyAlias=ssh-{}-{} ", client, i) +
                                        options() + " -o StrictHostKeyChecking=accept-new"};
      (void)exec::SSHExecutor(ssh).run({}, exec::cmd("true"));  // refused: only the key counts
      ++connections;
    }
  };
  std::vector<std::jthread> clients;
  for (std::size_t client = 0; client < servers_.size(); ++client)
    clients.emplace_back(connect, client);
  Checked checked = check(targets, {.acceptNew = true});
  // Has to come before clear(), which joins the threads: they loop for as long as this is true.
  // The assertions wait until after the join, because an early return with the flag still set
  // would hang in the threads' destructors, and because the connection count is final only then.
  checking = false;
  clients.clear();
  ASSERT_THAT(checked.added, Succeeded());
  ASSERT_EQ(*checked.added, fmt::format("added {} new host keys to {}", 2 * kTargets, knownHosts_))
      << checked.table;

  std::vector<std::string> lines = split(dir_.read("known_hosts"), '\n');
  // The piece after the last newline is empty; anything else means that the last line was cut
  // short.
  ASSERT_EQ(lines.back(), "");
  lines.pop_back();
  // With 7 connections, for example, the file must have 2 * 60 + 7 = 127 lines.
  EXPECT_EQ(lines.size(), 2 * kTargets + connections);
  std::map<std::string, int> keysByName;
  for (const std::string& entry : lines) {
    std::vector<std::string> words = split(entry, ' ');
    // Name, key type and key: a line torn or run into another one has a different number of words.
    ASSERT_EQ(words.size(), 3U) << entry;
    ++keysByName[words[0]];
  }
  for (std::size_t i = 0; i < kTargets; ++i) EXPECT_EQ(keysByName[fmt::format("check-{}", i)], 2);
}

// The program as an operator runs it: the question at a terminal (a pseudo-terminal that expect
// drives), and a changed key that refuses the run before any target starts.
class HostKeyProgramTest : public HostKeyCheckTest {
 protected:
  std::string deployment(std::size_t server) const {
    // The same client options as in the other tests go in through the target's variables, so the
    // program also looks up and adds keys in the temporary file alone.
    return dir_.write(
        "deployment.yml",
        fmt::format("targets:\n  node1:\n    vars:\n      qeli_host: 127.0.0.1\n"
                    "      qeli_port: {}\n      qeli_user: nobody\n"
                    "      qeli_ssh_common_args: \"{} -o ConnectTimeout=10\"\n"
                    "deployments:\n  - targets: [node1]\n    components:\n      - name: node\n"
                    "        vars:\n          server_fqdn: server.example.test\n",
                    servers_.port(server), options()));
  }

  // The program's run under expect, which answers the host-key question and exits with the
  // program's status; 101 when no question came.
  ProgramRun answered(const std::string& answer, const std::vector<std::string>& arguments) const {
    // The script takes the answer as its first argument and the command to start as the rest. The
    // "$" in the pattern makes it wait for the complete prompt before it types. "expect eof" lets
    // the program finish before wait is called, whose fourth element is the exit status.
    std::string script = dir_.write("answer.exp", R"(
set timeout 60
set answer [lindex $argv 0]
spawn -noecho {*}[lrange $argv 1 end]
expect {
  -re {add 2 new host keys to [^ ]+\? \[y/N\] $} { send "$answer\r" }
  timeout { exit 101 }
  eof { exit 101 }
}
expect eof
exit [lindex [wait] 3]
)");
    // The order matters: expect takes the first argument as its script, and the script sees the
    // answer at index 0 and the program from index 1 on.
    std::vector<std::string> all{script, answer, kProgram};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runProgram("expect", all);
  }
};

TEST_F(HostKeyProgramTest, TheQuestionAtATerminal) {
  const std::string file = deployment(1);
  ProgramRun no = answered("n", {"-dry-run", "-check-host-keys", "-deployment", file});
  EXPECT_EQ(no.status, 1) << no.out;
  // On the pseudo-terminal the program's output and error text arrive together, so its messages
  // are looked for in out.
  EXPECT_THAT(no.out, HasSubstr("qel-installer: 2 new host keys on node1 not added"));
  EXPECT_EQ(dir_.read("known_hosts"), "");

  // The refusal left the file empty, so the same two keys are still new and the question comes
  // again. The status is not checked, as the login fails afterwards.
  ProgramRun yes = answered("y", {"-dry-run", "-check-host-keys", "-deployment", file});
  EXPECT_THAT(yes.out, HasSubstr("added 2 new host keys to " + knownHosts_));
  EXPECT_THAT(entriesOf(knownName(1), knownHosts_), SizeIs(2));
  // The run goes on to the target, where the login is refused.
  EXPECT_THAT(yes.out, HasSubstr("Permission denied"));
}

TEST_F(HostKeyProgramTest, AChangedKeyRefusesTheRunWithEveryTargetNotStarted) {
  // Server 2's key under server 1's name makes the key that server 1 really offers count as
  // changed.
  dir_.write("known_hosts", line(knownName(1), 2, "ed25519"));
  const std::string events = dir_ / "events.jsonl";
  ProgramRun run =
      runProgram(kProgram, {"-check-host-keys", "-deployment", deployment(1), "-events", events});
  EXPECT_EQ(run.status, 1);
  // Without a terminal the streams are separate: the table and the refusal are on the error
  // stream, with the refusal as its last line, and the report is on the output stream.
  EXPECT_THAT(run.err, AllOf(HasSubstr("CHANGED"), EndsWith("\nqel-installer: host key changed on "
                                                            "node1: nothing was written; find out "
                                                            "why the host's key changed, then "
                                                            "remove the old key with ssh-keygen "
                                                            "-R\n")));
  std::vector<nlohmann::json> recorded = testing::checkedEvents(events);
  // Guards the back() below, which needs at least one event.
  ASSERT_THAT(recorded, Not(::testing::IsEmpty()));
  EXPECT_THAT(testing::eventsNamed(recorded, "target_started"), ::testing::IsEmpty());
  EXPECT_EQ(recorded.back()["targets"][0]["state"], "not started");
  EXPECT_THAT(run.out, HasSubstr("node1  not started"));
}

}  // namespace
}  // namespace qel::run
