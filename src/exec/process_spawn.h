#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qel::exec {

// How a program starts: its arguments (the first one the program, looked up on the installer's
// PATH unless it holds a "/"), its whole environment, its working directory (empty: the
// installer's), and the descriptors that become its standard streams (input -1: the null device).
struct SpawnPlan {
  std::vector<std::string> args;
  std::vector<std::string> environment;
  std::string dir;
  int input = -1;
  int output = -1;
  int errors = -1;
};

// Starts plan's program in a child process of its own process group, with an empty signal mask,
// every signal at its default disposition and the open files limit the installer started with.
// Returns 0 and sets pid, or the errno value that kept the program from starting; a child that
// could not start has been reaped.
int spawnProgram(const SpawnPlan& plan, pid_t& pid);

}  // namespace qel::exec
