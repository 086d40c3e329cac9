// did:key identities: "did:key:" followed by a key identifier.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "signed-docs/bytes.hpp"
#include "signed-docs/crypto_doc_error.hpp"

namespace signed_docs {

struct DidKey {
  std::string identifier;

  bool operator==(const DidKey&) const = default;
};

// "did:key:{identifier}".
std::string to_string(const DidKey& did);

// The 2592-byte public key named by an identity text; any fault is InvalidIssuerDid.
std::expected<Bytes, CryptoDocError> parse_did_key(std::string_view text);

std::expected<void, CryptoDocError> validate_issuer_did(std::string_view text);

}  // namespace signed_docs

template <>
struct fmt::formatter<signed_docs::DidKey> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const signed_docs::DidKey& did, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(signed_docs::to_string(did), ctx);
  }
};
