/*
 * Tests lossy decoding against the maximal-subpart rule, and tests encoding at every sequence
 * length, including the non-scalar values that append_utf8 replaces.
 */
#include "support/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace support::text {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
  struct Case {
    std::string name;
    std::string input;
    std::string expected;
  };
  // In the mixed case, F1 80 80 is cut short by E1, E1 80 by C2, and C2 by b, so each gives one
  // U+FFFD; each lone 80 or BF gives its own.
  const Case cases[] = {
      {"ascii and multi-byte text pass unchanged", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"empty", "", ""},
      {"truncated four-byte sequence is one replacement", "\xF1\x80\x80", fffd},
      {"the mixed example of the standard", "a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d",
       "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"},
      {"overlong two-byte form", "\xC0\xAF", fffd + fffd},
      {"overlong three-byte form", "\xE0\x80\x80", fffd + fffd + fffd},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"bytes that never start a sequence", "\xF5\xFF", fffd + fffd},
      {"truncation at the very end", "x\xF0\x9F\x98", "x" + fffd},
      {"a lead byte followed by ascii", "\xE2\x82" "A", fffd + "A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.input), c.expected) << c.name;
    // For these cases the output equals the input exactly when the input is valid, which checks
    // is_valid_utf8 against the same table.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.name;
  }
}

TEST(Utf8, AppendEncodesEveryLengthAndRefusesNonScalars) {
  struct Case {
    char32_t code_point;
    std::string expected;
  };
  const Case cases[] = {
      {U'A', "A"},
      {0x7FF, "\xDF\xBF"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, fffd},
      {0x110000, fffd},
  };
  for (const Case& c : cases) {
    std::string out;
    // 0x10FFFF, for one, traces to F4 8F BF BF: 0xF0 | (0x10FFFF >> 18) is F4, and the next three
    // 6-bit groups are 0x0F, 0x3F and 0x3F, each put under 0x80.
    append_utf8(out, c.code_point);
    EXPECT_EQ(out, c.expected) << std::hex << static_cast<unsigned>(c.code_point);
  }
}

}  // namespace
}  // namespace support::text
