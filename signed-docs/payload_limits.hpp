// The rules a document's payload must keep: size, depth, string and key lengths, the characters
// allowed in strings and keys, and the top-level keys reserved for the document's own fields.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "signed-docs/crypto_doc_error.hpp"

namespace signed_docs {

struct PayloadLimits {
  std::uint64_t max_bytes = 0;         // length of the payload's compact JSON
  std::uint64_t max_depth = 0;         // the payload itself is depth 0
  std::uint64_t max_string_bytes = 0;  // longest string value
  std::uint64_t max_key_bytes = 0;     // longest object key

  bool operator==(const PayloadLimits&) const = default;
};

// The document's own field names, except "name" and "payload", which may not be top-level
// payload keys.
inline constexpr std::array<std::string_view, 7> RESERVED_PAYLOAD_KEYS = {
    "proof", "crates", "issuer", "target", "schema", "issued_at", "expires_at"};

std::expected<void, CryptoDocError> check_payload_limits(const nlohmann::json& payload,
                                                         const PayloadLimits& limits);

// The recursive step: one value at `depth`; `top_level` says whether the reserved keys apply.
std::expected<void, CryptoDocError> check_payload_value(const nlohmann::json& value,
                                                        const PayloadLimits& limits,
                                                        std::uint64_t depth, bool top_level);

}  // namespace signed_docs
