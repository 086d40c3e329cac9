#include "support/json/text_decoder.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/json/reader.hpp"

namespace {

using support::json::nesting_limit;
using support::json::parse_value;

// Folds success and failure into one string so that a single equality check covers both. A valid
// text gives "ok", and any error gives its full message with its position.
std::string parse_message(std::string_view text) {
  const auto value = parse_value(text);
  return value ? "ok" : to_string(value.error());
}

TEST(TextParser, SyntaxErrorsSayWhereReadingStopped) {
  // Pairs an input text with the exact message expected for it. Some inputs end inside a token,
  // some hold a wrong byte, and some stop after a complete value, so all three ways of stopping
  // are covered.
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\": 1,}", "trailing comma at line 1 column 9"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 9"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trUe", "expected ident at line 1 column 3"},
      {"nul1", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"\n\n   ]", "expected value at line 3 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e99999999999", "number out of range at line 1 column 13"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
  };
  // SCOPED_TRACE adds the input text to any failure report. Without it, a failed case in this loop
  // could not be told from the others.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_message(c.text), c.message);
  }
}

// Duplicate keys, -0, and the two integers that sit just at and just past the 64-bit unsigned
// maximum are the cases this value is built around.
TEST(TextParser, BuildsGenericValues) {
  const auto value = parse_value(
      " {\"b\": [1, -2, -0, 1.5, 18446744073709551615, 18446744073709551616, true, null],"
      " \"a\": \"\\u00e9\\ud83d\\ude00\\/\", \"a\": \"last\", \"c\": {}} ");
  ASSERT_TRUE(value) << to_string(value.error());
  const nlohmann::json& numbers = (*value)["b"];
  // A non-negative integer is stored as unsigned. Only -2 is stored as a signed integer.
  EXPECT_TRUE(numbers[0].is_number_unsigned());
  EXPECT_TRUE(numbers[1].is_number_integer());
  EXPECT_EQ(numbers[1].get<std::int64_t>(), -2);
  EXPECT_TRUE(numbers[2].is_number_float());  // minus zero stays a floating-point zero
  EXPECT_TRUE(std::signbit(numbers[2].get<double>()));
  // 18446744073709551615 is the largest value a uint64_t can hold, so it stays an integer. One
  // more than that no longer fits and falls back to floating point.
  EXPECT_EQ(numbers[4].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_TRUE(numbers[5].is_number_float());
  EXPECT_EQ((*value)["a"], "last");  // a key given twice keeps its last value
  EXPECT_EQ(parse_value("\"\\u00e9\\ud83d\\ude00\\/\"")->get<std::string>(), "\xc3\xa9\xf0\x9f\x98\x80/");
}

// With a limit of 128, 127 nested lists parse. The 128th '[' fails at column 128.
TEST(TextParser, RefusesNestingBeyondTheLimit) {
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  EXPECT_EQ(parse_message(nested(nesting_limit - 1)), "ok");
  EXPECT_EQ(parse_message(nested(nesting_limit)),
            "recursion limit exceeded at line 1 column 128");
  // The limit is never reached here, because the second '{' is read where a string key must start.
  // That fails at column 2.
  EXPECT_EQ(parse_message(std::string(100000, '{')),
            "key must be a string at line 1 column 2");
  EXPECT_EQ(parse_message(std::string(100000, '[')),
            "recursion limit exceeded at line 1 column 128");
}

}  // namespace
