#pragma once

#include <memory>
#include <string_view>

#include "trace/learned_secrets.h"
#include "util/value.h"

namespace qel::trace {

// Learns the secret values that a map of variables or parameters holds, or that protocol header
// lines carry, into a shared set of learned secrets.
//
// It learns from every map it is given, nested maps included: the value of each sensitive entry in
// its text form, and every text or number inside it as well; booleans are never secrets, so they
// are not learned. Along with each secret it learns the forms it takes inside shell text, one to
// three quoting levels deep (a quoted word in a script run by /bin/sh -c, whose argument list is
// joined again for the trace or for the remote command line, and quoted once more for sudo).
class SecretLearner {
 public:
  explicit SecretLearner(std::shared_ptr<LearnedSecrets> secrets);

  void learnEntries(const ValueMap& map) { learnEntries(map, false); }
  // Captured output can hold protocol header lines, such as the Set-Cookie lines of a response
  // that curl printed on a target: a header whose name is sensitive by the key rule teaches its
  // value, and the value of the cookie that a cookie line begins with.
  void learnHeaderLines(std::string_view output);
  void addSecret(std::string_view value);

  const std::shared_ptr<LearnedSecrets>& secrets() const { return secrets_; }

 private:
  void learn(const Value& value, bool sensitive);
  void learnEntries(const ValueMap& map, bool sensitive);

  std::shared_ptr<LearnedSecrets> secrets_;
};

}  // namespace qel::trace
