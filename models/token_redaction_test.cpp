#include "models/token_redaction.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace models {
namespace {

TEST(RedactTokens, HidesEachTokenWhereItStartsFirstAndLongest) {
  struct Case {
    std::string text;
    std::vector<std::string_view> tokens;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"key abc, abcabc and xabcx", {"abc"}, "key [redacted], [redacted][redacted] and x[redacted]x"},
      {"nothing to hide", {""}, "nothing to hide"},
      // A token inside a longer one never leaves the rest of the longer one showing.
      {"a sk-12345-long b sk-12345 c", {"sk-12345", "sk-12345-long"}, "a [redacted] b [redacted] c"},
      // Nor does a short token reach into the marker that hid a longer one.
      {"sk-abcdefghijklmnopqrstuvwxyz e", {"e", "sk-abcdefghijklmnopqrstuvwxyz"}, "[redacted] [redacted]"},
      // Overlapping tokens: the one that starts first is hidden.
      {"xyzw", {"yzw", "xyz"}, "[redacted]w"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_tokens(c.text, c.tokens), c.expected) << c.text;
}

TEST(SecretTokens, HideTokensOfTwentyCharactersAndTheEndpointsOwnOnlyInServerText) {
  const std::string nineteen = "sk-no-key-required!";   // 19 characters
  const std::string twenty = "sk-0123456789abcdefg";    // 20 characters
  const std::string nineteen_letters = "ключ-ключ-ключ-ключ";  // 19 characters, 35 bytes
  const SecretTokens secrets({nineteen, twenty, nineteen_letters, "EMPTY"});
  const std::string answer = "use " + nineteen + ", " + nineteen_letters + " or EMPTY, not " + twenty;
  EXPECT_EQ(secrets.hide(answer), "use " + nineteen + ", " + nineteen_letters + " or EMPTY, not [redacted]");
  EXPECT_EQ(secrets.hide(answer, "EMPTY"), "use " + nineteen + ", " + nineteen_letters + " or [redacted], not [redacted]");
  EXPECT_EQ(SecretTokens().hide(answer), answer);
}

}  // namespace
}  // namespace models
