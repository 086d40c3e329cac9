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
  // Streaming the expected text into the failure message names the failing case.
  for (const Case& c : cases) EXPECT_EQ(quote_for_dump(c.input), c.expected) << c.expected;
}

}  // namespace
}  // namespace support::text
