/*
 * Checks that ASCII lowering leaves every non-letter and non-ASCII byte alone. It also checks that
 * full lowering follows Unicode, including the one-to-many U+0130 mapping, sigma that depends on
 * its context, and the replacement of invalid bytes.
 */
#include "support/text/case.hpp"

#include <gtest/gtest.h>

#include <string>

namespace support::text {
namespace {

TEST(Case, AsciiLowerTouchesOnlyAsciiLetters) {
  EXPECT_EQ(to_ascii_lower("Hello WORLD_09 \xC3\x89t\xC3\xA9"), "hello world_09 \xC3\x89t\xC3\xA9");
  // These four characters sit just outside the ranges A-Z and a-z.
  EXPECT_EQ(to_ascii_lower("@[`{"), "@[`{");
}

TEST(Case, FullLowerUsesUnicodeMappings) {
  struct Case {
    std::string name;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"ascii", "FallBack", "fallback"},
      {"cyrillic", "\xD0\xA1\xD0\xB8\xD1\x81\xD1\x82\xD0\xB5\xD0\xBC",
       "\xD1\x81\xD0\xB8\xD1\x81\xD1\x82\xD0\xB5\xD0\xBC"},  // Систем -> систем
      {"capital I with dot becomes two code points", "\xC4\xB0", "i\xCC\x87"},
      {"sharp s stays", "\xC3\x9F", "\xC3\x9F"},
      {"capital sharp s", "\xE1\xBA\x9E", "\xC3\x9F"},
      {"sigma inside a word", "\xCE\xA3\xCE\x91\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1\xCF\x83\xCE\xB1"},
      {"sigma ending a word", "\xCE\x9F\xCE\xA3 x", "\xCE\xBF\xCF\x82 x"},
      {"sigma ending a word before a quote mark", "\xCE\x9F\xCE\xA3'", "\xCE\xBF\xCF\x82'"},
      {"sigma alone", "\xCE\xA3", "\xCF\x83"},
      {"title case digraph", "\xC7\x85", "\xC7\x86"},
      {"invalid bytes become U+FFFD", "A\xFF", "a\xEF\xBF\xBD"},
  };
  // Each failure names its case.
  for (const Case& c : cases) EXPECT_EQ(to_lower(c.input), c.expected) << c.name;
}

}  // namespace
}  // namespace support::text
