/*
 * Checks the typed JSON reader on sample records, reading each document both straight from text
 * and through a generic value that parse_value builds first. The sample namespace describes each
 * record for the reader: the functions taking a Tag give the record's fields by member pointer,
 * each required, optional or defaulted, and the enum's string variants. The tests compare decoded
 * records with expected ones. For faulty input they compare the message read from text, which ends
 * with a line and column, with the message read from the value, which carries no position.
 */
#include "support/json/reader.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// A small family of records that uses every kind of field the reader knows.
namespace sample {

// Read from one of the strings given in enum_variants, or from an object whose single key is such
// a string and whose value is null, as {"green": null} in the second test.
enum class Color : std::uint8_t { Red, Green, Blue };

// Read from an object keyed by name and size, or from a two-element array in that order. size
// takes the full unsigned 64-bit range but no negative, fractional or exponent-written number.
struct Part {
  std::string name;
  std::uint64_t size = 0;

  bool operator==(const Part&) const = default;
};

// The member order matches the order in record_fields, which is also the element order of the
// eight-element array form.
struct Box {
  Color color = Color::Red;
  std::optional<std::string> label;
  std::vector<Part> parts;
  // This initializer is what the defaulted key keeps when it is absent; the second test expects
  // "none" for every case that leaves note out.
  std::string note = "none";
  bool sealed = false;
  std::optional<std::int32_t> level;
  std::int64_t stamp = 0;
  // Holds any JSON value as read. When the key is absent it stays null.
  nlohmann::json extra;

  bool operator==(const Box&) const = default;
};

// Its reader refuses any key other than a, b and c, unlike Part and Box, which skip unknown keys.
struct Strict {
  std::string a;
  std::string b;
  std::string c;
};

namespace json = support::json;

// Each string maps to one enumerator. The unknown-variant message lists the strings in this order:
// `red`, `green`, `blue`.
const json::Variants<Color>& enum_variants(json::Tag<Color>) {
  // A function-local static is built on the first call, so every call returns the same object.
  static const json::Variants<Color> variants{
      {"red", Color::Red}, {"green", Color::Green}, {"blue", Color::Blue}};
  return variants;
}

const json::RecordFields<Part>& record_fields(json::Tag<Part>) {
  // Both fields are required, so {"name": "a"} fails with missing field `size`.
  static const json::RecordFields<Part> fields{"Part", {
      json::required("name", &Part::name),
      json::required("size", &Part::size),
  }};
  return fields;
}

const json::RecordFields<Box>& record_fields(json::Tag<Box>) {
  // Required keys must appear. Optional ones give nullopt when absent or null. Defaulted ones keep
  // the member's initializer when absent, in both the object form and a short array form.
  static const json::RecordFields<Box> fields{"Box", {
      json::required("color", &Box::color),
      json::optional("label", &Box::label),
      json::required("parts", &Box::parts),
      json::defaulted("note", &Box::note),
      json::required("sealed", &Box::sealed),
      json::optional("level", &Box::level),
      json::defaulted("stamp", &Box::stamp),
      json::defaulted("extra", &Box::extra),
  }};
  return fields;
}

// The trailing UnknownKeys::refuse turns an unknown key into an error. The other records leave it
// out, and their unknown keys are skipped, as "unknown" is in the first test.
const json::RecordFields<Strict>& record_fields(json::Tag<Strict>) {
  static const json::RecordFields<Strict> fields{"Strict", {
      json::required("a", &Strict::a),
      json::required("b", &Strict::b),
      json::required("c", &Strict::c),
  }, json::UnknownKeys::refuse};
  return fields;
}

}  // namespace sample

