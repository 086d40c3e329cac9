/*
 * Pins the display text and the numbering of CryptoDocError in two table-driven tests. The first
 * formats each error with fmt. It shows that plain kinds print their bare variant name, while the
 * built variants put their field name, key or index into a sentence. The second checks the integer
 * value of sampled kinds and that name_of gives the same name, so reordering the enumeration
 * breaks it.
 */
#include "signed-docs/crypto_doc_error.hpp"

#include <gtest/gtest.h>

namespace signed_docs {
namespace {

TEST(CryptoDocError, DisplaysBareNamesAndTheTextsOfTheVariantsThatCarryAValue) {
  struct Case {
    CryptoDocError error;
    std::string_view text;
  };
  // A kind converts implicitly to CryptoDocError, so bare enumerators and factory results share
  // one table.
  const Case cases[] = {
      {CryptoDocErrorKind::InvalidDocumentType, "InvalidDocumentType"},
      {CryptoDocErrorKind::SignatureVerificationFailed, "SignatureVerificationFailed"},
      {CryptoDocErrorKind::PayloadTooLarge, "PayloadTooLarge"},
      {CryptoDocErrorKind::UnsupportedBundleItemEncoding, "UnsupportedBundleItemEncoding"},
      {CryptoDocErrorKind::CodecError, "CodecError"},
      {CryptoDocError::unknown_document_field("signature"), "unknown document field: signature"},
      {CryptoDocError::unknown_proof_field("alg"), "unknown proof field: alg"},
      {CryptoDocError::invalid_payload_key("$ref"), "invalid payload key: $ref"},
      {CryptoDocError::bundle_item_verification_failed(12), "bundle item verification failed at index 12"},
  };
  for (const Case& c : cases) EXPECT_EQ(fmt::format("{}", c.error), c.text);
}

TEST(CryptoDocError, NumbersTheThirtyOneVariantsInOrder) {
  struct Case {
    CryptoDocErrorKind kind;
    int number;
    std::string_view name;
  };
  // The spot checks run from 0 to 30, the last kind; a kind inserted or removed before any sampled
  // one shifts its number and fails here.
  const Case cases[] = {
      {CryptoDocErrorKind::InvalidDocumentType, 0, "InvalidDocumentType"},
      {CryptoDocErrorKind::InvalidIssuerDid, 4, "InvalidIssuerDid"},
      {CryptoDocErrorKind::InvalidPayloadKey, 16, "InvalidPayloadKey"},
      {CryptoDocErrorKind::InvalidCrateName, 18, "InvalidCrateName"},
      {CryptoDocErrorKind::BundleItemVerificationFailed, 25, "BundleItemVerificationFailed"},
      {CryptoDocErrorKind::CanonicalizationFailed, 29, "CanonicalizationFailed"},
      {CryptoDocErrorKind::CodecError, 30, "CodecError"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.kind), c.number) << c.name;
    EXPECT_EQ(name_of(c.kind), c.name);
  }
}

}  // namespace
}  // namespace signed_docs
