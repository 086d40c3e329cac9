/*
 * Checks the did:key text form and its parser against a fixed patterned key. Parsing only checks
 * structure, length and tag, not whether the bytes form a real key, so no key generation is
 * needed. Every malformed input must fail with the single InvalidIssuerDid kind from both
 * parse_did_key and validate_issuer_did.
 */
#include "signed-docs/did_key.hpp"

#include <gtest/gtest.h>

#include "signed-docs/key_identifier.hpp"
#include "signed-docs/mldsa87.hpp"
#include "signed-docs/multibase.hpp"

namespace signed_docs {
namespace {

// Any 2592 bytes make a well-formed identifier; parsing does not look inside the key.
const Bytes& public_key() {
  static const Bytes key = [] {
    Bytes bytes(PUBLIC_KEY_LEN);
    // Byte i is i*7 cut to 8 bits, a repeating pattern that is cheap to build.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    return bytes;
  }();
  return key;
}

TEST(DidKey, TextFormIsDidKeyAndTheIdentifier) {
  const std::string text = to_string(DidKey{key_identifier(public_key())});
  // 3467 is the 8 characters of "did:key:" plus the 3459-character identifier of a 2592-byte key.
  EXPECT_EQ(text.size(), 3467u);
  EXPECT_EQ(text.substr(0, 9), "did:key:u");
  EXPECT_EQ(fmt::format("{}", DidKey{"uAQ"}), "did:key:uAQ");
}

TEST(DidKey, ParsesAWellFormedIdentityToItsKey) {
  const std::string text = "did:key:" + key_identifier(public_key());
  const auto key = parse_did_key(text);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, public_key());
  EXPECT_TRUE(validate_issuer_did(text).has_value());
}

TEST(DidKey, RefusesEveryMalformedIdentityAsInvalidIssuerDid) {
  const std::string identifier = key_identifier(public_key());
  // Right total length, but tag 0x00, so it is refused for its tag.
  Bytes wrong_tag(1 + PUBLIC_KEY_LEN, 0x11);
  wrong_tag[0] = 0x00;
  // Correct tag, but the total is one byte short, so it is refused for its length.
  Bytes short_key(PUBLIC_KEY_LEN, 0x11);
  short_key[0] = KEY_IDENTIFIER_CODEC;

  // Because the identifier takes the whole rest, ":extra" ends up inside it and breaks its
  // multibase decoding.
  const std::string refused[] = {
      "DID:key:" + identifier,
      "did:KEY:" + identifier,
      "did:web:" + identifier,
      ":key:" + identifier,
      "did:key",
      "did:key:",
      identifier,
      "did:key:" + identifier + ":extra",
      "did:key:" + identifier.substr(1),  // the identifier without its "u"
      "did:key:" + multibase_encode(wrong_tag),
      "did:key:" + multibase_encode(short_key),
      " did:key:" + identifier,
  };
  for (const std::string& text : refused) {
    // Failure messages show only a prefix, since whole identities run to thousands of characters.
    const std::string shown = text.substr(0, 24);
    const auto key = parse_did_key(text);
    ASSERT_FALSE(key.has_value()) << shown;
    EXPECT_EQ(key.error(), CryptoDocErrorKind::InvalidIssuerDid) << shown;
    EXPECT_EQ(validate_issuer_did(text), std::unexpected(CryptoDocErrorKind::InvalidIssuerDid)) << shown;
  }
}

}  // namespace
}  // namespace signed_docs
