// The signed JSON document: who issued it, when, of which type, a free payload, and an
// ML-DSA-87 signature over the canonical form of those fields.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "signed-docs/bytes.hpp"
#include "signed-docs/canonical_json.hpp"
#include "signed-docs/crypto_doc_error.hpp"
#include "support/json/error.hpp"

namespace signed_docs {

struct CryptoDocProof {
  std::string sig;  // multibase text of the signature

  bool operator==(const CryptoDocProof&) const = default;
};

// Fields in declaration order, which is also the order in which a document is written.
struct CryptoDoc {
  std::string schema;  // the document type
  std::optional<std::string> name;
  std::string issuer;  // did:key identity
  std::optional<std::string> target;
  std::int64_t issued_at = 0;  // seconds since the Unix epoch
  std::optional<std::int64_t> expires_at;
  nlohmann::json payload;
  std::optional<CryptoDocProof> proof;
  std::vector<CryptoDoc> crates;  // nested documents, never covered by the signature

  bool operator==(const CryptoDoc&) const = default;
};

// Reads the document's shape only: type, issuer, times, payload and signature are not examined.
// Unknown keys are skipped; a key given twice is refused.
std::expected<CryptoDoc, support::json::Error> parse_crypto_doc(std::string_view bytes);

// Two-space indented JSON, no trailing line feed; absent fields and empty crates left out.
std::expected<std::string, JsonWriteError> write_crypto_doc_pretty(const CryptoDoc& document);

// The object that the signature covers: schema, issuer, issued_at, payload, and target and
// expires_at when present; name only for "crate.v1" documents, which must have one.
std::expected<nlohmann::json, CryptoDocError> crypto_doc_signing_input(const CryptoDoc& document);

// The document with its proof set (any earlier proof replaced). Randomized: two signatures of
// one document differ and both verify.
std::expected<CryptoDoc, CryptoDocError> sign_crypto_doc(CryptoDoc document, ByteView signing_key);

}  // namespace signed_docs
