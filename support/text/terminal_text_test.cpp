#include "support/text/terminal_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "support/text/debug_quote.hpp"

namespace support::text {
namespace {

TEST(EscapeForTerminal, EscapesWhatActsOnATerminalAndKeepsEverythingElse) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"plain \"text\" \\ with\ta tab", "plain \"text\" \\ with\ta tab"},
      {"\x1B]0;title\x07\x1B[2J", R"(\u{1b}]0;title\u{7}\u{1b}[2J)"},
      {std::string("a\r\nerror: forged\0", 17), R"(a\r\nerror: forged\0)"},
      {"\x7F \xC2\x80 \xC2\x85 \xC2\x9B" "1m \xC2\x9F", R"(\u{7f} \u{80} \u{85} \u{9b}1m \u{9f})"},
      // Bidirectional controls and separators reorder or break the line that shows them.
      {"invoice\xE2\x80\xAE" "fdp.exe", R"(invoice\u{202e}fdp.exe)"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", R"(\u{202a}\u{202b}\u{202c}\u{202d})"},
      {"\xE2\x81\xA6" "a\xE2\x81\xA7" "b\xE2\x81\xA8" "c\xE2\x81\xA9", R"(\u{2066}a\u{2067}b\u{2068}c\u{2069})"},
      {"one\xE2\x80\xA8two\xE2\x80\xA9three", R"(one\u{2028}two\u{2029}three)"},
      // Their neighbours print as they are.
      {"\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
      {"\xC2\xA0" "caf\xC3\xA9 \xE2\x80\x8B e\xCC\x81 \xF0\x9F\x99\x82",
       "\xC2\xA0" "caf\xC3\xA9 \xE2\x80\x8B e\xCC\x81 \xF0\x9F\x99\x82"},
      // Invalid UTF-8, a C1 control's encoding cut short included, shows as U+FFFD.
      {"\xFF\x9B \xC2", "\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_for_terminal(c.input), c.expected) << quote_for_dump(c.input);
    // Text escaped once shows the same when a message that holds it is escaped as a whole.
    EXPECT_EQ(escape_for_terminal(c.expected), c.expected) << quote_for_dump(c.input);
  }
}

TEST(EscapeJsonForTerminal, EscapesWhatTheWriterLeavesRawAndKeepsTheValue) {
  struct Case {
    nlohmann::json value;
    std::string expected;  // the indented text
  };
  const Case cases[] = {
      {{{"output", "caf\xC3\xA9\tdist/a b.zpk"}}, "{\n  \"output\": \"caf\xC3\xA9\\tdist/a b.zpk\"\n}"},
      {{{"output", "\x7F\xC2\x80\xC2\x85\xC2\x9B" "1m\xC2\x9F"}}, R"({
  "output": "\u007f\u0080\u0085\u009b1m\u009f"
})"},
      {{{"o\xE2\x80\xAE", {"\xE2\x80\xAA\xE2\x80\xAD\xE2\x81\xA6\xE2\x81\xA9\xE2\x80\xA8\xE2\x80\xA9", "\x1B[2J"}}},
       R"({
  "o\u202e": [
    "\u202a\u202d\u2066\u2069\u2028\u2029",
    "\u001b[2J"
  ]
})"},
      // The neighbours of the escaped ranges stay as they are.
      {{{"output", "\xC2\xA0\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"}},
       "{\n  \"output\": \"\xC2\xA0\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\"\n}"},
  };
  for (const Case& c : cases) {
    const std::string shown = escape_json_for_terminal(c.value.dump(2));
    EXPECT_EQ(shown, c.expected) << quote_for_dump(c.value.dump(2));
    EXPECT_EQ(nlohmann::json::parse(shown), c.value) << quote_for_dump(shown);
  }
}

}  // namespace
}  // namespace support::text
