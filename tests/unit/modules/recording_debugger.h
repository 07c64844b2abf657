#pragma once

#include <string>
#include <utility>
#include <vector>

#include "config/value.h"
#include "exec/debugger.h"

namespace qel::testing {

// Keeps the module records of a trace, so that tests can compare names and parameters.
class RecordingDebugger final : public exec::Debugger {
 public:
  void component(const std::string&, const std::string&, const config::ValueMap&) override {}
  void step(const std::string&, const std::string&, const config::ValueMap&) override {}
  void module(const std::string& name, const config::ValueMap& params) override {
    modules.emplace_back(name, params);
  }
  void commandStart(const std::string&, const exec::Command&) override {}
  void commandResult(const std::string&, const exec::Result&, const Error&) override {}
  void fileSystem(const std::string&, const config::ValueMap&, const Error&) override {}
  void addSecret(std::string_view) override {}

  std::vector<std::pair<std::string, config::ValueMap>> modules;
};

}  // namespace qel::testing