namespace {

using support::json::Error;
using support::json::from_text;
using support::json::from_value;
using support::json::parse_value;

// Gives "ok" or the error text. Read from text, the error ends with the place where reading
// stopped.
std::string text_message(std::string_view text) {
  const auto box = from_text<sample::Box>(text);
  return box ? "ok" : to_string(box.error());
}

// The same document parsed first into a generic value; "unparsable" when the text is no JSON.
std::string value_message(std::string_view text) {
  const auto value = parse_value(text);
  // No case in the failure test uses text that parse_value rejects, so that test never expects
  // this answer.
  if (!value) return "unparsable";
  const auto box = from_value<sample::Box>(*value);
  return box ? "ok" : to_string(box.error());
}

// The object form lists keys out of order and adds an unknown key with nested containers, which
// must be skipped. The array form gives the same eight values by position. In both forms the
// second Part is itself an array, and the numbers sit at the limits: u64 max for size, i32 min for
// level, i64 min for stamp.
TEST(Reader, ReadsBothFormsFromTextAndFromValue) {
  sample::Box expected;
  expected.color = sample::Color::Blue;
  expected.label = "tools";
  expected.parts = {{"bolt", 3}, {"nut", 18446744073709551615u}};
  expected.note = "fragile";
  expected.sealed = true;
  expected.level = -2147483648;
  // The literal 9223372036854775808 does not fit a signed 64-bit type before negation, so i64 min
  // is written as one less than max, minus one.
  expected.stamp = -9223372036854775807 - 1;
  expected.extra = nlohmann::json{{"any", {1, "x", nullptr}}};

  const std::string object = R"( {
    "extra": {"any": [1, "x", null]}, "unknown": {"deep": [[], {}]},
    "color": "blue", "label": "tools",
    "parts": [{"name": "bolt", "size": 3}, ["nut", 18446744073709551615]],
    "note": "fragile", "sealed": true, "level": -2147483648, "stamp": -9223372036854775808
  } )";
  const std::string array = R"(["blue", "tools", [{"name": "bolt", "size": 3},
    ["nut", 18446744073709551615]], "fragile", true, -2147483648, -9223372036854775808,
    {"any": [1, "x", null]}])";
  // Each form must decode to the same Box both straight from text and from the generic value.
  for (const std::string& text : {object, array}) {
    SCOPED_TRACE(text);
    const auto from_json_text = from_text<sample::Box>(text);
    ASSERT_TRUE(from_json_text) << to_string(from_json_text.error());
    EXPECT_EQ(*from_json_text, expected);
    const auto generic = parse_value(text);
    ASSERT_TRUE(generic);
    const auto from_generic = from_value<sample::Box>(*generic);
    ASSERT_TRUE(from_generic) << to_string(from_generic.error());
    EXPECT_EQ(*from_generic, expected);
  }
}

// Absent keys and explicit nulls both give nullopt for the optionals. Absent defaulted keys keep
// their initializers. The six-element array ends after level, so stamp and extra take their
// defaults, while note comes from "n".
TEST(Reader, AbsentKeysAndShortArraysSettleByPresence) {
  struct Case {
    std::string text;
    std::optional<std::string> label;
    std::string note;
    std::optional<std::int32_t> level;
    sample::Color color;
  };
  const std::vector<Case> cases = {
      {R"({"color": "red", "parts": [], "sealed": false})", std::nullopt, "none", std::nullopt,
       sample::Color::Red},
      {R"({"color": {"green": null}, "label": null, "parts": [], "sealed": false, "level": null})",
       std::nullopt, "none", std::nullopt, sample::Color::Green},
      {R"(["red", null, [], "n", false, 7])", std::nullopt, "n", 7, sample::Color::Red},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto box = from_text<sample::Box>(c.text);
    ASSERT_TRUE(box) << to_string(box.error());
    EXPECT_EQ(box->label, c.label);
    EXPECT_EQ(box->note, c.note);
    EXPECT_EQ(box->level, c.level);
    EXPECT_EQ(box->color, c.color);
    // No case gives stamp or extra, so they stay 0 and a null json in every case.
    EXPECT_EQ(box->stamp, 0);
    EXPECT_TRUE(box->extra.is_null());
  }
}

