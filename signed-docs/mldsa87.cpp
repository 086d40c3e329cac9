/*
 * Wraps PQClean's ML-DSA-87 signing and verifying calls. Each function checks the lengths of its
 * key and signature views before calling into C. It passes the message with a zero-length context
 * and turns PQClean's integer status into an expected signature or a bool.
 */
#include "signed-docs/mldsa87.hpp"

extern "C" {
#include "api.h"
}

namespace signed_docs {

namespace {

// The empty context, and a valid pointer for empty messages: PQClean copies through these.
constexpr std::uint8_t no_bytes[1] = {0};

// An empty view's data pointer need not point anywhere, so empty messages get no_bytes instead;
// the length passed beside it stays zero.
const std::uint8_t* data_of(ByteView bytes) { return bytes.empty() ? no_bytes : bytes.data(); }

}  // namespace

// A mismatch here stops the build, so the buffers sized below always match what PQClean writes and
// reads.
static_assert(PUBLIC_KEY_LEN == PQCLEAN_MLDSA87_CLEAN_CRYPTO_PUBLICKEYBYTES);
static_assert(SIGNING_KEY_LEN == PQCLEAN_MLDSA87_CLEAN_CRYPTO_SECRETKEYBYTES);
static_assert(SIGNATURE_LEN == PQCLEAN_MLDSA87_CLEAN_CRYPTO_BYTES);

std::expected<Bytes, SigningFailure> mldsa87_sign(ByteView message, ByteView signing_key) {
  if (signing_key.size() != SIGNING_KEY_LEN) return std::unexpected(SigningFailure{});
  Bytes signature(SIGNATURE_LEN);
  std::size_t signature_len = 0;
  // PQClean draws the 32 bytes of signing randomness from getrandom itself.
  const int status = PQCLEAN_MLDSA87_CLEAN_crypto_sign_signature_ctx(
      signature.data(), &signature_len, data_of(message), message.size(), no_bytes, 0,
      signing_key.data());
  // Status 0 with a different written length is refused too, so a returned signature always holds
  // exactly SIGNATURE_LEN bytes.
  if (status != 0 || signature_len != SIGNATURE_LEN) return std::unexpected(SigningFailure{});
  return signature;
}

bool mldsa87_verify(ByteView public_key, ByteView message, ByteView signature) {
  if (public_key.size() != PUBLIC_KEY_LEN || signature.size() != SIGNATURE_LEN) return false;
  return PQCLEAN_MLDSA87_CLEAN_crypto_sign_verify_ctx(signature.data(), signature.size(),
                                                       data_of(message), message.size(), no_bytes,
                                                       0, public_key.data()) == 0;
}

}  // namespace signed_docs
