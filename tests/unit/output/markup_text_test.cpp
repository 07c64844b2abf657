/*
 * Checks the three ways text is made fit for a document: htmlEscaped for HTML, xmlEscaped for XML
 * and scriptData for JSON inside a script element. The functions are called on their own, with no
 * shared state.
 */
#include "output/markup_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qel::output {
namespace {

// Line feeds and tabs stay as they are. The explicit length of 9 keeps the zero byte, at which a
// plain literal would end.
TEST(MarkupTextTest, HtmlEscapesMarkupQuotesAndWhatHTMLCannotHold) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"</script><img src=x onerror=alert(1)>",
       "&lt;/script&gt;&lt;img src=x onerror=alert(1)&gt;"},
      {"a \"b\" 'c' & d", "a &quot;b&quot; &#39;c&#39; &amp; d"},
      {"line\n\tindented", "line\n\tindented"},
      {std::string("nul\0bell\a", 9), "nul\uFFFDbell\uFFFD"},
      {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(htmlEscaped(c.text), c.escaped) << c.text;
}

// Unlike HTML, the apostrophe stays, and line feed, tab and carriage return become character
// references, because an XML parser turns them into spaces inside an attribute. Each invalid byte
// gets its own U+FFFD. The split literals stop "de" from being read as part of the hex escape.
TEST(MarkupTextTest, EscapesMarkupAndWhatXMLCannotHold) {
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"plain text", "plain text"},
      {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c'"},
      {"line\nnext\ttab\r", "line&#10;next&#9;tab&#13;"},
      {std::string("nul\0bell\a", 9), "nul\uFFFDbell\uFFFD"},
      {"n\xc3\xb6"
       "de",
       "n\xc3\xb6"
       "de"},
      {"bad \xff\xfe utf-8", "bad \uFFFD\uFFFD utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(xmlEscaped(c.text), c.escaped) << c.text;
}

// The data cannot end its script element or open a comment, and reads back as the same JSON.
TEST(MarkupTextTest, ScriptDataKeepsItsMeaning) {
  const nlohmann::json value = {{"hunk", "</script><!-- & \u2028\u2029 -->"}};
  const std::string data = scriptData(value.dump());
  // None of these may appear literally, so they can only be there as JSON escapes, which the parse
  // below turns back.
  for (const char* forbidden : {"<", ">", "&", "\u2028", "\u2029"}) {
    EXPECT_EQ(data.find(forbidden), std::string::npos) << forbidden << " in " << data;
  }
  EXPECT_EQ(nlohmann::json::parse(data), value);
}

}  // namespace
}  // namespace qel::output
