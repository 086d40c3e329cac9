/*
 * Tests key identifiers, the ML-DSA-87 sign and verify wrappers, and the codes and texts of
 * CryptoKeyError. Identifier tests build byte strings with a chosen tag and length to reach each
 * error of public_key_from_identifier in its order of checks. Verification tests derive bad inputs
 * from one good signature: a changed message, a flipped bit, another key and a shortened
 * signature. Together they show that a mismatch is Invalid, while malformed input is an error.
 */
#include "signed-docs/key_identifier.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "signed-docs/mldsa87.hpp"
#include "signed-docs/multibase.hpp"
#include "signed-docs/test_keys.hpp"

namespace signed_docs {
namespace {

// The multibase text of a tag byte followed by `length` key bytes.
std::string tagged_identifier(std::uint8_t tag, std::size_t length) {
  // Filler bytes of 0x5A; only the tag and the length matter to the parser.
  Bytes bytes(1 + length, 0x5A);
  bytes[0] = tag;
  return multibase_encode(bytes);
}

// One key pair for the whole file: generating keys is the slow part.
const testing::KeyPair& key_pair() {
  static const testing::KeyPair pair = testing::generate_key_pair();
  return pair;
}

TEST(KeyIdentifier, IsTheMultibaseTextOfTheCodecTagAndTheKey) {
  const std::string identifier = key_identifier(key_pair().public_key);
  // 2593 tagged bytes take 3458 unpadded base64url characters, plus one for the multibase prefix.
  EXPECT_EQ(identifier.size(), 3459u);
  EXPECT_EQ(identifier.substr(0, 2), "uA");  // 0x01 begins with six zero bits
  const auto key = public_key_from_identifier(identifier);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, key_pair().public_key);
}

TEST(KeyIdentifier, ReportsTheFirstFaultInOrder) {
  struct Case {
    std::string identifier;
    CryptoKeyError expected;
  };
  // Both of the next two texts must fail multibase decoding, while "u" decodes to no bytes. Tag
  // 0x01 with zero key bytes shows that a bare tag is caught by the length check.
  const Case cases[] = {
      {"", CryptoKeyError::EmptyIdentifierPayload},
      {"YWJj", CryptoKeyError::InvalidIdentifierEncoding},
      {"uYQ==", CryptoKeyError::InvalidIdentifierEncoding},
      {"u", CryptoKeyError::EmptyIdentifierPayload},
      {tagged_identifier(0x00, PUBLIC_KEY_LEN), CryptoKeyError::InvalidIdentifierCodec},
      {tagged_identifier(0x00, 3), CryptoKeyError::InvalidIdentifierCodec},  // codec before length
      {tagged_identifier(0x01, PUBLIC_KEY_LEN - 1), CryptoKeyError::InvalidKeyLength},
      {tagged_identifier(0x01, PUBLIC_KEY_LEN + 1), CryptoKeyError::InvalidKeyLength},
      {tagged_identifier(0x01, 0), CryptoKeyError::InvalidKeyLength},
  };
  for (const Case& c : cases) {
    const auto key = public_key_from_identifier(c.identifier);
    ASSERT_FALSE(key.has_value()) << c.identifier.substr(0, 20);
    EXPECT_EQ(key.error(), c.expected) << c.identifier.substr(0, 20);
  }
}

TEST(KeyIdentifier, VerifiesSignaturesAndTellsInvalidFromErrors) {
  const std::string identifier = key_identifier(key_pair().public_key);
  const Bytes message = {'h', 'e', 'l', 'l', 'o'};
  // Every bad case comes from this one signature, so each differs from the good case in a single
  // input.
  const auto signature = mldsa87_sign(message, key_pair().signing_key);
  ASSERT_TRUE(signature.has_value());
  Bytes flipped_signature = *signature;
  // Flipping the low bit of byte 100 keeps the length valid, so the result is Invalid rather than
  // a length error.
  flipped_signature[100] ^= 0x01;
  const Bytes other_message = {'h', 'e', 'l', 'l', 'p'};
  // 4626 bytes, one short of SIGNATURE_LEN.
  const Bytes short_signature(signature->begin(), signature->end() - 1);
  // A second, fresh key pair: its identifier is well-formed, but it names a key that did not sign.
  const std::string other_identifier = key_identifier(testing::generate_key_pair().public_key);

  struct Case {
    std::string_view what;
    std::string identifier;
    Bytes message;
    Bytes signature;
    std::expected<SignatureCheck, CryptoKeyError> expected;
  };
  // The last row also passes a short signature, showing that the identifier error is reported
  // before the length error.
  const Case cases[] = {
      {"good", identifier, message, *signature, SignatureCheck::Valid},
      {"other message", identifier, other_message, *signature, SignatureCheck::Invalid},
      {"flipped signature byte", identifier, message, flipped_signature, SignatureCheck::Invalid},
      {"other key", other_identifier, message, *signature, SignatureCheck::Invalid},
      {"4626-byte signature", identifier, message, short_signature,
       std::unexpected(CryptoKeyError::InvalidSignatureLength)},
      {"identifier checked first", "u", message, short_signature,
       std::unexpected(CryptoKeyError::EmptyIdentifierPayload)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verify_with_key_identifier(c.identifier, c.message, c.signature), c.expected) << c.what;
  }
}

// Two signatures of one message must differ, so signing here is not deterministic, and each must
// still verify.
TEST(Mldsa87Sign, GivesAFreshSignatureEachTimeAndBothVerify) {
  const Bytes message = {'s', 'a', 'm', 'e'};
  const auto first = mldsa87_sign(message, key_pair().signing_key);
  const auto second = mldsa87_sign(message, key_pair().signing_key);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->size(), SIGNATURE_LEN);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(mldsa87_verify(key_pair().public_key, message, *first));
  EXPECT_TRUE(mldsa87_verify(key_pair().public_key, message, *second));
}

TEST(Mldsa87Sign, RefusesSigningKeysOfAnyOtherLength) {
  const Bytes message = {'m'};
  // Lengths 0, one on either side of SIGNING_KEY_LEN, and PUBLIC_KEY_LEN are each refused as
  // SigningFailure; resizing the real key keeps its leading bytes.
  for (const std::size_t length : {std::size_t{0}, SIGNING_KEY_LEN - 1, SIGNING_KEY_LEN + 1, PUBLIC_KEY_LEN}) {
    Bytes key(key_pair().signing_key);
    key.resize(length);
    EXPECT_EQ(mldsa87_sign(message, key), std::unexpected(SigningFailure{})) << length;
  }
}

// Codes start at 1 and follow the declaration order, and the texts are the ones fmt prints.
TEST(CryptoKeyError, HasItsCodeAndDisplayText) {
  struct Case {
    CryptoKeyError error;
    std::uint32_t code;
    std::string_view text;
  };
  const Case cases[] = {
      {CryptoKeyError::EmptyKeyMaterial, 1, "empty key material"},
      {CryptoKeyError::InvalidIdentifierFormat, 2, "invalid identifier format"},
      {CryptoKeyError::WrongIdentifierPrefix, 3, "wrong identifier prefix"},
      {CryptoKeyError::EmptyIdentifierPayload, 4, "empty identifier payload"},
      {CryptoKeyError::InvalidIdentifierCodec, 5, "invalid identifier codec"},
      {CryptoKeyError::InvalidIdentifierEncoding, 6, "invalid identifier encoding"},
      {CryptoKeyError::InvalidKeyLength, 7, "invalid key length"},
      {CryptoKeyError::InvalidSignatureLength, 8, "invalid signature length"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(code(c.error), c.code);
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
}

}  // namespace
}  // namespace signed_docs
