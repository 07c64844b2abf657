#pragma once

// What a run left on the booted hosts and on this machine: the files a host changed, the processes
// of SSH login sessions on a host, and the ssh clients of a run still alive here.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/testbed.h"

namespace qel::e2e {

// What the host changed since it was booted from the image: every entry of the overlay's upper
// directory with its type, owner, mode and content, but for the records of logins and the package
// managers' logs and caches.
std::map<std::string, std::string> changes(const std::string& upper);

std::vector<std::string> differences(const std::map<std::string, std::string>& before,
                                     const std::map<std::string, std::string>& after);

// Processes on the host that belong to an SSH login session, as "pid command" lines.
std::string sessionProcesses(const Testbed& bed, const Host& host);

// Waits a few seconds for the session processes of a host to end: a remote command whose client
// has gone learns of it only when it next writes to the closed connection.
std::string sessionProcessesAfterGrace(const Testbed& bed, const Host& host);

// The main process of a systemd unit on the host, "0" while it runs none: a restart changes it.
std::string mainProcess(const Testbed& bed, const Host& host, const std::string& unit);

// Asks the condition again until it holds or the limit has passed, and gives its last answer.
bool eventually(const std::function<bool()>& condition, std::chrono::steady_clock::duration limit,
                std::chrono::steady_clock::duration interval = std::chrono::milliseconds(100));

// The command line of a process, empty when it has gone (reading /proc of a process that ends
// meanwhile fails, which the stream library would throw for).
std::string commandLineOf(const std::filesystem::path& process);

// Processes on this machine that the run started: every ssh client, and every wrapper standing in
// for it, gets the known hosts file of the test among its options, and sshpass gets the ssh
// wrapper.
std::string localProcessesOfRun(const Testbed& bed);

}  // namespace qel::e2e
