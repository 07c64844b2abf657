#pragma once

#include <string>
#include <utility>
#include <vector>

#include "exec/trace_sink.h"
#include "util/value.h"

namespace qel::testing {

// Keeps the module records of a trace, so that tests can compare names and parameters.
class RecordingTrace final : public exec::TraceSink {
 public:
  void component(const std::string&, const std::string&, const ValueMap&) override {}
  void step(const std::string&, const std::string&, const ValueMap&) override {}
  void module(const std::string& name, const ValueMap& params) override {
    modules.emplace_back(name, params);
  }
  void commandStart(const std::string&, const exec::Command&) override {}
  void commandResult(const std::string&, const exec::Command&, const exec::Result&,
                     const Error&) override {}
  void fileSystem(const std::string&, const ValueMap&, const Error&) override {}
  void addSecret(std::string_view) override {}

  std::vector<std::pair<std::string, ValueMap>> modules;
};

}  // namespace qel::testing
