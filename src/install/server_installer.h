#pragma once

#include <string>
#include <string_view>

#include "install/context.h"
#include "util/error.h"

namespace qel::install {

// Installs and configures the Server on one target: optional MariaDB repository, product
// repository, packages, first-time configuration, TLS key material and keystore, ownership,
// services, firewall and the admin password. Every step is guarded or idempotent, so a run on an
// installed Server changes nothing.
struct ServerInstaller {
  Error run(Context& ctx) const;
};

// Pieces of the installer, open to the tests.
namespace detail {

// Whether the decimal number at the start of text (leading spaces skipped, an optional sign, up to
// the first non-digit; 0 when there is none) is at least minimum.
bool majorAtLeast(std::string_view text, int minimum);

// The expect script that answers the configuration program's two password prompts with the
// first line of its standard input.
std::string serverConfigureScript();

}  // namespace detail

}  // namespace qel::install
