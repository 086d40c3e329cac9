/*
 * Covers the signed document model from end to end: writing a CryptoDoc as pretty JSON, and
 * parsing it back with the reader's error messages and positions. It also covers building the
 * signing input, serializing it canonically and signing it with an ML-DSA-87 key. Two builders
 * give a minimal document and one with every optional member and a nested crate, and most tests
 * start from them. The signing tests check proofs with proof_verifies, which rebuilds the
 * canonical bytes independently, so the results show which members the signature covers. One key
 * pair is generated lazily and shared across the file.
 */
#include "signed-docs/crypto_doc.hpp"

#include <gtest/gtest.h>

#include "signed-docs/key_identifier.hpp"
#include "signed-docs/multibase.hpp"
#include "signed-docs/test_keys.hpp"

namespace signed_docs {
namespace {

using nlohmann::json;

// Only the required members are set. nlohmann::json's default object keeps its keys sorted, so
// this payload writes as a before b whatever the insertion order.
CryptoDoc minimal_document() {
  CryptoDoc document;
  document.schema = "ai.plugin.v1";
  document.issuer = "did:key:uAQ";
  document.issued_at = 1700000000;
  document.payload = json{{"b", 1}, {"a", json::object()}};
  return document;
}

// Every optional member is set, plus a proof and one crate. The crate's issued_at of -1 and its
// array payload show that negative times and non-object payloads round-trip.
CryptoDoc full_document() {
  CryptoDoc crate;
  crate.schema = "crate.v1";
  crate.name = "inner";
  crate.issuer = "did:key:uAg";
  crate.issued_at = -1;
  crate.payload = json::array();

  CryptoDoc document = minimal_document();
  document.name = "demo";
  document.target = "did:key:uAw";
  document.expires_at = 1800000000;
  document.payload = json{{"z", {{"y", json::array({1, "two"})}, {"x", nullptr}}}, {"a", 1.5}};
  document.proof = CryptoDocProof{"uAAAA"};
  document.crates = {crate};
  return document;
}

// Absent optionals and an empty crates list produce no key at all, not null or [].
TEST(CryptoDocWriting, LeavesOutAbsentFieldsAndEmptyCrates) {
  EXPECT_EQ(write_crypto_doc_pretty(minimal_document()), std::string(R"({
  "schema": "ai.plugin.v1",
  "issuer": "did:key:uAQ",
  "issued_at": 1700000000,
  "payload": {
    "a": {},
    "b": 1
  }
})"));
}

// Top-level members follow the fixed order schema, name, issuer, target, issued_at, expires_at,
// payload, proof, crates; only keys inside the payload are sorted. The crate is written by the
// same rules.
TEST(CryptoDocWriting, WritesEveryFieldInDeclarationOrderAndPayloadKeysInByteOrder) {
  EXPECT_EQ(write_crypto_doc_pretty(full_document()), std::string(R"({
  "schema": "ai.plugin.v1",
  "name": "demo",
  "issuer": "did:key:uAQ",
  "target": "did:key:uAw",
  "issued_at": 1700000000,
  "expires_at": 1800000000,
  "payload": {
    "a": 1.5,
    "z": {
      "x": null,
      "y": [
        1,
        "two"
      ]
    }
  },
  "proof": {
    "sig": "uAAAA"
  },
  "crates": [
    {
      "schema": "crate.v1",
      "name": "inner",
      "issuer": "did:key:uAg",
      "issued_at": -1,
      "payload": []
    }
  ]
})"));
}

// Equality after the round trip needs every member, the nested crate included, to survive writing
// and parsing unchanged.
TEST(CryptoDocWriting, ReadsBackWhatItWrites) {
  for (const CryptoDoc& document : {minimal_document(), full_document()}) {
    const auto text = write_crypto_doc_pretty(document);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(parse_crypto_doc(*text), document) << *text;
  }
}

// A lone 0xFF byte is never valid UTF-8, so writing gives no value instead of text.
TEST(CryptoDocWriting, RefusesAPayloadThatIsNotUtf8) {
  CryptoDoc document = minimal_document();
  document.payload = "\xFF";
  EXPECT_FALSE(write_crypto_doc_pretty(document).has_value());
}

// Member order in the input does not matter, unknown top-level and proof members such as alg are
// ignored, and an explicit null on an optional member reads as absent.
TEST(CryptoDocReading, TakesKeysInAnyOrderAndSkipsUnknownOnes) {
  const auto document = parse_crypto_doc(R"({
    "payload": {"b": [1, 2.5], "a": "x"},
    "extra": {"anything": [true]},
    "issued_at": -42,
    "proof": {"sig": "uAAAA", "alg": "ml-dsa-87"},
    "issuer": "did:key:uAQ",
    "name": null, "target": null, "expires_at": null,
    "schema": "ai.plugin.v1"
  })");
  ASSERT_TRUE(document.has_value()) << document.error().message;
  CryptoDoc expected;
  expected.schema = "ai.plugin.v1";
  expected.issuer = "did:key:uAQ";
  expected.issued_at = -42;
  expected.payload = json{{"a", "x"}, {"b", {1, 2.5}}};
  expected.proof = CryptoDocProof{"uAAAA"};
  EXPECT_EQ(*document, expected);
}

// A null payload is accepted as a value. Crates nest with the same structure at any depth, and a
// crate with no crates key reads as an empty list.
TEST(CryptoDocReading, ReadsNestedCratesAndANullProofAsNone) {
  const auto document = parse_crypto_doc(R"({"schema": "a.v1", "issuer": "i", "issued_at": 1,
    "payload": null, "proof": null, "crates": [
      {"schema": "crate.v1", "name": "c", "issuer": "j", "issued_at": 2, "payload": 3,
       "crates": [{"schema": "crate.v1", "issuer": "k", "issued_at": 4, "payload": {}}]}]})");
  ASSERT_TRUE(document.has_value()) << document.error().message;
  EXPECT_FALSE(document->proof.has_value());
  ASSERT_EQ(document->crates.size(), 1u);
  EXPECT_EQ(document->crates[0].name, "c");
  EXPECT_EQ(document->crates[0].payload, json(3));
  ASSERT_EQ(document->crates[0].crates.size(), 1u);
  EXPECT_EQ(document->crates[0].crates[0].issuer, "k");
  EXPECT_TRUE(document->crates[0].crates[0].crates.empty());
}

