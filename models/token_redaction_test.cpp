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

// A token as JSON writers give it: each character as itself or escaped, in any mix.
struct Spelled {
  std::string name;
  std::string token;
  std::string text;
};

const std::vector<Spelled>& json_spellings() {
  static const std::vector<Spelled> spellings = {
      {"PHP escapes every slash", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
       R"(wJalrXUtnFEMI\/K7MDENG\/bPxRfiCYEXAMPLEKEY)"},
      {"Go escapes <, > and &", "sk-<live>&0123456789abcdef", R"(sk-\u003clive\u003e\u00260123456789abcdef)"},
      {"every character escaped, hex in lower case", "sk-AB/+0123456789abcdef",
       R"(\u0073\u006b\u002d\u0041\u0042\u002f\u002b\u0030\u0031\u0032\u0033\u0034\u0035\u0036\u0037\u0038)"
       R"(\u0039\u0061\u0062\u0063\u0064\u0065\u0066)"},
      {"every character escaped, hex in upper case", "sk-AB/+0123456789abcdef",
       R"(\u0073\u006B\u002D\u0041\u0042\u002F\u002B\u0030\u0031\u0032\u0033\u0034\u0035\u0036\u0037\u0038)"
       R"(\u0039\u0061\u0062\u0063\u0064\u0065\u0066)"},
      {"raw and escaped mixed", "sk-AB/+0123456789abcdef", R"(s\u006b-A\u0042\/+01\u00323456789\u0061bcde\u0066)"},
      {"letters beyond ASCII escaped", "ключ-ключ-ключ-ключ-ключ", R"(\u043a\u043b\u044e\u0447-ключ-\u043A\u043B)"
                                                                  R"(\u044E\u0447-ключ-ключ)"},
      {"a character beyond the BMP as a surrogate pair, in either case", "key-\xF0\x9F\x98\x80-0123456789abcdef",
       R"(key-\ud83d\ude00-0123456789abcdef)"},
      {"the pair in upper case", "key-\xF0\x9F\x98\x80-0123456789abcdef", R"(key-\uD83D\uDE00-0123456789abcdef)"},
      {"quote and backslash in short escapes", "sk-\"quoted\"\\back-0123456789", R"(sk-\"quoted\"\\back-0123456789)"},
      // A text that is no JSON shows a backslash as it is, even where it reads like an escape.
      {"quote and backslash raw", "sk-\"quoted\"\\back-0123456789", "sk-\"quoted\"\\back-0123456789"},
      {"the other short escapes", "sk-\b\f\n\r\t-0123456789abcdef", R"(sk-\b\f\n\r\t-0123456789abcdef)"},
      {"a backslash that starts no escape before the token", "sk-live-0123456789abcdef",
       R"(\sk-live-0123456789abcdef)"},
  };
  return spellings;
}

TEST(SecretTokens, HideATokenInEveryJsonSpellingWhereverServerTextIsQuoted) {
  const std::size_t limit = SecretTokens::shown_server_text_bytes;
  for (const Spelled& spelled : json_spellings()) {
    SCOPED_TRACE(spelled.name);
    const SecretTokens secrets({spelled.token});
    const bool stray_backslash = spelled.text.starts_with(R"(\s)");
    const std::string before = R"({"error":{"message":"Incorrect API key provided: )";
    const std::string hidden = stray_backslash ? R"(\[redacted])" : "[redacted]";
    // In an answer or a debug line, in an error, and in an error whose cut falls inside it.
    EXPECT_EQ(secrets.hide(before + spelled.text + "\"}}"), before + hidden + "\"}}");
    EXPECT_EQ(secrets.server_text_for_error(before + spelled.text + "\"}}"), before + hidden + "\"}}");
    const std::string filler(limit - 4, 'x');
    const std::size_t tail = spelled.text.size() + 2 - (stray_backslash ? 1 : 0);
    EXPECT_EQ(secrets.server_text_for_error(filler + spelled.text + "\"}"),
              filler + (stray_backslash ? "\\" : "") + "... (" + std::to_string(tail) + " more bytes)");
  }
}

