#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/value.h"

namespace qel::config {

// A position in a YAML document, counted from 1; line 0 when the reader could not tell.
struct YamlMark {
  int line = 0;
  int column = 0;
};

// A node of a parsed YAML document with the position it was written at, for decoding records key
// by key. A node reached through an alias shares the anchored node's content and carries the
// alias's position.
class YamlNode {
 public:
  enum class Kind { kNull, kScalar, kSequence, kMapping };
  struct Content;

  YamlNode() = default;
  YamlNode(std::shared_ptr<const Content> content, YamlMark mark);

  Kind kind() const;
  YamlMark mark() const { return mark_; }
  // A scalar as written, without quotes and escapes; empty for the other kinds.
  const std::string& text() const;
  // A scalar's tag as the parser gives it: kPlainTag (yaml_scalar.h) for a plain scalar, "!" for a
  // quoted or block one, else the explicit tag ("!vault", "tag:yaml.org,2002:str"); empty for the
  // other kinds. Readers that resolve scalars by another schema than the core one start from it.
  const std::string& tag() const;
  const std::vector<YamlNode>& items() const;
  // The entries of a mapping in document order, keys unique. A key that is not a text is given by
  // its text form: a scalar as written, null as the empty text, a collection as formatValue shows it.
  const std::vector<std::pair<std::string, YamlNode>>& entries() const;
  // The untyped value: scalars resolved by the core schema, sequences as lists, mappings as maps.
  Value value() const;

 private:
  std::shared_ptr<const Content> content_;
  YamlMark mark_;
};

// Parses the first document of data; an empty stream is a null node. Errors read
// "yaml: line L, column C: <what>": syntax errors, duplicate mapping keys, scalars that do not fit
// their explicit tag, and documents that nest too deeply or whose aliases would expand them far
// beyond their written size.
Expected<YamlNode> parseYaml(std::string_view data);

// Decoding of records. A null node decodes to the empty form of what is asked for; a node of another
// kind than asked for fails with "yaml: line L, column C: cannot decode a <kind> into a <kind>
// (<field>)".

// A mapping or null, whose entries the caller reads by key.
Error expectMapping(const YamlNode& node, std::string_view field);
// A sequence or null, whose items the caller reads.
Error expectSequence(const YamlNode& node, std::string_view field);
// A scalar as written.
Expected<std::string> decodeText(const YamlNode& node, std::string_view field);
// A sequence of scalars as written.
Expected<std::vector<std::string>> decodeTextList(const YamlNode& node, std::string_view field);
// A mapping of untyped values.
Expected<ValueMap> decodeValueMap(const YamlNode& node, std::string_view field);

}  // namespace qel::config