// Each faulty document, read from text (the message ends with the place where reading stopped)
// and from the generic value parsed from the same text.
TEST(Reader, FailuresReadTheSameFromTextAndFromValue) {
  struct Case {
    std::string text;
    std::string from_text;
    std::string from_value;  // empty: the text's message without its position
  };
  // Columns count the bytes before the stopping point on its line. The first text is 29 bytes long
  // and the missing field is found after its closing brace, so the column is 29.
  const std::vector<Case> cases = {
      {R"({"parts": [], "sealed": true})", "missing field `color` at line 1 column 29", ""},
      // The first missing key in declaration order, after every key was read.
      {R"({"label": "x"})", "missing field `color` at line 1 column 14", ""},
      {R"({"color": "red", "parts": [{"name": "a"}], "sealed": true})",
       "missing field `size` at line 1 column 40", ""},
      {R"({"color": "red", "color": "blue"})", "duplicate field `color` at line 1 column 24",
       "missing field `parts`"},
      {R"({"label": null, "label": "x"})", "duplicate field `label` at line 1 column 23",
       "missing field `color`"},
      {R"({"color": "Red"})",
       "unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 15", ""},
      {R"({"color": {"red": 1}})", "invalid type: integer `1`, expected unit at line 1 column 19",
       ""},
      {R"({"color": {"red": null, "blue": null}})", "expected value at line 1 column 22",
       "invalid value: map, expected map with a single key"},
      {R"({"color": {}})", "expected value at line 1 column 12",
       "invalid value: map, expected map with a single key"},
      {R"({"color": 3})", "expected value at line 1 column 11",
       "invalid type: integer `3`, expected string or map"},
      {R"({"color": null})", "expected value at line 1 column 11",
       "invalid type: null, expected string or map"},
      {R"({"label": 1})", "invalid type: integer `1`, expected a string at line 1 column 11", ""},
      {R"({"label": [1]})", "invalid type: sequence, expected a string at line 1 column 10", ""},
      {R"({"parts": null})", "invalid type: null, expected a sequence at line 1 column 14", ""},
      {R"({"parts": {}})", "invalid type: map, expected a sequence at line 1 column 10", ""},
      {R"({"parts": ["a"]})",
       "invalid type: string \"a\", expected struct Part at line 1 column 14", ""},
      {R"({"sealed": 1.5})",
       "invalid type: floating point `1.5`, expected a boolean at line 1 column 14", ""},
      {R"({"parts": [{"name": "a", "size": -1}]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 35", ""},
      {R"({"parts": [{"name": "a", "size": 2.0}]})",
       "invalid type: floating point `2.0`, expected u64 at line 1 column 36", ""},
      {R"({"parts": [{"name": "a", "size": 1e2}]})",
       "invalid type: floating point `100.0`, expected u64 at line 1 column 36", ""},
      {R"({"parts": [{"name": "a", "size": 18446744073709551616}]})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 53", ""},
      {R"({"parts": [{"name": "a", "size": "1"}]})",
       "invalid type: string \"1\", expected u64 at line 1 column 36", ""},
      {R"({"level": 2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 20", ""},
      {R"({"level": -2147483649})",
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 21", ""},
      {R"({"level": -0})", "invalid type: floating point `-0.0`, expected i32 at line 1 column 12",
       ""},
      {R"({"stamp": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 29", ""},
      {R"({"stamp": true})", "invalid type: boolean `true`, expected i64 at line 1 column 14", ""},
      {R"("box")", "invalid type: string \"box\", expected struct Box at line 1 column 5", ""},
      {R"([])", "invalid length 0, expected struct Box with 8 elements at line 1 column 2", ""},
      // A defaulted field at the end of a short array takes its default, a required one fails.
      {R"(["red", null, []])",
       "invalid length 4, expected struct Box with 8 elements at line 1 column 17", ""},
      {R"(["red", null, [], "n", true, null, 1, null, 9])",
       "trailing characters at line 1 column 45",
       "invalid length 9, expected fewer elements in array"},
      // The first fault met decides: in text the document's order, in a value the keys' order.
      {R"({"sealed": "no", "label": 5})",
       "invalid type: string \"no\", expected a boolean at line 1 column 15",
       "invalid type: integer `5`, expected a string"},
      {"{\n  \"color\": \"red\",\n  \"label\": \"caf\xc3\xa9\",\n  \"parts\": [1]\n}",
       "invalid type: integer `1`, expected struct Part at line 4 column 13", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_message(c.text), c.from_text);
    const std::string without_position = c.from_text.substr(0, c.from_text.rfind(" at line "));
    // An empty expectation means the value path must give the text message without its position.
    // Otherwise the two paths differ. For example, a generic value keeps a repeated key once, with
    // its last value, so {"color": "red", "color": "blue"} reports the later missing field
    // `parts`.
    EXPECT_EQ(value_message(c.text), c.from_value.empty() ? without_position : c.from_value);
  }
}

TEST(Reader, UnknownKeysAreSkippedOrRefusedAndSkippedValuesMustBeWellFormed) {
  struct Case {
    std::string text;
    std::string message;
  };
  // In the first case z is refused as soon as its key is read, at column 14, before b and c. In
  // the second, b's type error comes before z is reached.
  const std::vector<Case> cases = {
      {R"({"a": "1", "z": 1, "b": "2", "c": "3"})",
       "unknown field `z`, expected one of `a`, `b`, `c` at line 1 column 14"},
      {R"({"a": "1", "b": 2, "z": 1})", "invalid type: integer `2`, expected a string at line 1 column 17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto strict = from_text<sample::Strict>(c.text);
    ASSERT_FALSE(strict);
    EXPECT_EQ(to_string(strict.error()), c.message);
  }
  // In a value the keys come in byte order: "b" is met before "z".
  const auto strict = from_value<sample::Strict>(*parse_value(R"({"z": 1, "b": 2})"));
  ASSERT_FALSE(strict);
  EXPECT_EQ(to_string(strict.error()), "invalid type: integer `2`, expected a string");

  // Skipped values are checked by the grammar of skipping, which knows no trailing commas.
  const std::vector<Case> skipped = {
      {R"({"x": [1,], "color": "red"})", "expected value at line 1 column 10"},
      {R"({"x": {"a": 1,}})", "key must be a string at line 1 column 15"},
      {R"({"x": [1 2]})", "expected `,` or `]` at line 1 column 10"},
      {R"({"x": {"a" 1}})", "expected `:` at line 1 column 12"},
      {R"({"x": [[[{"a": [tru]}]]]})", "expected ident at line 1 column 20"},
      {R"({"x": "\q"})", "invalid escape at line 1 column 9"},
      {R"({"x": 01})", "invalid number at line 1 column 8"},
      {R"({"x": -})", "invalid number at line 1 column 8"},
      {R"({"x": [1, {"b": 2}})", "expected `,` or `]` at line 1 column 19"},
      {R"({"x": [1, {"b": 2})", "EOF while parsing a list at line 1 column 18"},
      {R"({"x": [)", "EOF while parsing a list at line 1 column 7"},
      {"{\"x\": \"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
  };
  // Each fault lies inside the value of the unknown key x. It is found by the skipping grammar,
  // which reports its own syntax messages.
  for (const Case& c : skipped) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_message(c.text), c.message);
  }
  // Skipping knows no nesting limit and never evaluates a number.
  const auto deep = std::string(1000, '[') + std::string(1000, ']');
  // Each value sits under the unknown key x ahead of a complete Box. "ok" shows the skip consumed
  // exactly that value and the fields after it were still read.
  for (const std::string& skipped_value : {deep, std::string("-1e99999999999999999999999")}) {
    EXPECT_EQ(text_message(R"({"x": )" + skipped_value +
                           R"(, "color": "red", "parts": [], "sealed": true})"),
              "ok");
  }
}

}  // namespace
