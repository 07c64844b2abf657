#include "trace/text_trace.h"

#include <algorithm>
#include <iostream>

#include <fmt/format.h>

#include "exec/quoting.h"
#include "trace/sensitive.h"
#include "util/format.h"
#include "util/overloaded.h"
#include "util/strings.h"

namespace qel::trace {
namespace {

std::string entryText(std::string_view key, const Value& value) {
  return detail::debugValue(key, value);
}
std::string entryText(std::string_view key, const std::string& value) {
  return maskValueForKey(key, value);
}

template <typename Entries>
std::string braces(const Entries& entries) {
  std::string text = "{";
  bool first = true;
  for (const auto& [key, value] : entries) {
    if (!first) text += ", ";
    first = false;
    text += key;
    text += '=';
    text += entryText(key, value);
  }
  return text + "}";
}

std::string plainValue(const std::string& text) { return text; }

// The plain form of a value that stands under no key of its own: an element of a list of values.
std::string plainValue(const Value& value) {
  auto elements = [](const auto& list) {
    std::string text = "[";
    bool first = true;
    for (const auto& element : list) {
      if (!first) text += ' ';
      first = false;
      text += plainValue(element);
    }
    return text + "]";
  };
  if (const auto* list = value.as<Value::List>()) return elements(*list);
  if (const auto* list = value.as<Value::StringList>()) return elements(*list);
  if (const auto* map = value.as<Value::Map>()) return braces(*map);
  if (const auto* map = value.as<Value::StringMap>()) return braces(*map);
  return formatValue(value);
}

// What the trace shows in place of the output of a command that a dry run only described: the
// arguments joined by blanks without quoting.
std::string describedCommand(const exec::Command& command) {
  return fmt::format("[dry-run] {}", formatList(command.args));
}

}  // namespace

TextTrace::TextTrace(std::ostream* writer, std::shared_ptr<LearnedSecrets> secrets)
    : writer_(writer),
      learner_(secrets ? std::move(secrets) : std::make_shared<LearnedSecrets>()) {}

void TextTrace::component(const std::string& component, const std::string& target,
                          const ValueMap& vars) {
  learner_.learnEntries(vars);
  write(fmt::format("\nDEBUG component={} target={}\n{}", component, target,
                    detail::printMap("vars", vars)));
}

void TextTrace::step(const std::string& step, const std::string& target, const ValueMap& vars) {
  learner_.learnEntries(vars);
  write(fmt::format("DEBUG step={} target={}\n{}", step, target, detail::printMap("vars", vars)));
}

void TextTrace::module(const std::string& name, const ValueMap& params) {
  learner_.learnEntries(params);
  write(fmt::format("DEBUG module={}\n{}", name, detail::printMap("params", params)));
}

void TextTrace::commandStart(const std::string& kind, const exec::Command& command) {
  ValueMap fields{
      {"argv", command.args},
      {"shell", exec::shellJoin(command.args)},
      {"dir", command.dir},
      {"env", command.env},
      {"stdin_bytes", command.standardInput ? command.standardInput->size() : std::size_t{0}},
  };
  learner_.learnEntries(fields);
  write(fmt::format("DEBUG command.start kind={}\n{}", kind, detail::printMap("command", fields)));
}

void TextTrace::commandResult(const std::string& kind, const exec::Command& command,
                              const exec::Result& result, const Error& error) {
  ValueMap fields{
      {"exit_code", result.exitCode},
      {"stdout", result.described ? describedCommand(command)
                                  : std::string(trimRight(result.standardOutput, "\n"))},
      {"stderr", std::string(trimRight(result.standardError, "\n"))},
  };
  if (error) fields.emplace("error", error.message());
  learner_.learnHeaderLines(result.standardOutput);
  learner_.learnHeaderLines(result.standardError);
  write(fmt::format("DEBUG command.result kind={}\n{}", kind, detail::printMap("result", fields)));
}

void TextTrace::fileSystem(const std::string& operation, const ValueMap& params,
                           const Error& error) {
  ValueMap fields = params;
  if (error) fields.insert_or_assign("error", error.message());
  learner_.learnEntries(fields);
  write(fmt::format("DEBUG fs.{}\n{}", operation, detail::printMap("params", fields)));
}

void TextTrace::addSecret(std::string_view value) { learner_.addSecret(value); }

void TextTrace::write(std::string_view block) {
  std::ostream& out = writer_ != nullptr ? *writer_ : std::cout;
  std::string masked = learner_.secrets()->mask(block);
  try {
    out.write(masked.data(), static_cast<std::streamsize>(masked.size()));
    out.flush();
  } catch (const std::ios_base::failure&) {
    // The trace never fails the operation it describes.
  }
}

namespace detail {

std::string debugValue(std::string_view key, const Value& value) {
  if (isSensitiveKey(key)) return std::string(kMask);
  if (value.isNull()) return "";
  if (const auto* text = value.as<std::string>()) return *text;
  if (const auto* list = value.as<Value::StringList>()) {
    return "[" + join(*list, ", ") + "]";
  }
  return plainValue(value);
}

std::string printMap(std::string_view title, const ValueMap& map) {
  if (map.empty()) return fmt::format("  {}: {{}}\n", title);
  std::string block = fmt::format("  {}:\n", title);
  for (const auto& [key, value] : map) {
    block += fmt::format("    {}: {}\n", key, debugValue(key, value));
  }
  return block;
}

}  // namespace detail

}  // namespace qel::trace
