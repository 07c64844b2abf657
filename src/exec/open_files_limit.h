#pragma once

#include <sys/resource.h>

#include <optional>

namespace qel::exec {

// The installer's limit of open files. Hundreds of targets side by side each hold a few pipes,
// more than the usual soft limit allows, so the installer raises its soft limit to the hard limit
// once at start, before any thread runs. The programs it starts get the soft limit it started
// with: some of them close every descriptor up to their limit, and a million of them costs time.
void raiseOpenFilesLimit();

// The limit in force now: the soft one, which the installer raised as far as it could;
// RLIM_INFINITY when the system does not say.
rlim_t openFilesLimit();

// The limit to give a program started from here; none when the installer runs with the limit it
// started with.
std::optional<rlimit> childOpenFilesLimit();

}  // namespace qel::exec
