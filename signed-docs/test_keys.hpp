// Fresh ML-DSA-87 key pairs for tests, made by the same implementation that signs.
#pragma once

#include "signed-docs/bytes.hpp"
#include "signed-docs/mldsa87.hpp"

extern "C" {
#include "api.h"
}

namespace signed_docs::testing {

struct KeyPair {
  Bytes public_key;
  Bytes signing_key;
};

inline KeyPair generate_key_pair() {
  KeyPair pair{Bytes(PUBLIC_KEY_LEN), Bytes(SIGNING_KEY_LEN)};
  PQCLEAN_MLDSA87_CLEAN_crypto_sign_keypair(pair.public_key.data(), pair.signing_key.data());
  return pair;
}

}  // namespace signed_docs::testing
