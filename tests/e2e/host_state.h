#pragma once

// What a run left on the booted hosts and on this machine: the files a host changed, the processes
// of SSH login sessions on a host, and the ssh clients of a run still alive here.

#include <filesystem>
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

// The command line of a process, empty when it has gone (reading /proc of a process that ends
// meanwhile fails, which the stream library would throw for).
std::string commandLineOf(const std::filesystem::path& process);

// Processes on this machine that the run started: every ssh client, and every wrapper standing in
// for it, gets the known hosts file of the test among its options, and sshpass gets the ssh
// wrapper.
std::string localProcessesOfRun(const Testbed& bed);

}  // namespace qel::e2e
