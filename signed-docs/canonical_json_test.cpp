/*
 * Pins the exact bytes that canonical_json_bytes writes, checks that its numbers read back to the
 * same double, and that it refuses text that is not UTF-8.
 */
#include "signed-docs/canonical_json.hpp"

#include <gtest/gtest.h>

namespace signed_docs {
namespace {

using nlohmann::json;

TEST(CanonicalJson, WritesCompactJsonWithSortedKeysAndTheFixedEscapes) {
  struct Case {
    std::string_view what;
    json value;
    std::string_view expected;
  };
  // Byte order puts 'Z' (0x5A) before '_' (0x5F) before 'z' (0x7A), and the non-ASCII key, whose
  // lead byte 0xC3 is above every ASCII byte, after them all.
  const Case cases[] = {
      {"keys in byte order at every depth", json::parse(R"({"b":{"z":1,"a":[{"y":1,"x":2}]},"a":null})"),
       R"({"a":null,"b":{"a":[{"x":2,"y":1}],"z":1}})"},
      {"keys sorted by bytes, not letters", json{{"\xC3\xA9", 1}, {"z", 2}, {"Z", 3}, {"_", 4}},
       "{\"Z\":3,\"_\":4,\"z\":2,\"\xC3\xA9\":1}"},
      {"empty containers", json{{"a", json::object()}, {"b", json::array()}}, R"({"a":{},"b":[]})"},
      {"literals", json::array({true, false, nullptr}), "[true,false,null]"},
      {"negative integer", -1700000000, "-1700000000"},
      {"largest signed", INT64_MIN, "-9223372036854775808"},
      {"largest unsigned", UINT64_MAX, "18446744073709551615"},
      {"fraction", 1.5, "1.5"},
      {"shortest round trip", 0.1, "0.1"},
      {"quotation mark and backslash", "\"\\", R"("\"\\")"},
      {"named control escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other controls in lower-case hex", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"solidus, DEL and non-ASCII as they are", "/\x7F\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80",
       "\"/\x7F\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\""},
  };
  // Comparing the result with a string passes only when it holds a value equal to that string.
  for (const Case& c : cases) EXPECT_EQ(canonical_json_bytes(c.value), std::string(c.expected)) << c.what;
}

TEST(CanonicalJson, FloatingPointNumbersReadBackToTheSameDouble) {
  // Covers a repeating fraction, both ends of the exponent range and the smallest subnormal,
  // 5e-324.
  for (const double number : {0.1, 1.0 / 3.0, -2.5e-300, 1e300, 123456789.125, 5e-324}) {
    const auto text = canonical_json_bytes(number);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(json::parse(*text).get<double>(), number) << *text;
  }
}

TEST(CanonicalJson, RefusesTextThatIsNotUtf8) {
  // A lone 0xC3 is a lead byte with no continuation byte, so the strict writer throws and the
  // error carries its message.
  const auto text = canonical_json_bytes(json{{"a", "\xC3"}});
  ASSERT_FALSE(text.has_value());
  EXPECT_FALSE(text.error().message.empty());
}

}  // namespace
}  // namespace signed_docs
