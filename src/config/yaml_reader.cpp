#include "config/yaml_reader.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <yaml-cpp/anchor.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "config/yaml_scalar.h"
#include "util/format.h"

namespace qel::config {

struct YamlNode::Content {
  Kind kind = Kind::kNull;
  std::string text;
  std::string tag;
  Value scalar;
  std::vector<YamlNode> items;
  std::vector<std::pair<std::string, YamlNode>> entries;
  // The size of the content with every alias in it expanded: one per node plus the bytes of its
  // texts and keys.
  std::size_t cost = 1;
  // Levels of values nested below this node: 0 for a scalar or an empty collection, 1 for [a], 2
  // for [[a]].
  int depth = 0;
};

namespace {

// Collections nest at most this deep, aliases expanded; it bounds the recursion of value().
constexpr int kMaxDepth = 1000;
// How much aliases may add to a document beyond what its text can hold without them (about a
// million small nodes), so that a nest of aliases cannot make the reader use unbounded memory.
constexpr std::size_t kAliasAllowance = 1'000'000;
// A document without aliases costs less than this much per byte of its text.
constexpr std::size_t kCostPerByte = 4;

// Shared by the builder's own depth limit and the parser's recursion guard, so both read the same
// to the user.
constexpr std::string_view kTooDeep = "document nests too deeply";

// The accessors return references, so a node without content needs empty objects that outlive the
// call.
const std::string kNoText;
const std::vector<YamlNode> kNoItems;
const std::vector<std::pair<std::string, YamlNode>> kNoEntries;

YamlMark toMark(const YAML::Mark& mark) {
  if (mark.is_null()) return {};
  return {mark.line + 1, mark.column + 1};
}

Error readerError(YamlMark mark, std::string_view what) {
  if (mark.line == 0) return Error(fmt::format("yaml: {}", what));
  return Error(fmt::format("yaml: line {}, column {}: {}", mark.line, mark.column, what));
}

// Thrown from the event handler to stop the parser; caught in parseYaml.
struct ParseFailure {
  Error error;
};

// The parser's callbacks return nothing, so an exception is the way to stop it in the middle of a
// document.
[[noreturn]] void failAt(const YAML::Mark& mark, std::string_view what) {
  throw ParseFailure{readerError(toMark(mark), what)};
}

// Keys are compared by this text, so 1 and "1" in one mapping are the same key and count as a
// duplicate.
std::string keyText(const YamlNode& key) {
  switch (key.kind()) {
    case YamlNode::Kind::kNull:
      return "";
    case YamlNode::Kind::kScalar:
      return key.text();
    case YamlNode::Kind::kSequence:
    case YamlNode::Kind::kMapping:
      break;
  }
  return formatValue(key.value());
}

// Builds the node tree from the parser's events. Aliases share the anchored content, so the tree
// takes no more memory than the text; the expanded size is only counted.
class DocumentBuilder final : public YAML::EventHandler {
 public:
  explicit DocumentBuilder(std::size_t costLimit) : costLimit_(costLimit) {}

  const YamlNode& root() const { return root_; }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    complete(std::make_shared<YamlNode::Content>(), mark, anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    // The parser rejects undefined anchors itself; what remains is an alias inside its own anchor.
    if (it == anchors_.end()) failAt(mark, "alias refers to a node that contains it");
    add(it->second, mark);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    Expected<Value> resolved = resolveScalar(tag, value);
    if (!resolved) failAt(mark, resolved.error().message());
    auto content = std::make_shared<YamlNode::Content>();
    content->kind = resolved->isNull() ? YamlNode::Kind::kNull : YamlNode::Kind::kScalar;
    content->text = value;
    content->tag = tag;
    content->scalar = std::move(*resolved);
    content->cost = 1 + value.size();
    complete(std::move(content), mark, anchor);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(YamlNode::Kind::kSequence, mark, anchor);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(YamlNode::Kind::kMapping, mark, anchor);
  }
  void OnMapEnd() override { close(); }

 private:
  // A collection whose end has not been reached. The end events carry no position or anchor, so
  // both are kept from the start event. key holds a mapping key that waits for its value; keyLines
  // remembers the line of each key seen, for the duplicate error.
  struct Frame {
    std::shared_ptr<YamlNode::Content> content;
    YAML::Mark mark;
    YAML::anchor_t anchor;
    std::optional<std::string> key;
    std::map<std::string, int> keyLines;
  };

