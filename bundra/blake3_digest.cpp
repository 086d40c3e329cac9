#include "bundra/blake3_digest.hpp"

#include <array>
#include <cstdint>

#include "signed-docs/multibase.hpp"

namespace bundra {

Blake3Digest::Blake3Digest() { blake3_hasher_init(&hasher_); }

void Blake3Digest::update(std::string_view piece) { blake3_hasher_update(&hasher_, piece.data(), piece.size()); }

std::string Blake3Digest::text() {
  std::array<std::uint8_t, BLAKE3_OUT_LEN> digest{};
  blake3_hasher_finalize(&hasher_, digest.data(), digest.size());
  return "blake3:" + signed_docs::multibase_encode(digest);
}

std::string blake3_digest_text(std::string_view bytes) {
  Blake3Digest digest;
  digest.update(bytes);
  return digest.text();
}

}  // namespace bundra
