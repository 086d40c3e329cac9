#include "support/text/debug_quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace support::text {
namespace {

TEST(DebugQuote, EscapesWhatDoesNotPrint) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ now", R"("say \"hi\" \\ now")"},
      {std::string("\t\r\n\0", 4), R"("\t\r\n\0")"},
      {"\x1B\x7F", R"("\u{1b}\u{7f}")"},
      {"caf\xC3\xA9 \xD0\xB6", "\"caf\xC3\xA9 \xD0\xB6\""},
      {"\xC2\xA0\xE2\x80\x8B\xE2\x80\xA8", R"("\u{a0}\u{200b}\u{2028}")"},
      {"e\xCC\x81", R"("e\u{301}")"},
      {"\xFF", "\"\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_for_dump(c.input), c.expected) << c.expected;
}

TEST(EscapeControls, EscapesControlsButTheTabAndKeepsEverythingElse) {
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
      {"\xC2\xA0" "caf\xC3\xA9 \xE2\x80\x8B \xE2\x80\xA8 e\xCC\x81", "\xC2\xA0" "caf\xC3\xA9 \xE2\x80\x8B \xE2\x80\xA8 e\xCC\x81"},
      {"\xFF\x9B", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_controls(c.input), c.expected) << quote_for_dump(c.input);
}

}  // namespace
}  // namespace support::text
