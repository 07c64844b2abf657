/*
 * Turns the text of an INI inventory into calls on an InventoryData, one line at a time. A line is
 * either a section header, which sets the current group and section kind, or content that the
 * reader for that kind turns into hosts, child links or group variables. Groups may be named
 * before the section that declares them, so such names wait in a list from which later headers
 * take entries; whatever is left after the last line fails the read. The current line number feeds
 * both error messages and the origins of variables, so it must be right whenever either is built.
 */
#include "config/inventory/ini_inventory.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/inventory/host_pattern.h"
#include "config/inventory/python_literal.h"
#include "config/inventory/shell_words.h"
#include "util/strings.h"

namespace qel::config {
namespace {

// Set by the latest header, with kHosts for both [group] and [group:hosts]; it decides how the
// lines up to the next header are read.
enum class Section { kHosts, kChildren, kVars };

// type is empty for a plain [name]; its spelling is checked later, in startSection.
struct SectionHeader {
  std::string group;
  std::string type;
};

bool isWordChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Only a comment may follow a section's "]" or a group name.
bool onlyComment(std::string_view rest) {
  // Trimmed first, so a comment may follow with or without blanks; ';' opens no comment here.
  rest = trimSpace(rest);
  return rest.empty() || rest.front() == '#';
}

// The end of a group name: before ':', ']', or white space.
std::size_t groupNameEnd(std::string_view line, std::size_t from) {
  // '#' does not end a name: "web#1" is one name, while "web # note" ends after web.
  std::size_t end = from;
  while (end < line.size() && line[end] != ':' && line[end] != ']' && !isSpace(line[end])) ++end;
  return end;
}

// "[name]" or "[name:type]", optionally followed by a comment.
std::optional<SectionHeader> sectionHeader(std::string_view line) {
  if (!line.starts_with('[')) return std::nullopt;
  std::size_t end = groupNameEnd(line, 1);
  if (end == 1) return std::nullopt;
  SectionHeader header{std::string(line.substr(1, end - 1)), ""};
  if (end < line.size() && line[end] == ':') {
    // In "[web:vars]" end is 4, the colon, and typeEnd stops at 9, the bracket, so the type is the
    // 4 characters from 5.
    std::size_t typeEnd = end + 1;
    while (typeEnd < line.size() && isWordChar(line[typeEnd])) ++typeEnd;
    if (typeEnd == end + 1) return std::nullopt;
    header.type = std::string(line.substr(end + 1, typeEnd - end - 1));
    end = typeEnd;
  }
  // A blank stops the name early, so "[web servers]" fails here, as does "[address]:22" for the
  // text after its bracket.
  if (end >= line.size() || line[end] != ']' || !onlyComment(line.substr(end + 1))) {
    return std::nullopt;
  }
  return header;
}

// A group named in a section before a section declares it.
struct Pending {
  std::string group;
  Section section;
  int line;
  // The groups whose children sections name this one; empty when a vars section made the entry.
  std::vector<std::string> parents{};
};

class IniReader {
 public:
  // Keeps references only, so file and data must outlive the reader.
  IniReader(const std::string& file, InventoryData& data) : file_(file), data_(data) {}

  Error read(std::string_view text) {
    for (std::string_view raw : split(text, '\n')) {
      // Counted before blank and comment lines are skipped, so that numbers start at 1 and match
      // the file.
      ++line_;
      std::string_view line = trimSpace(raw);
      if (line.empty() || line.front() == '#' || line.front() == ';') continue;
      if (Error error = readLine(line)) return at(error);
    }
    if (pending_.empty()) return Error();
    const Pending& first = pending_.front();
    // Goes back to the line that named the group; at() would otherwise report the last line of the
    // text.
    line_ = first.line;
    if (first.section == Section::kVars) {
      return at(Error(
          fmt::format("section [{}:vars] is for a group that no section declares", first.group)));
    }
    // An entry left over as kChildren comes from readChild, which stores a parent with it, so
    // parents.front() exists.
    return at(Error(fmt::format("section [{}:children] names group {}, which no section declares",
                                first.parents.front(), first.group)));
  }

 private:
  Error readLine(std::string_view line) {
    if (std::optional<SectionHeader> header = sectionHeader(line)) return startSection(*header);
    // Bracketed text that is no header is an error rather than a host, but "[address]:22" does not
    // end in a bracket and goes on to the section's reader.
    if (line.starts_with('[') && line.ends_with(']')) {
      return Error(
          fmt::format("invalid section {}: a section is [group] or [group:type], without "
                      "blanks",
                      line));
    }
    switch (section_) {
      case Section::kHosts:
        return readHosts(line);
      case Section::kChildren:
        return readChild(line);
      case Section::kVars:
        return readGroupVar(line);
    }
    return Error();
  }

