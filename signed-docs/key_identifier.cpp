/*
 * Builds and reads key identifiers and verifies signatures through them. key_identifier puts
 * KEY_IDENTIFIER_CODEC before the public key and multibase-encodes the result.
 * public_key_from_identifier reverses that, reporting each fault as its own CryptoKeyError in a
 * fixed order. verify_with_key_identifier resolves the key, checks the signature length and then
 * runs ML-DSA-87 verification.
 */
#include "signed-docs/key_identifier.hpp"

#include "signed-docs/mldsa87.hpp"
#include "signed-docs/multibase.hpp"

namespace signed_docs {

std::string key_identifier(ByteView public_key) {
  Bytes tagged;
  // Reserving the full size lets the tag and the key fill one allocation.
  tagged.reserve(1 + public_key.size());
  tagged.push_back(KEY_IDENTIFIER_CODEC);
  tagged.insert(tagged.end(), public_key.begin(), public_key.end());
  return multibase_encode(tagged);
}

std::expected<Bytes, CryptoKeyError> public_key_from_identifier(std::string_view identifier) {
  // An empty text and a text that decodes to no bytes both report EmptyIdentifierPayload.
  if (identifier.empty()) return std::unexpected(CryptoKeyError::EmptyIdentifierPayload);
  std::expected<Bytes, InvalidMultibase> decoded = multibase_decode(identifier);
  if (!decoded) return std::unexpected(CryptoKeyError::InvalidIdentifierEncoding);
  if (decoded->empty()) return std::unexpected(CryptoKeyError::EmptyIdentifierPayload);
  // The tag is checked before the length, so a short payload with tag 0x00 reports a codec fault.
  if (decoded->front() != KEY_IDENTIFIER_CODEC) {
    return std::unexpected(CryptoKeyError::InvalidIdentifierCodec);
  }
  if (decoded->size() != 1 + PUBLIC_KEY_LEN) return std::unexpected(CryptoKeyError::InvalidKeyLength);
  decoded->erase(decoded->begin());
  return std::move(*decoded);
}

std::expected<SignatureCheck, CryptoKeyError> verify_with_key_identifier(std::string_view identifier,
                                                                         ByteView message,
                                                                         ByteView signature) {
  const std::expected<Bytes, CryptoKeyError> public_key = public_key_from_identifier(identifier);
  if (!public_key) return std::unexpected(public_key.error());
  // Identifier faults come before a bad signature length, because the key is resolved first.
  if (signature.size() != SIGNATURE_LEN) return std::unexpected(CryptoKeyError::InvalidSignatureLength);
  if (public_key->size() != PUBLIC_KEY_LEN) return std::unexpected(CryptoKeyError::InvalidKeyLength);
  return mldsa87_verify(*public_key, message, signature) ? SignatureCheck::Valid
                                                         : SignatureCheck::Invalid;
}

}  // namespace signed_docs
