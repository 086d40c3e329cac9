/*
 * Tests check_payload_limits with the packer's limits, one case on each side of each bound, and
 * which fault is reported when a payload holds several. Results compare as whole expected values,
 * so both the error kind and, for key errors, the offending key must match.
 */
#include "signed-docs/payload_limits.hpp"

#include <gtest/gtest.h>

#include "signed-docs/canonical_json.hpp"

namespace signed_docs {
namespace {

using nlohmann::json;

// The packer's limits.
constexpr PayloadLimits package_limits{262144, 16, 65536, 128};

// Errors without a key are built from a bare kind, so they compare equal to what the checker
// returns for that kind.
const CryptoDocError invalid_string = CryptoDocErrorKind::InvalidPayloadString;
const CryptoDocError too_deep = CryptoDocErrorKind::PayloadTooDeep;
const CryptoDocError too_large = CryptoDocErrorKind::PayloadTooLarge;

CryptoDocError bad_key(std::string key) { return CryptoDocError::invalid_payload_key(std::move(key)); }

// `value` wrapped in `levels` arrays, so that it sits at depth `levels`.
json nested(std::size_t levels, json value) {
  // Each pass adds one array level: nested(2, 1) is [[1]], with 1 at depth 2.
  for (std::size_t i = 0; i < levels; ++i) value = json::array({std::move(value)});
  return value;
}

// An array of strings whose compact JSON is exactly `length` bytes, no string over the limit.
json payload_of_length(std::size_t length) {
  json strings = json::array();
  for (int i = 0; i < 5; ++i) strings.push_back(std::string(50000, 'x'));
  // Five strings of 50000 bytes dump to 5 × 50002 + 4 commas + 2 brackets = 250016 bytes.
  const std::size_t written = strings.dump().size();
  // The last string is resized by the difference: for 262144 it holds 50000 + 262144 − 250016 =
  // 62128 bytes, under the 65536 string limit.
  strings[4] = std::string(50000 + length - written, 'x');
  return strings;
}

TEST(PayloadLimits, AppliesEachRuleAtItsExactBound) {
  struct Case {
    std::string_view what;
    json payload;
    std::expected<void, CryptoDocError> expected;
  };
  // Bounds are tried at the limit and one past it: keys of 128 and 129 bytes, strings of 65536 and
  // 65537, depth 16 and 17, compact size 262144 and 262145. The oversized "schema" case shows size
  // is judged before reserved keys.
  const Case cases[] = {
      {"reserved key at the top", json{{"schema", 1}}, std::unexpected(bad_key("schema"))},
      {"reserved key proof", json{{"proof", 1}}, std::unexpected(bad_key("proof"))},
      {"reserved key expires_at", json{{"expires_at", 1}}, std::unexpected(bad_key("expires_at"))},
      {"reserved key one level down", json{{"a", {{"schema", 1}, {"proof", 2}}}}, {}},
      {"name and payload at the top", json{{"name", 1}, {"payload", 2}}, {}},
      {"dollar key at the top", json{{"$ref", 1}}, std::unexpected(bad_key("$ref"))},
      {"dollar key deeper", json{{"a", json::array({{{"$ref", 1}}})}}, std::unexpected(bad_key("$ref"))},
      {"empty key", json{{"", 1}}, std::unexpected(bad_key(""))},
      {"key bytes allowed", json{{"Az09-.:_", 1}}, {}},
      {"key with a space", json{{"a b", 1}}, std::unexpected(bad_key("a b"))},
      {"non-ASCII key", json{{"\xC3\xA9", 1}}, std::unexpected(bad_key("\xC3\xA9"))},
      {"key of 128 bytes", json{{std::string(128, 'k'), 1}}, {}},
      {"key of 129 bytes", json{{std::string(129, 'k'), 1}}, std::unexpected(bad_key(std::string(129, 'k')))},
      {"string of 65536 bytes", json::array({std::string(65536, 's')}), {}},
      {"string of 65537 bytes", json::array({std::string(65537, 's')}), std::unexpected(invalid_string)},
      {"tab, line feed, carriage return", "a\tb\nc\rd", {}},
      {"U+0001", "a\x01", std::unexpected(invalid_string)},
      {"U+001F", "\x1F", std::unexpected(invalid_string)},
      {"DEL", "\x7F", std::unexpected(invalid_string)},
      {"U+0085", "\xC2\x85", std::unexpected(invalid_string)},
      {"U+009F", "\xC2\x9F", std::unexpected(invalid_string)},
      {"U+00A0 and other text", "\xC2\xA0 \xC3\xA9 / \xE2\x80\xA8", {}},
      {"string as a key's value", json{{"a", "\x01"}}, std::unexpected(invalid_string)},
      {"scalar at depth 16", nested(16, 1), {}},
      {"scalar at depth 17", nested(17, 1), std::unexpected(too_deep)},
      {"empty object at depth 16", nested(16, json::object()), {}},
      {"null at depth 17", nested(17, nullptr), std::unexpected(too_deep)},
      {"compact JSON of 262144 bytes", payload_of_length(262144), {}},
      {"compact JSON of 262145 bytes", payload_of_length(262145), std::unexpected(too_large)},
      {"size before keys", json{{"schema", std::string(262144, 's')}}, std::unexpected(too_large)},
      {"numbers, booleans, null", json{{"a", {1, -2, 1.5, true, false, nullptr}}}, {}},
  };
  // The case's text is streamed with a failure, so a broken case names itself.
  for (const Case& c : cases) EXPECT_EQ(check_payload_limits(c.payload, package_limits), c.expected) << c.what;
}

TEST(PayloadLimits, ReportsTheFirstFaultInByteOrderOfTheKeys) {
  struct Case {
    json payload;
    CryptoDocError expected;
  };
  // Keys are visited in byte order, not in the order written. "a" precedes "b$", so a's bad string
  // wins; "a$" precedes "b", so the key error beats b's depth. In the last case "$" (0x24) sorts
  // before "B", "a" and "proof".
  const Case cases[] = {
      {json{{"zz$", 1}, {"$a", 1}}, bad_key("$a")},
      {json{{"b$", 1}, {"a", "\x01"}}, invalid_string},            // a's value before key b$
      {json{{"b", nested(20, 1)}, {"a$", 1}}, bad_key("a$")},        // key a$ before b's depth
      {json{{"a", json::array({"\x01", "$"})}, {"b", 1}}, invalid_string},
      {json{{"B", 1}, {"a", 1}, {"proof", 1}, {"$", 1}}, bad_key("$")},  // "$" < "B" < "a"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_payload_limits(c.payload, package_limits), std::unexpected(c.expected)) << c.payload.dump();
  }
}

TEST(PayloadLimits, ReservedKeysApplyOnlyAtTheTopLevelOfTheCheck) {
  const json value = {{"schema", 1}};
  // Called directly, the same object is refused only with top_level true.
  EXPECT_EQ(check_payload_value(value, package_limits, 0, true), std::unexpected(bad_key("schema")));
  EXPECT_TRUE(check_payload_value(value, package_limits, 3, false).has_value());
  // A scalar started at depth 17 fails on entry, before its type is looked at.
  EXPECT_EQ(check_payload_value(1, package_limits, 17, false), std::unexpected(too_deep));
}

TEST(PayloadLimits, AStringTheWriterRefusesIsACodecError) {
  // A lone 0xFF is not valid UTF-8. The canonical writer refuses it, and check_payload_limits
  // reports that as CodecError before any string is checked.
  EXPECT_EQ(check_payload_limits(json{{"a", "\xFF"}}, package_limits),
            std::unexpected(CryptoDocErrorKind::CodecError));
}

}  // namespace
}  // namespace signed_docs
