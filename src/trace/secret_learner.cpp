#include "trace/secret_learner.h"

#include <algorithm>

#include "trace/sensitive.h"
#include "util/format.h"
#include "util/overloaded.h"
#include "util/strings.h"

namespace qel::trace {
namespace {

// Quoting levels a secret can sit under in a printed text.
constexpr int kQuotingLevels = 3;

bool isEmptyContainer(const Value& value) {
  return std::visit(Overloaded{[](const Value::List& l) { return l.empty(); },
                               [](const Value::StringList& l) { return l.empty(); },
                               [](const Value::Map& m) { return m.empty(); },
                               [](const Value::StringMap& m) { return m.empty(); },
                               [](const auto&) { return false; }},
                    value.storage());
}

}  // namespace

SecretLearner::SecretLearner(std::shared_ptr<LearnedSecrets> secrets)
    : secrets_(std::move(secrets)) {}

void SecretLearner::addSecret(std::string_view value) {
  std::string form(value);
  for (int level = 0; level <= kQuotingLevels && !form.empty(); ++level) {
    secrets_->add(form);
    std::string quotedForm = replaceAll(form, "'", "'\\''");
    if (quotedForm == form) break;
    form = std::move(quotedForm);
  }
}

void SecretLearner::learn(const Value& value, bool sensitive) {
  if (value.isNull() || value.is<bool>()) return;
  if (sensitive && !isEmptyContainer(value)) addSecret(formatValue(value));
  std::visit(Overloaded{[&](const Value::Map& map) { learnEntries(map, sensitive); },
                        [&](const Value::StringMap& map) {
                          for (const auto& [key, text] : map) {
                            if (sensitive || isSensitiveKey(key)) addSecret(text);
                          }
                        },
                        [&](const Value::List& list) {
                          for (const auto& element : list) learn(element, sensitive);
                        },
                        [&](const Value::StringList& list) {
                          if (!sensitive) return;
                          for (const auto& text : list) addSecret(text);
                        },
                        [](const auto&) {}},
             value.storage());
}

void SecretLearner::learnHeaderLines(std::string_view output) {
  for (const std::string& line : split(output, '\n')) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    std::string_view name = std::string_view(line).substr(0, colon);
    if (std::ranges::any_of(name, [](char c) { return isSpace(c); })) continue;
    std::string_view value = trimSpace(std::string_view(line).substr(colon + 1));
    if (!isSensitiveKey(std::string(name)) || value.empty()) continue;
    addSecret(value);
    // A cookie line starts with its name=value pair; its attributes (Path=/) are no secret.
    std::string_view pair = trimSpace(value.substr(0, value.find(';')));
    addSecret(pair);
    if (std::size_t equals = pair.find('='); equals != std::string_view::npos) {
      addSecret(pair.substr(equals + 1));
    }
  }
}

void SecretLearner::learnEntries(const ValueMap& map, bool sensitive) {
  for (const auto& [key, value] : map) learn(value, sensitive || isSensitiveKey(key));
}

}  // namespace qel::trace
