#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "config/vars.h"
#include "install/context.h"
#include "modules/systemd_module.h"
#include "util/error.h"

namespace qel::install {

// How a component's service is watched after this run started or restarted it: the variables
// qeli_health_wait (how long, 5s by default; 0s turns the gate off), qeli_health_command (a shell
// command line that must then exit 0; none by default) and qeli_health_timeout (its time limit,
// 60s by default). Durations are written as -stop-grace takes them.
struct HealthSettings {
  std::chrono::milliseconds wait{};
  std::string command{};
  std::chrono::milliseconds commandTimeout{};
};

Expected<HealthSettings> healthSettings(const config::Vars& vars);

// Refuses a health gate duration of target that is no duration, naming the variable and the
// target, so that the run stops before anything runs rather than after a service was started.
Error refuseHealthSettings(const config::Vars& vars, const std::string& target);

// Watches unit for the settings' wait: samples of its condition with a local pause between two of
// them, so that a stop ends the watch at once. It fails when the unit leaves active, or when
// systemd restarted or started it again in between (a unit that crash-loops under Restart= looks
// active whenever it is asked), with the unit's last journal lines as the step's output. Then the
// health command, when there is one, must exit 0 within its time limit; its output is the step's
// output when it does not. Passing is no change. Both run as every command of the target does.
Change holdHealthGate(Context& ctx, const std::string& unit, const HealthSettings& settings);

// Pieces of the gate, open to the tests.
namespace detail {

// Why unit fails the gate when it was first in condition first and is now in now, elapsed after
// the gate began; empty while it holds.
std::string unitFailure(const std::string& unit, const modules::UnitConditions& first,
                        const modules::UnitConditions& now, std::chrono::milliseconds elapsed);

}  // namespace detail

}  // namespace qel::install
