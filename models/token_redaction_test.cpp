#include "models/token_redaction.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace models {
namespace {

TEST(RedactTokens, HidesTheUnionOfEveryOccurrence) {
  struct Case {
    std::string text;
    std::vector<std::string_view> tokens;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // Occurrences that only touch keep a marker each.
      {"key abc, abcabc and xabcx", {"abc"}, "key [redacted], [redacted][redacted] and x[redacted]x"},
      {"nothing to hide", {""}, "nothing to hide"},
      // A token inside a longer one never leaves the rest of the longer one showing.
      {"a sk-12345-long b sk-12345 c", {"sk-12345", "sk-12345-long"}, "a [redacted] b [redacted] c"},
      // Nor does a short token reach into the marker that hid a longer one.
      {"sk-abcdefghijklmnopqrstuvwxyz e", {"e", "sk-abcdefghijklmnopqrstuvwxyz"}, "[redacted] [redacted]"},
      // Overlapping tokens, in either order: no character of either is left.
      {"xyzw", {"yzw", "xyz"}, "[redacted]"},
      {"xyzw", {"xyz", "yzw"}, "[redacted]"},
      {"sk-live-aaaaaaaaaaaa-K9x2-bbbbbbbbbbbbbbbbbbbbbbbb!",
       {"sk-live-aaaaaaaaaaaa-K9x2", "K9x2-bbbbbbbbbbbbbbbbbbbbbbbb"},
       "[redacted]!"},
      // A chain of three, the last reached only through the second.
      {"<abcdefg>", {"abc", "cde", "efg"}, "<[redacted]>"},
      // Occurrences of one token that overlap one another.
      {"aaaaa b aa", {"aaa"}, "[redacted] b aa"},
      {"abababa", {"aba"}, "[redacted]"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_tokens(c.text, c.tokens), c.expected) << c.text;
}

// The plain definition: mark each byte that an occurrence covers, then write one marker per run
// of marked bytes, a run ending where no occurrence that began inside it reaches on.
std::string redact_by_definition(const std::string& text, const std::vector<std::string>& tokens) {
  std::vector<std::size_t> reach(text.size() + 1, 0);  // end of the furthest occurrence starting here
  for (const std::string& token : tokens) {
    for (std::size_t at = 0; at + token.size() <= text.size(); ++at) {
      if (text.compare(at, token.size(), token) == 0) reach[at] = std::max(reach[at], at + token.size());
    }
  }
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (reach[at] == 0) {
      out += text[at++];
      continue;
    }
    std::size_t end = reach[at];
    for (std::size_t inside = at; inside < end; ++inside) end = std::max(end, reach[inside]);
    out += "[redacted]";
    at = end;
  }
  return out;
}

TEST(RedactTokens, AgreesWithThePlainDefinitionOnRepetitiveTexts) {
  // Two letters make tokens that overlap themselves and each other in every way.
  std::mt19937 random(20240611);
  const auto word = [&random](std::size_t longest) {
    std::string text(std::uniform_int_distribution<std::size_t>(1, longest)(random), 'a');
    for (char& c : text) c = "ab"[random() % 2];
    return text;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::string text = word(40);
    const std::vector<std::string> tokens = {word(5), word(5), word(3)};
    const std::vector<std::string_view> views(tokens.begin(), tokens.end());
    ASSERT_EQ(redact_tokens(text, views), redact_by_definition(text, tokens))
        << text << " / " << tokens[0] << " " << tokens[1] << " " << tokens[2];
  }
}

TEST(SecretTokens, HideTokensOfTwentyCharactersAndTheEndpointsOwnOnlyInServerText) {
  const std::string nineteen = "sk-no-key-required!";   // 19 characters
  const std::string twenty = "sk-0123456789abcdefg";    // 20 characters
  const std::string nineteen_letters = "ключ-ключ-ключ-ключ";  // 19 characters, 35 bytes
  const SecretTokens secrets({nineteen, twenty, nineteen_letters, "EMPTY"});
  const std::string answer = "use " + nineteen + ", " + nineteen_letters + " or EMPTY, not " + twenty;
  EXPECT_EQ(secrets.hide(answer), "use " + nineteen + ", " + nineteen_letters + " or EMPTY, not [redacted]");
  EXPECT_EQ(secrets.with_endpoint_token("EMPTY").hide(answer),
            "use " + nineteen + ", " + nineteen_letters + " or [redacted], not [redacted]");
  EXPECT_EQ(SecretTokens().hide(answer), answer);
}

TEST(SecretTokens, HideATokenAsAServerTrimsIt) {
  const std::string key = "sk-proj-0123456789abcdef";
  struct Case {
    std::string name;
    std::string configured;
    std::string endpoint_token;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"trailing space, echoed trimmed", key + " ", "", "bad key \"" + key + "\"", "bad key \"[redacted]\""},
      {"white space of every kind around it", " \t" + key + "\r\n", "", "key=" + key + ";", "key=[redacted];"},
      {"echoed as given", key + "  ", "", "[" + key + "  ]", "[[redacted]  ]"},
      // The floor counts the trimmed token: padding does not make a placeholder a secret.
      {"a padded placeholder", "sk-no-key-required  ", "", "sk-no-key-required", "sk-no-key-required"},
      {"the endpoint's short token, trimmed, in server text", "", "EMPTY ", "got EMPTY.", "got [redacted]."},
      {"an endpoint token of white space alone hides nothing", "", " \t", "a \t b", "a \t b"},
  };
  for (const Case& c : cases) {
    const SecretTokens secrets = SecretTokens({c.configured}).with_endpoint_token(c.endpoint_token);
    EXPECT_EQ(secrets.hide(c.text), c.expected) << c.name;
  }
}

TEST(SecretTokens, QuoteAtMostFourKibibytesOfServerText) {
  const std::size_t limit = SecretTokens::shown_server_text_bytes;
  const std::string token = "sk-live-0123456789abcdefghij";
  const std::string a(limit, 'a');
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"one byte over", a + "b", a + "... (1 more byte)"},
      {"a five-megabyte body", std::string(5 << 20, 'x'),
       std::string(limit, 'x') + "... (" + std::to_string((5 << 20) - limit) + " more bytes)"},
      // The cut falls between characters, between escapes and before a marker, never inside.
      {"a two-byte character across the limit", a.substr(1) + e_acute + "z",
       a.substr(1) + "... (3 more bytes)"},
      {"an escape across the limit", a.substr(3) + "\x1B" + "z", a.substr(3) + "... (2 more bytes)"},
      // What is left out counts the server's bytes, a hidden token's included, not what they
      // would have shown as.
      {"a token across the limit", a.substr(5) + token + "z",
       a.substr(5) + "... (" + std::to_string(token.size() + 1) + " more bytes)"},
      {"a token that fits before the limit", a.substr(10) + token + "z",
       a.substr(10) + "[redacted]... (1 more byte)"},
      {"invalid UTF-8 shown replaced", a.substr(3) + "\xFF" + "\xFF",
       a.substr(3) + "\uFFFD" + "... (1 more byte)"},
  };
  const SecretTokens secrets({token});
  for (const Case& c : cases) {
    const std::string quoted = secrets.server_text_for_error(c.text);
    EXPECT_EQ(quoted, c.expected) << c.name;
    EXPECT_EQ(quoted.find(token.substr(0, 12)), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace models
