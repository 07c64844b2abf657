#pragma once

#include <string>
#include <vector>

#include "install/context.h"
#include "util/error.h"

namespace qel::install {

// A component's service and the steps that bring it up: each installer has one.
struct ServiceSteps {
  std::string unit;
  std::string startStep;
  std::string restartStep;
  std::string gateStep;
  // The component's steps whose updates the running service takes in only when it starts again:
  // its package, its configuration and the key material it loads.
  std::vector<std::string> restartTriggers;
};

// Starts and enables the service. When it was running already and a step of this component's run
// updated something it loads, or systemd had restarted it by itself since it was last started (a
// unit that crashes and comes back), the restart step follows, unless qeli_restart_on_change is
// false: then a note says that a restart is needed. When this run started or restarted the service, its
// health gate holds it (see holdHealthGate); a dry run shows the gate as left out.
Error startService(Context& ctx, const ServiceSteps& service);

// Pieces of the start, open to the tests.
namespace detail {

// The triggers among the updated steps, in the order they ran.
std::vector<std::string> triggersAmong(const std::vector<std::string>& triggers,
                                       const std::vector<std::string>& updated);

}  // namespace detail

}  // namespace qel::install
