#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "exec/command.h"
#include "util/value.h"

namespace qel::exec {

// The trace of a run. Every holder of a TraceSink that holds none uses NoTrace (traceOrNone).
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void component(const std::string& component, const std::string& target,
                         const ValueMap& vars) = 0;
  virtual void step(const std::string& step, const std::string& target, const ValueMap& vars) = 0;
  virtual void module(const std::string& name, const ValueMap& params) = 0;
  virtual void commandStart(const std::string& kind, const Command& command) = 0;
  // command is the one that gave result: a result that a dry run only described carries no output,
  // and the trace shows what would have run in its place.
  virtual void commandResult(const std::string& kind, const Command& command, const Result& result,
                             const Error& error) = 0;
  virtual void fileSystem(const std::string& operation, const ValueMap& params,
                          const Error& error) = 0;
  // Makes the trace print every later occurrence of value inside any printed text as ***. The
  // values of sensitive variables are learned from component() and step() by themselves; this is
  // for secrets that travel under no sensitive name (a generated store password, for one).
  virtual void addSecret(std::string_view value) = 0;
};

class NoTrace final : public TraceSink {
 public:
  void component(const std::string&, const std::string&, const ValueMap&) override {}
  void step(const std::string&, const std::string&, const ValueMap&) override {}
  void module(const std::string&, const ValueMap&) override {}
  void commandStart(const std::string&, const Command&) override {}
  void commandResult(const std::string&, const Command&, const Result&, const Error&) override {}
  void fileSystem(const std::string&, const ValueMap&, const Error&) override {}
  void addSecret(std::string_view) override {}
};

// debug itself, or a shared NoTrace when it is null.
std::shared_ptr<TraceSink> traceOrNone(const std::shared_ptr<TraceSink>& debug);

}  // namespace qel::exec