  void open(YamlNode::Kind kind, const YAML::Mark& mark, YAML::anchor_t anchor) {
    auto content = std::make_shared<YamlNode::Content>();
    content->kind = kind;
    stack_.push_back(Frame{std::move(content), mark, anchor, std::nullopt, {}});
  }

  void close() {
    // The frame must leave the stack before complete() runs: add() takes the top of the stack as
    // the parent, and the collection would otherwise be added to itself.
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    complete(std::move(frame.content), frame.mark, frame.anchor);
  }

  void complete(std::shared_ptr<YamlNode::Content> content, const YAML::Mark& mark,
                YAML::anchor_t anchor) {
    // Anchors are recorded only when their node is complete. In &a [*a] the alias arrives before
    // the sequence closes and is not found, so the tree can hold no cycle and the recursion in
    // value() ends.
    if (anchor != YAML::NullAnchor) anchors_[anchor] = content;
    add(std::move(content), mark);
  }

  void add(std::shared_ptr<const YamlNode::Content> added, const YAML::Mark& mark) {
    // Both are read first because added is moved into the node below.
    std::size_t cost = added->cost;
    int depth = added->depth;
    YamlNode node(std::move(added), toMark(mark));
    // With no open collection this is the top node. Its limits were already checked as its
    // children were added.
    if (stack_.empty()) {
      root_ = std::move(node);
      return;
    }
    Frame& parent = stack_.back();
    YamlNode::Content& content = *parent.content;
    // A mapping's events alternate between key and value, so a node that arrives while no key is
    // waiting is a key. Only the bytes of its text are charged: {a: xyz} costs 1 for the mapping,
    // 1 for the key and 4 for the value, 6 in all.
    if (content.kind == YamlNode::Kind::kMapping && !parent.key) {
      std::string key = keyText(node);
      auto [it, fresh] = parent.keyLines.emplace(key, node.mark().line);
      if (!fresh) {
        failAt(mark, fmt::format("mapping key {} already defined at line {}", quote(key),
                                 it->second));
      }
      content.cost += key.size();
      parent.key = std::move(key);
      return;
    }
    // An alias adds the full cost of its anchored node each time, though the content is shared: a
    // node of cost 500 with two aliases to it adds 1500. Checking after every child stops a nest
    // of aliases before anything expands it.
    content.cost += cost;
    content.depth = std::max(content.depth, depth + 1);
    if (content.cost > costLimit_) {
      failAt(mark, "document is too large once its aliases are expanded");
    }
    if (content.depth > kMaxDepth) failAt(mark, kTooDeep);
    if (content.kind == YamlNode::Kind::kMapping) {
      content.entries.emplace_back(std::move(*parent.key), std::move(node));
      // Moving the text out leaves the optional set; without the reset the next key would be taken
      // for a value.
      parent.key.reset();
    } else {
      content.items.push_back(std::move(node));
    }
  }

