// ML-DSA-87 (FIPS 204) signing and verification: pure mode, empty context, hedged signing.
#pragma once

#include <cstddef>
#include <expected>

#include "signed-docs/bytes.hpp"

namespace signed_docs {

inline constexpr std::size_t PUBLIC_KEY_LEN = 2592;
inline constexpr std::size_t SIGNING_KEY_LEN = 4896;
inline constexpr std::size_t SIGNATURE_LEN = 4627;

// The key had the wrong length or the algorithm refused; nothing about the key is told.
struct SigningFailure {
  bool operator==(const SigningFailure&) const = default;
};

// Each call draws 32 fresh bytes from the operating system's secure random source, so two
// signatures of the same message differ and both verify.
std::expected<Bytes, SigningFailure> mldsa87_sign(ByteView message, ByteView signing_key);

// False for a signature that does not verify, and for keys or signatures of the wrong length.
bool mldsa87_verify(ByteView public_key, ByteView message, ByteView signature);

}  // namespace signed_docs
