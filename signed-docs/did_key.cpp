/*
 * Converts between did:key identity text and the public key it names. to_string puts did:key: in
 * front of an identifier, and parse_did_key checks the two literal parts, multibase-decodes the
 * rest and strips the codec tag. validate_issuer_did reuses the parser and keeps only success or
 * failure.
 */
#include "signed-docs/did_key.hpp"

#include "signed-docs/key_identifier.hpp"
#include "signed-docs/mldsa87.hpp"
#include "signed-docs/multibase.hpp"

namespace signed_docs {

std::string to_string(const DidKey& did) { return fmt::format("{}:{}:{}", "did", "key", did.identifier); }

std::expected<Bytes, CryptoDocError> parse_did_key(std::string_view text) {
  const CryptoDocError invalid = CryptoDocErrorKind::InvalidIssuerDid;
  // At most three parts: the identifier takes the whole rest, colons included.
  const std::size_t first = text.find(':');
  // The comparison is exact and case-sensitive, and no whitespace is trimmed, so "DID:key:" and a
  // leading space both fail.
  if (first == std::string_view::npos || text.substr(0, first) != "did") return std::unexpected(invalid);
  const std::size_t second = text.find(':', first + 1);
  if (second == std::string_view::npos || text.substr(first + 1, second - first - 1) != "key") {
    return std::unexpected(invalid);
  }
  std::expected<Bytes, InvalidMultibase> decoded = multibase_decode(text.substr(second + 1));
  // Length is checked before the tag, and every failure, decoding included, collapses into
  // InvalidIssuerDid, unlike the distinct errors of public_key_from_identifier.
  if (!decoded || decoded->size() != 1 + PUBLIC_KEY_LEN || decoded->front() != KEY_IDENTIFIER_CODEC) {
    return std::unexpected(invalid);
  }
  // Dropping the one tag byte leaves exactly PUBLIC_KEY_LEN bytes.
  decoded->erase(decoded->begin());
  return std::move(*decoded);
}

std::expected<void, CryptoDocError> validate_issuer_did(std::string_view text) {
  if (!parse_did_key(text)) return std::unexpected(CryptoDocErrorKind::InvalidIssuerDid);
  return {};
}

}  // namespace signed_docs