// Messages follow a few patterns: missing field, duplicate field, invalid type with the found
// value and expected type, and invalid value for an integer outside i64. The others are trailing
// characters after the document and recursion limit exceeded.
TEST(CryptoDocReading, ReportsTheReadersErrorsWithTheirPositions) {
  const std::string head = R"("schema": "s", "issuer": "i", "issued_at": 1)";
  // 130 nested arrays exceed the reader's nesting limit, while 126 pass in the next test, so the
  // limit lies between them.
  const std::string deep = std::string(130, '[') + std::string(130, ']');
  struct Case {
    std::string text;
    std::string_view message;
  };
  // 9223372036854775808 is 2^63, one above the largest i64, so it is a value error rather than a
  // type error.
  const Case cases[] = {
      {"{" + head + "}", "missing field `payload`"},
      {R"({"payload": 1, "issuer": "i", "issued_at": 1})", "missing field `schema`"},
      {"{" + head + R"(, "payload": 1, "schema": "t"})", "duplicate field `schema`"},
      {"{" + head + R"(, "payload": 1, "proof": {}})", "missing field `sig`"},
      {"{" + head + R"(, "payload": 1, "proof": {"sig": "u", "sig": "u"}})", "duplicate field `sig`"},
      {"{" + head + R"(, "payload": 1, "proof": 5})", "invalid type: integer `5`, expected struct CryptoDocProof"},
      {R"("x")", "invalid type: string \"x\", expected struct CryptoDoc"},
      {R"({"schema": "s", "issuer": "i", "issued_at": 1.5, "payload": 1})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"schema": "s", "issuer": "i", "issued_at": 9223372036854775808, "payload": 1})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"{" + head + R"(, "payload": 1, "expires_at": "soon"})", "invalid type: string \"soon\", expected i64"},
      {"{" + head + R"(, "payload": 1, "crates": {}})", "invalid type: map, expected a sequence"},
      {"{" + head + R"(, "payload": 1} x)", "trailing characters"},
      {"{" + head + R"(, "payload": )" + deep + "}", "recursion limit exceeded"},
  };
  for (const Case& c : cases) {
    const auto document = parse_crypto_doc(c.text);
    ASSERT_FALSE(document.has_value()) << c.text;
    EXPECT_EQ(document.error().message, c.message) << c.text;
    // Every failure must carry a position, including trailing characters and the depth error.
    EXPECT_TRUE(document.error().position.has_value()) << c.text;
  }
}

