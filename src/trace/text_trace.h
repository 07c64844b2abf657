#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "exec/trace_sink.h"
#include "trace/learned_secrets.h"
#include "trace/secret_learner.h"
#include "util/value.h"

namespace qel::trace {

// Prints the trace as DEBUG lines, each call's lines written to the stream at once.
//
// Keys hide the values they name, but a secret also travels inside texts where no key names it: a
// database password in a script, a store password in an argument list, the remote command line of
// an SSH run. So the trace remembers secret values (SecretLearner) and prints every occurrence
// of one of them, anywhere in the text of a call (header lines included), as ***. It learns them
// from every map it is given to print: component and step variables, module parameters, the
// environment of a command (SSHPASS), and from header lines in captured output. A call learns
// before it prints, so a module call whose parameters hold both a password and a command line
// containing it prints *** in both. Secrets that travel under no sensitive name are given by
// addSecret.
class TextTrace final : public exec::TraceSink {
 public:
  // writer null means standard output. The stream must outlive the trace; failures to write
  // to it are ignored. Traces given the same secrets learn into and hide the same set; null
  // gives the trace a set of its own.
  explicit TextTrace(std::ostream* writer = nullptr,
                     std::shared_ptr<LearnedSecrets> secrets = nullptr);

  void component(const std::string& component, const std::string& target,
                 const ValueMap& vars) override;
  void step(const std::string& step, const std::string& target, const ValueMap& vars) override;
  void module(const std::string& name, const ValueMap& params) override;
  void commandStart(const std::string& kind, const exec::Command& command) override;
  void commandResult(const std::string& kind, const exec::Command& command,
                     const exec::Result& result, const Error& error) override;
  void fileSystem(const std::string& operation, const ValueMap& params,
                  const Error& error) override;
  void addSecret(std::string_view value) override;

 private:
  void write(std::string_view block);

  std::ostream* writer_;
  SecretLearner learner_;
};

// Pieces open to the tests.
namespace detail {

// The trace form of one value under its key: "***" for a sensitive key (a list or map under it is
// hidden whole), the empty text for null, a text bare, a list of texts as [a, b], maps as
// {k=v, ...} in byte order of keys with every value formatted again under its own key, and
// anything else in its plain %v form, except that lists of other values print <nil> for nulls and
// maps inside them in the braces form.
std::string debugValue(std::string_view key, const Value& value);

// The block of a map: "  title: {}" for an empty map, else "  title:" and one line
// "    key: value" per entry in byte order of keys. Every line ends with a newline.
std::string printMap(std::string_view title, const ValueMap& map);

}  // namespace detail

}  // namespace qel::trace
