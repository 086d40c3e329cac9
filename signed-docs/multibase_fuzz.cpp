// Multibase texts, key identifiers and did:key identities. Only canonical texts decode, so a
// text that decodes is exactly the encoding of its bytes; any bytes encode to a text that decodes
// back to them; an identity or identifier that reads names a public key whose own identity is
// that very text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "signed-docs/did_key.hpp"
#include "signed-docs/key_identifier.hpp"
#include "signed-docs/mldsa87.hpp"
#include "signed-docs/multibase.hpp"
#include "support/testing/fuzz_expect.hpp"

using support::testing::fuzz_expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const signed_docs::ByteView bytes(data, size);

  const auto decoded = signed_docs::multibase_decode(text);
  if (decoded) fuzz_expect(signed_docs::multibase_encode(*decoded) == text, "a text that decodes is canonical");
  const auto round_trip = signed_docs::multibase_decode(signed_docs::multibase_encode(bytes));
  fuzz_expect(round_trip && std::ranges::equal(*round_trip, bytes), "encoded bytes decode back");

  const auto key = signed_docs::public_key_from_identifier(text);
  if (key) {
    fuzz_expect(key->size() == signed_docs::PUBLIC_KEY_LEN, "an identifier names a whole public key");
    fuzz_expect(signed_docs::key_identifier(*key) == text, "an identifier is the identifier of its key");
  }

  const auto did_key = signed_docs::parse_did_key(text);
  fuzz_expect(did_key.has_value() == signed_docs::validate_issuer_did(text).has_value(),
              "an identity is valid exactly when it names a key");
  if (did_key) {
    const signed_docs::DidKey identity{signed_docs::key_identifier(*did_key)};
    fuzz_expect(signed_docs::to_string(identity) == text, "an identity is the identity of its key");
  }
  return 0;
}