TEST(CryptoDocReading, AcceptsPayloadNestingUpToTheLimit) {
  const std::string deep = std::string(126, '[') + std::string(126, ']');
  EXPECT_TRUE(parse_crypto_doc(R"({"schema": "s", "issuer": "i", "issued_at": 1, "payload": )" + deep + "}")
                  .has_value());
}

// A plugin's signing input leaves out name even when it is set, and no input holds proof or
// crates. A crate schema keeps name, target and expires_at, and a crate without a name has no
// signing input at all.
TEST(CryptoDocSigningInput, HoldsTheSignedMembersOnly) {
  CryptoDoc named_plugin = minimal_document();
  named_plugin.name = "not signed";
  named_plugin.proof = CryptoDocProof{"uAAAA"};
  named_plugin.crates = {minimal_document()};
  CryptoDoc named_crate = full_document();
  named_crate.schema = "crate.v1";
  CryptoDoc unnamed_crate = minimal_document();
  unnamed_crate.schema = "crate.v1";

  struct Case {
    std::string_view what;
    CryptoDoc document;
    std::expected<json, CryptoDocError> expected;
  };
  const Case cases[] = {
      {"minimal", minimal_document(),
       json{{"schema", "ai.plugin.v1"}, {"issuer", "did:key:uAQ"}, {"issued_at", 1700000000},
            {"payload", minimal_document().payload}}},
      {"name, proof and crates of a plugin left out", named_plugin,
       json{{"schema", "ai.plugin.v1"}, {"issuer", "did:key:uAQ"}, {"issued_at", 1700000000},
            {"payload", minimal_document().payload}}},
      {"crate with a name", named_crate,
       json{{"schema", "crate.v1"}, {"name", "demo"}, {"issuer", "did:key:uAQ"}, {"target", "did:key:uAw"},
            {"issued_at", 1700000000}, {"expires_at", 1800000000}, {"payload", full_document().payload}}},
      {"crate without a name", unnamed_crate, std::unexpected(CryptoDocErrorKind::InvalidCrateName)},
  };
  // Each case expects either the exact JSON object or the error that the builder returns.
  for (const Case& c : cases) EXPECT_EQ(crypto_doc_signing_input(c.document), c.expected) << c.what;
}

TEST(CryptoDocSigningInput, CanonicalBytesSortTheMembersAndEscapeOnlyWhatTheyMust) {
  CryptoDoc document;
  document.schema = "crate.v1";
  document.name = "n";
  document.issuer = "did:key:uAQ";
  document.target = "t";
  document.issued_at = -5;
  document.expires_at = 10;
  document.payload = json{{"b", "\t"}, {"a", "/\xC3\xA9\x1F"}};
  const auto input = crypto_doc_signing_input(document);
  ASSERT_TRUE(input.has_value());
  EXPECT_EQ(canonical_json_bytes(*input),
            std::string("{\"expires_at\":10,\"issued_at\":-5,\"issuer\":\"did:key:uAQ\",\"name\":\"n\","
                        "\"payload\":{\"a\":\"/\xC3\xA9\\u001f\",\"b\":\"\\t\"},\"schema\":\"crate.v1\","
                        "\"target\":\"t\"}"));
}

// Generated on first use and reused by every signing test, so all proofs in this file come from
// one key.
const testing::KeyPair& key_pair() {
  static const testing::KeyPair pair = testing::generate_key_pair();
  return pair;
}

// Whether the document's proof verifies over the canonical bytes of its signing input.
bool proof_verifies(const CryptoDoc& document) {
  const auto input = crypto_doc_signing_input(document);
  // An unbuildable input becomes an error, so both failure paths fall through to the single check
  // below.
  const auto bytes = input ? canonical_json_bytes(*input) : std::unexpected(JsonWriteError{});
  const auto signature = multibase_decode(document.proof.value_or(CryptoDocProof{}).sig);
  if (!bytes || !signature) return false;
  // The identifier comes from the shared public key, so only a proof made with key_pair's signing
  // key can pass. An identifier or length error compares unequal to Valid and counts as not
  // verifying.
  return verify_with_key_identifier(key_identifier(key_pair().public_key), byte_view(*bytes), *signature) ==
         SignatureCheck::Valid;
}

