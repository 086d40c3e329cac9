// Key identifiers: the multibase text of a one-byte codec tag followed by an ML-DSA-87 public
// key, and verification of signatures against the key that an identifier names.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "signed-docs/bytes.hpp"
#include "signed-docs/crypto_key_error.hpp"

namespace signed_docs {

// This system's own one-byte tag, not a multicodec varint.
inline constexpr std::uint8_t KEY_IDENTIFIER_CODEC = 0x01;

enum class SignatureCheck { Valid, Invalid };

// The identifier of a public key: multibase_encode of the codec tag and the key bytes.
std::string key_identifier(ByteView public_key);

// The 2592-byte public key that an identifier names.
std::expected<Bytes, CryptoKeyError> public_key_from_identifier(std::string_view identifier);

// A signature that does not verify is Invalid, not an error; errors are about the identifier
// and the lengths.
std::expected<SignatureCheck, CryptoKeyError> verify_with_key_identifier(std::string_view identifier,
                                                                         ByteView message,
                                                                         ByteView signature);

}  // namespace signed_docs