  Error startSection(const SectionHeader& header) {
    if (header.type.empty() || header.type == "hosts") {
      section_ = Section::kHosts;
    } else if (header.type == "children") {
      section_ = Section::kChildren;
    } else if (header.type == "vars") {
      section_ = Section::kVars;
    } else {
      return Error(fmt::format("section [{}:{}]: a section's type is hosts, children or vars",
                               header.group, header.type));
    }
    group_ = header.group;
    if (!data_.hasGroup(group_)) {
      data_.addGroup(group_);
      if (section_ != Section::kHosts) setPending(Pending{group_, section_, line_});
    }
    auto pending = findPending(group_);
    // A vars section does not declare its group, so the entry stays until a hosts or children
    // section comes.
    if (pending == pending_.end() || section_ == Section::kVars) return Error();
    // Moved out first, since erase destroys the entry and invalidates the iterator.
    Pending declared = std::move(*pending);
    pending_.erase(pending);
    for (const std::string& parent : declared.parents) {
      if (Error error = data_.addChild(parent, group_)) return error;
    }
    return Error();
  }

  Error readHosts(std::string_view line) {
    Expected<std::vector<std::string>> words = splitShellWords(line);
    if (!words) return words.error();
    if (words->empty()) return Error();
    Expected<HostPattern> pattern = expandHostPattern(words->front());
    if (!pattern) return pattern.error();
    // Every variable is parsed before any host is added, so a bad word means that none of the
    // line's hosts are stored.
    std::vector<std::pair<std::string, InventoryVar>> vars;
    for (std::size_t i = 1; i < words->size(); ++i) {
      const std::string& word = (*words)[i];
      std::size_t equals = word.find('=');
      if (equals == std::string::npos) {
        return Error(
            fmt::format("host {}: word {} is no key=value variable", words->front(), i + 1));
      }
      std::string key = word.substr(0, equals);
      Expected<Value> value = evalPythonLiteral(std::string_view(word).substr(equals + 1));
      if (!value) {
        return Error::wrap(fmt::format("host {}: variable {}", words->front(), key), value.error());
      }
      vars.emplace_back(std::move(key), InventoryVar{std::move(*value), origin()});
    }
    std::optional<InventoryVar> port;
    if (pattern->port) port = InventoryVar{Value(*pattern->port), origin()};
    // The port goes in before the variables, so "web:2222 ansible_port=22" leaves a new host with
    // 22. A pattern without hosts adds nothing.
    for (const std::string& host : pattern->hosts) {
      data_.addHost(host, group_, port);
      for (const auto& [key, var] : vars) data_.setHostVar(host, key, var);
    }
    return Error();
  }

  Error readChild(std::string_view line) {
    std::size_t end = groupNameEnd(line, 0);
    if (end == 0 || !onlyComment(line.substr(end))) {
      return Error(
          fmt::format("section [{}:children] holds {}, which is no group name", group_, line));
    }
    std::string child(line.substr(0, end));
    if (data_.hasGroup(child)) return data_.addChild(group_, child);
    auto pending = findPending(child);
    if (pending == pending_.end()) {
      setPending(Pending{child, Section::kChildren, line_, {group_}});
    } else {
      pending->parents.push_back(group_);
    }
    return Error();
  }

  Error readGroupVar(std::string_view line) {
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return Error(
          fmt::format("section [{}:vars] holds a line that is no key=value variable", group_));
    }
    std::string key(trimSpace(line.substr(0, equals)));
    // The value is not split into words: quotes, inner blanks and further '=' signs all reach
    // evalPythonLiteral.
    Expected<Value> value = evalPythonLiteral(trimSpace(line.substr(equals + 1)));
    if (!value) {
      return Error::wrap(fmt::format("variable {} of group {}", key, group_), value.error());
    }
    return data_.setGroupVar(group_, key, InventoryVar{std::move(*value), origin()});
  }

  std::vector<Pending>::iterator findPending(const std::string& group) {
    return std::find_if(pending_.begin(), pending_.end(),
                        [&group](const Pending& p) { return p.group == group; });
  }

  // A group waits under one entry, the latest section's.
  void setPending(Pending pending) {
    auto known = findPending(pending.group);
    if (known != pending_.end()) {
      *known = std::move(pending);
    } else {
      pending_.push_back(std::move(pending));
    }
  }

  // Uses line_ as it stands, so a variable's origin has to be built while its line is the current
  // one.
  std::string origin() const { return fmt::format("{}:{}", file_, line_); }
  Error at(const Error& error) const { return Error::wrap("inventory " + origin(), error); }

  const std::string& file_;
  InventoryData& data_;
  int line_ = 0;
  // Lines before the first header go to this group, which InventoryData creates itself.
  std::string group_ = "ungrouped";
  Section section_ = Section::kHosts;
  std::vector<Pending> pending_;
};

}  // namespace

// On failure data keeps what earlier lines added; nothing is rolled back.
Error parseIniInventory(std::string_view text, const std::string& file, InventoryData& data) {
  return IniReader(file, data).read(text);
}

}  // namespace qel::config