// The two proofs of one document must differ, which needs randomized signing, and both must
// verify.
TEST(SignCryptoDoc, SetsAFreshVerifiableProofEachTime) {
  CryptoDoc document = full_document();  // its old proof is replaced
  const auto first = sign_crypto_doc(document, key_pair().signing_key);
  const auto second = sign_crypto_doc(document, key_pair().signing_key);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(first->proof.has_value());
  // 6171 characters: the 4627 signature bytes take 6170 unpadded base64url characters, plus one
  // for the multibase prefix.
  EXPECT_EQ(first->proof->sig.size(), 6171u);
  EXPECT_NE(first->proof->sig, second->proof->sig);
  EXPECT_TRUE(proof_verifies(*first));
  EXPECT_TRUE(proof_verifies(*second));
  // Copying the new proof into the input turns the equality check into proof that signing changed
  // only the proof.
  document.proof = first->proof;
  EXPECT_EQ(*first, document);  // nothing else changed
}

// The starting document is a plugin, full_document, with target and expires_at set. Changing
// crates or name keeps the proof valid because neither is in its signing input, while every other
// member breaks it.
TEST(SignCryptoDoc, CoversTheSignedMembersAndNothingElse) {
  const auto signed_document = sign_crypto_doc(full_document(), key_pair().signing_key);
  ASSERT_TRUE(signed_document.has_value());
  struct Case {
    std::string_view what;
    void (*change)(CryptoDoc&);
    bool still_verifies;
  };
  const Case cases[] = {
      {"crates", [](CryptoDoc& d) { d.crates.clear(); }, true},
      {"name of a plugin document", [](CryptoDoc& d) { d.name = "other"; }, true},
      {"payload", [](CryptoDoc& d) { d.payload["a"] = 2.5; }, false},
      {"issued_at", [](CryptoDoc& d) { d.issued_at += 1; }, false},
      {"expires_at", [](CryptoDoc& d) { d.expires_at.reset(); }, false},
      {"target", [](CryptoDoc& d) { d.target = "did:key:uBA"; }, false},
      {"issuer", [](CryptoDoc& d) { d.issuer = "did:key:uAg"; }, false},
      {"schema", [](CryptoDoc& d) { d.schema = "ai.other.v1"; }, false},
  };
  for (const Case& c : cases) {
    // Each change starts from a fresh copy of the signed document, so the cases cannot affect one
    // another.
    CryptoDoc changed = *signed_document;
    c.change(changed);
    EXPECT_EQ(proof_verifies(changed), c.still_verifies) << c.what;
  }
}

// A missing crate name gives InvalidCrateName, and a payload that cannot be canonicalized gives
// CanonicalizationFailed. A signing key of the wrong length, or none at all, gives
// SignatureVerificationFailed.
TEST(SignCryptoDoc, ReportsEachFailureAsItsVariant) {
  CryptoDoc unnamed_crate = minimal_document();
  unnamed_crate.schema = "crate.v1";
  CryptoDoc not_utf8 = minimal_document();
  // 0xC3 opens a two-byte UTF-8 sequence with nothing after it, so canonical serialization fails.
  not_utf8.payload = json{{"a", "\xC3"}};
  // One byte short of the real signing key, so signing refuses it for its length.
  const Bytes short_key(key_pair().signing_key.begin(), key_pair().signing_key.end() - 1);

  struct Case {
    std::string_view what;
    CryptoDoc document;
    Bytes key;
    CryptoDocErrorKind expected;
  };
  const Case cases[] = {
      {"crate without a name", unnamed_crate, key_pair().signing_key, CryptoDocErrorKind::InvalidCrateName},
      {"payload not UTF-8", not_utf8, key_pair().signing_key, CryptoDocErrorKind::CanonicalizationFailed},
      {"signing key too short", minimal_document(), short_key, CryptoDocErrorKind::SignatureVerificationFailed},
      {"no signing key", minimal_document(), {}, CryptoDocErrorKind::SignatureVerificationFailed},
  };
  for (const Case& c : cases) {
    // The whole expected value is compared, so returning any document instead of the error also
    // fails.
    EXPECT_EQ(sign_crypto_doc(c.document, c.key), std::unexpected(CryptoDocError(c.expected))) << c.what;
  }
}

}  // namespace
}  // namespace signed_docs
