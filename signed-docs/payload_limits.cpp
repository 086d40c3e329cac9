/*
 * Checks a JSON payload against configured limits. The canonical compact text is written once and
 * its length is compared first. Then check_payload_value walks the tree depth first, checking each
 * string's length and characters, each key's length and bytes, and every value's depth, and
 * returns the first failure it meets. Reserved keys apply only where top_level is true, and the
 * recursion always passes false.
 */
#include "signed-docs/payload_limits.hpp"

#include <algorithm>
#include <string>

#include "signed-docs/canonical_json.hpp"

namespace signed_docs {

namespace {

// Control characters other than tab, line feed and carriage return, DEL, and the C1 controls
// U+0080 to U+009F (encoded as 0xC2 0x80 to 0xC2 0x9F).
bool has_forbidden_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return true;
    if (byte == 0x7F) return true;
    // A 0xC2 that is the last byte has no follower and is not taken as a C1 control.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool is_key_byte(char c) {
  // Only ASCII letters, digits and - . : _ pass, so '$', a space or any non-ASCII byte makes a key
  // invalid.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == ':' || c == '_';
}

bool is_reserved(std::string_view key) {
  return std::ranges::find(RESERVED_PAYLOAD_KEYS, key) != RESERVED_PAYLOAD_KEYS.end();
}

bool is_valid_key(std::string_view key, const PayloadLimits& limits, bool top_level) {
  if (key.empty() || key.size() > limits.max_key_bytes) return false;
  if (top_level && is_reserved(key)) return false;
  return std::ranges::all_of(key, is_key_byte);
}

}  // namespace

std::expected<void, CryptoDocError> check_payload_limits(const nlohmann::json& payload,
                                                         const PayloadLimits& limits) {
  const std::expected<std::string, JsonWriteError> compact = canonical_json_bytes(payload);
  if (!compact) return std::unexpected(CryptoDocErrorKind::CodecError);
  // Size comes before any key or string, so an oversized payload reports PayloadTooLarge even when
  // it also holds a reserved key.
  if (compact->size() > limits.max_bytes) return std::unexpected(CryptoDocErrorKind::PayloadTooLarge);
  return check_payload_value(payload, limits, 0, true);
}

std::expected<void, CryptoDocError> check_payload_value(const nlohmann::json& value,
                                                        const PayloadLimits& limits,
                                                        std::uint64_t depth, bool top_level) {
  // Depth is checked on entry to every value, scalars included: with max_depth 16, a null inside
  // 17 arrays fails.
  if (depth > limits.max_depth) return std::unexpected(CryptoDocErrorKind::PayloadTooDeep);
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() > limits.max_string_bytes || has_forbidden_character(text)) {
      return std::unexpected(CryptoDocErrorKind::InvalidPayloadString);
    }
  } else if (value.is_array()) {
    for (const nlohmann::json& element : value) {
      // The first failure inside an element is returned unchanged, and later elements go
      // unchecked.
      if (auto checked = check_payload_value(element, limits, depth + 1, false); !checked) {
        return checked;
      }
    }
  } else if (value.is_object()) {
    // The object keeps its keys in byte order, so the first bad key in that order is reported.
    for (const auto& [key, member] : value.items()) {
      if (!is_valid_key(key, limits, top_level)) {
        return std::unexpected(CryptoDocError::invalid_payload_key(key));
      }
      if (auto checked = check_payload_value(member, limits, depth + 1, false); !checked) {
        return checked;
      }
    }
  }
  return {};
}

}  // namespace signed_docs
