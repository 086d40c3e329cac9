#include "support/text/white_space.hpp"

#include <gtest/gtest.h>

#include <string>

namespace support::text {
namespace {

TEST(WhiteSpace, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  x  ", "x"},
      {"a b", "a b"},
      {"\xC2\xA0x\xC2\x85", "x"},                        // no-break space, next line
      {"\xE3\x80\x80mid\xE2\x80\xA8\xE2\x80\x8A", "mid"},  // ideographic space, line separator, hair space
      {"\xE1\x9A\x80y\xE2\x81\x9F", "y"},                // ogham space mark, medium mathematical space
      {"\xE2\x80\x8Bz\xE2\x80\x8B", "\xE2\x80\x8Bz\xE2\x80\x8B"},  // zero width space is not white space
      {" \xC3\xA9 ", "\xC3\xA9"},
      {" \x80 ", "\x80"},                                // invalid bytes stop the trim
      {"\xA0 x", "\xA0 x"},                              // a lone continuation byte is not U+00A0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_white_space(c.input), c.expected) << '"' << c.input << '"';
  }
}

TEST(WhiteSpace, PropertyCoversTheWholeSet) {
  const char32_t white[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680,
                            0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  const char32_t other[] = {0x08, 0x0E, 0x1F, 'a', 0x180E, 0x200B, 0x2060, 0xFEFF, 0x1FFF, 0x200C};
  for (char32_t c : white) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  for (char32_t c : other) EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

}  // namespace
}  // namespace support::text