  std::size_t costLimit_;
  std::vector<Frame> stack_;
  std::map<YAML::anchor_t, std::shared_ptr<const YamlNode::Content>> anchors_;
  YamlNode root_;
};

std::string_view kindName(YamlNode::Kind kind) {
  switch (kind) {
    case YamlNode::Kind::kNull:
      return "null";
    case YamlNode::Kind::kScalar:
      return "a scalar";
    case YamlNode::Kind::kSequence:
      return "a sequence";
    case YamlNode::Kind::kMapping:
      return "a mapping";
  }
  return "";
}

Error kindError(const YamlNode& node, std::string_view wanted, std::string_view field) {
  std::string what = fmt::format("cannot decode {} into {}", kindName(node.kind()), wanted);
  if (!field.empty()) what += fmt::format(" ({})", field);
  return readerError(node.mark(), what);
}

}  // namespace

YamlNode::YamlNode(std::shared_ptr<const Content> content, YamlMark mark)
    : content_(std::move(content)), mark_(mark) {}

// A default-constructed node has no content and reads as null, which lets value() use content_
// unchecked in the other cases.
YamlNode::Kind YamlNode::kind() const { return content_ ? content_->kind : Kind::kNull; }

const std::string& YamlNode::text() const { return content_ ? content_->text : kNoText; }

const std::string& YamlNode::tag() const { return content_ ? content_->tag : kNoText; }

const std::vector<YamlNode>& YamlNode::items() const {
  return content_ ? content_->items : kNoItems;
}

const std::vector<std::pair<std::string, YamlNode>>& YamlNode::entries() const {
  return content_ ? content_->entries : kNoEntries;
}

// Copies the whole subtree and expands an alias at every place it is used; the cost and depth
// limits kept by add() bound the size and the recursion.
Value YamlNode::value() const {
  switch (kind()) {
    case Kind::kNull:
      return Value();
    case Kind::kScalar:
      return content_->scalar;
    case Kind::kSequence: {
      Value::List list;
      list.reserve(content_->items.size());
      for (const YamlNode& item : content_->items) list.push_back(item.value());
      return Value(std::move(list));
    }
    case Kind::kMapping: {
      ValueMap map;
      for (const auto& [key, item] : content_->entries) map.emplace(key, item.value());
      return Value(std::move(map));
    }
  }
  return Value();
}

Expected<YamlNode> parseYaml(std::string_view data) {
  // yaml-cpp reports failures by exceptions; none may leave this function.
  try {
    std::istringstream stream{std::string(data)};
    YAML::Parser parser(stream);
    // The limit grows with the input: a document of 1,000 bytes may cost up to 1,004,000.
    DocumentBuilder builder(kAliasAllowance + kCostPerByte * data.size());
    // An empty stream yields no events, so the root keeps its default and is a null node.
    parser.HandleNextDocument(builder);
    return builder.root();
  } catch (const ParseFailure& failure) {
    return fail(failure.error);
  } catch (const YAML::DeepRecursion& e) {
    // This handler must stay ahead of the one for YAML::Exception, a base of DeepRecursion that
    // would otherwise catch it and report the parser's own message.
    return fail(readerError(toMark(e.mark), kTooDeep));
  } catch (const YAML::Exception& e) {
    return fail(readerError(toMark(e.mark), e.msg));
  } catch (const std::exception& e) {
    return fail(readerError({}, e.what()));
  }
}

// An empty Error means the node is accepted. Null passes because its entries() are empty, so a
// caller's loop simply finds nothing.
Error expectMapping(const YamlNode& node, std::string_view field) {
  YamlNode::Kind kind = node.kind();
  if (kind == YamlNode::Kind::kMapping || kind == YamlNode::Kind::kNull) return Error();
  return kindError(node, "a mapping", field);
}

Error expectSequence(const YamlNode& node, std::string_view field) {
  YamlNode::Kind kind = node.kind();
  if (kind == YamlNode::Kind::kSequence || kind == YamlNode::Kind::kNull) return Error();
  return kindError(node, "a sequence", field);
}

// Takes the text as written, not the resolved value: 007 and 1.10 keep their digits, where value()
// would give 7 and 1.1.
Expected<std::string> decodeText(const YamlNode& node, std::string_view field) {
  switch (node.kind()) {
    case YamlNode::Kind::kNull:
      return std::string();
    case YamlNode::Kind::kScalar:
      return node.text();
    case YamlNode::Kind::kSequence:
    case YamlNode::Kind::kMapping:
      break;
  }
  return fail(kindError(node, "a text", field));
}

// A lone scalar is not accepted as a list of one. A null item becomes an empty text and keeps its
// place; the first item that is a collection fails the whole list.
Expected<std::vector<std::string>> decodeTextList(const YamlNode& node, std::string_view field) {
  if (Error error = expectSequence(node, field)) return fail(error);
  std::vector<std::string> texts;
  for (const YamlNode& item : node.items()) {
    Expected<std::string> text = decodeText(item, field);
    if (!text) return fail(text.error());
    texts.push_back(std::move(*text));
  }
  return texts;
}

Expected<ValueMap> decodeValueMap(const YamlNode& node, std::string_view field) {
  if (Error error = expectMapping(node, field)) return fail(error);
  ValueMap map;
  // No entry is lost to emplace(), since add() has already rejected duplicate keys.
  for (const auto& [key, item] : node.entries()) map.emplace(key, item.value());
  return map;
}

}  // namespace qel::config
