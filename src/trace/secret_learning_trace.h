#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "exec/trace_sink.h"
#include "trace/secret_learner.h"

namespace qel::trace {

// A trace that prints nothing but learns the secrets a TextTrace would learn from the same
// calls, so that what the run reports elsewhere (its event files) can be masked as the trace is.
class SecretLearningTrace final : public exec::TraceSink {
 public:
  explicit SecretLearningTrace(std::shared_ptr<LearnedSecrets> secrets)
      : learner_(std::move(secrets)) {}

  void component(const std::string&, const std::string&, const ValueMap& vars) override {
    learner_.learnEntries(vars);
  }
  void step(const std::string&, const std::string&, const ValueMap& vars) override {
    learner_.learnEntries(vars);
  }
  void module(const std::string&, const ValueMap& params) override {
    learner_.learnEntries(params);
  }
  // Of a command's fields only its environment can hold a value under a sensitive name.
  void commandStart(const std::string&, const exec::Command& command) override {
    learner_.learnEntries(ValueMap{{"env", command.env}});
  }
  void commandResult(const std::string&, const exec::Command&, const exec::Result& result,
                     const Error&) override {
    learner_.learnHeaderLines(result.standardOutput);
    learner_.learnHeaderLines(result.standardError);
  }
  void fileSystem(const std::string&, const ValueMap& params, const Error&) override {
    learner_.learnEntries(params);
  }
  void addSecret(std::string_view value) override { learner_.addSecret(value); }

 private:
  SecretLearner learner_;
};

}  // namespace qel::trace
