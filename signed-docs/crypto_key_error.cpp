/*
 * Gives each CryptoKeyError its lower-case display text, which the fmt formatter declared with the
 * enumeration prints.
 */
#include "signed-docs/crypto_key_error.hpp"

namespace signed_docs {

std::string_view to_string(CryptoKeyError error) {
  switch (error) {
    case CryptoKeyError::EmptyKeyMaterial: return "empty key material";
    case CryptoKeyError::InvalidIdentifierFormat: return "invalid identifier format";
    case CryptoKeyError::WrongIdentifierPrefix: return "wrong identifier prefix";
    case CryptoKeyError::EmptyIdentifierPayload: return "empty identifier payload";
    case CryptoKeyError::InvalidIdentifierCodec: return "invalid identifier codec";
    case CryptoKeyError::InvalidIdentifierEncoding: return "invalid identifier encoding";
    case CryptoKeyError::InvalidKeyLength: return "invalid key length";
    case CryptoKeyError::InvalidSignatureLength: return "invalid signature length";
  }
  // Reached only for a value outside the eight named enumerators, such as one cast from an
  // unchecked code; every named case returns inside the switch.
  return "unknown key error";
}

}  // namespace signed_docs