TEST(RedactTokens, LeavesTextThatSpellsNoToken) {
  const std::string token = "sk-AB/0123456789abcdef";
  const std::vector<std::string> texts = {
      R"(sk-AB\u002g0123456789abcdef)",   // not hexadecimal
      R"(sk-AB\u2f0123456789abcdef)",     // too few digits
      R"(sk-AB\U002F0123456789abcdef)",   // JSON has no \U
      R"(sk-AB\u0030123456789abcdef)",    // another character
      R"(sk-AB\\/0123456789abcdef)",      // an escaped backslash, then a slash
      R"(sk-AB\ud800/0123456789abcdef)",  // a lone surrogate
      R"(\uD83D\uD83D\uDE00 \uDE00\ud83d)",
      "sk-AB\\",
  };
  for (const std::string& text : texts) EXPECT_EQ(redact_tokens(text, {token}), text) << text;
}

TEST(RedactTokens, JoinsOverlapsWhateverTheirSpelling) {
  const std::string first = "sk-live-aaaa/K9x2";
  const std::string second = "K9x2-bbbb/bbbb";
  EXPECT_EQ(redact_tokens(R"(<sk-live-aaaa\/K9x2-bbbb\/bbbb>)", {first, second}), "<[redacted]>");
  EXPECT_EQ(redact_tokens(R"(<sk-live-aaaa/K9x\u0032-bbbb/bbbb>)", {first, second}), "<[redacted]>");
  // Two spellings of one token, touching: one marker each.
  EXPECT_EQ(redact_tokens(R"(sk-live-aaaa/K9x2sk-live-aaaa\/K9x2)", {first}), "[redacted][redacted]");
}

TEST(RedactTokens, HidesATokenSpelledAnyWayInAnyMix) {
  // Each character of the token in a spelling picked at random among those a JSON writer may
  // give it, between fillers that cannot be part of it.
  const std::string token = "sk-Ab/<\"\\\xC3\xA9\xF0\x9F\x98\x80+9";
  struct Character {
    std::string raw;
    std::vector<std::string> escaped;
  };
  const std::vector<Character> characters = {
      {"s", {R"(\u0073)"}}, {"k", {R"(\u006b)", R"(\u006B)"}}, {"-", {R"(\u002d)", R"(\u002D)"}},
      {"A", {R"(\u0041)"}}, {"b", {R"(\u0062)"}},              {"/", {R"(\/)", R"(\u002f)", R"(\u002F)"}},
      {"<", {R"(\u003c)", R"(\u003C)"}}, {"\"", {R"(\")", R"(\u0022)"}},
      {"\\", {R"(\\)", R"(\u005c)", R"(\u005C)"}}, {"\xC3\xA9", {R"(\u00e9)", R"(\u00E9)"}},
      {"\xF0\x9F\x98\x80", {R"(\ud83d\ude00)", R"(\uD83D\uDE00)", R"(\uD83D\ude00)"}},
      {"+", {R"(\u002b)"}}, {"9", {R"(\u0039)"}},
  };
  std::mt19937 random(20250611);
  const auto filler = [&random] {
    std::string text(random() % 4, ' ');
    for (char& c : text) c = " #.x"[random() % 4];
    return text;
  };
  for (int round = 0; round < 2000; ++round) {
    std::string spelled;
    for (const Character& character : characters) {
      const std::size_t pick = random() % (character.escaped.size() + 1);
      // A raw backslash is left to texts that escape nothing: no JSON writer leaves one raw.
      const bool raw = pick == 0 && character.raw != "\\";
      spelled += raw ? character.raw : character.escaped[pick == 0 ? 0 : pick - 1];
    }
    const std::string before = filler();
    const std::string after = filler();
    ASSERT_EQ(redact_tokens(before + spelled + after, {token}), before + "[redacted]" + after) << spelled;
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
