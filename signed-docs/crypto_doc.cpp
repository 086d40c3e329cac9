/*
 * Reads, writes and signs CryptoDoc documents. Reading goes through the field tables below;
 * writing builds an insertion-ordered JSON object, so fields come out in declaration order.
 * Signing builds a separate std::map-keyed object of the signed fields, turns it into canonical
 * bytes, and stores the multibase text of the ML-DSA-87 signature as the proof. The signing input
 * leaves out proof and crates, so a document can be signed again, or carry crates, without
 * changing what its signature covers.
 */
#include "signed-docs/crypto_doc.hpp"

#include <utility>

#include "signed-docs/mldsa87.hpp"
#include "signed-docs/multibase.hpp"
#include "support/json/reader.hpp"

namespace signed_docs {

namespace json = support::json;

namespace {

// The one document type whose name is signed.
constexpr std::string_view crate_document_type = "crate.v1";

// Builds the written form recursively, one call per nested crate; absent optionals and an empty
// crates list get no key, and reading gives those same defaults back, so a written document reads
// back equal.
nlohmann::ordered_json to_ordered(const CryptoDoc& document) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["schema"] = document.schema;
  if (document.name) out["name"] = *document.name;
  out["issuer"] = document.issuer;
  if (document.target) out["target"] = *document.target;
  out["issued_at"] = document.issued_at;
  if (document.expires_at) out["expires_at"] = *document.expires_at;
  // Copied from the std::map-keyed value, so its objects keep their keys in byte order.
  out["payload"] = nlohmann::ordered_json(document.payload);
  if (document.proof) out["proof"] = {{"sig", document.proof->sig}};
  if (!document.crates.empty()) {
    nlohmann::ordered_json& crates = out["crates"] = nlohmann::ordered_json::array();
    for (const CryptoDoc& crate : document.crates) crates.push_back(to_ordered(crate));
  }
  return out;
}

}  // namespace

// Declared before the tables: a document's crates are documents.
const json::RecordFields<CryptoDocProof>& record_fields(json::Tag<CryptoDocProof>);
const json::RecordFields<CryptoDoc>& record_fields(json::Tag<CryptoDoc>);

const json::RecordFields<CryptoDocProof>& record_fields(json::Tag<CryptoDocProof>) {
  // Built once on first use; a function-local static makes that initialization thread-safe.
  static const json::RecordFields<CryptoDocProof> fields{"CryptoDocProof", {
      json::required("sig", &CryptoDocProof::sig),
  }};
  return fields;
}

const json::RecordFields<CryptoDoc>& record_fields(json::Tag<CryptoDoc>) {
  static const json::RecordFields<CryptoDoc> fields{"CryptoDoc", {
      json::required("schema", &CryptoDoc::schema),
      json::optional("name", &CryptoDoc::name),
      json::required("issuer", &CryptoDoc::issuer),
      json::optional("target", &CryptoDoc::target),
      json::required("issued_at", &CryptoDoc::issued_at),
      json::optional("expires_at", &CryptoDoc::expires_at),
      json::required("payload", &CryptoDoc::payload),
      json::optional("proof", &CryptoDoc::proof),
      json::defaulted("crates", &CryptoDoc::crates),
  }};
  return fields;
}

std::expected<CryptoDoc, json::Error> parse_crypto_doc(std::string_view bytes) {
  return json::from_text<CryptoDoc>(bytes);
}

std::expected<std::string, JsonWriteError> write_crypto_doc_pretty(const CryptoDoc& document) {
  try {
    // Strict error handling throws on text that is not UTF-8, and the throw becomes a
    // JsonWriteError; with ensure_ascii off, non-ASCII stays as UTF-8.
    return to_ordered(document).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(JsonWriteError{error.what()});
  }
}

std::expected<nlohmann::json, CryptoDocError> crypto_doc_signing_input(const CryptoDoc& document) {
  nlohmann::json input = nlohmann::json::object();
  input["schema"] = document.schema;
  // Only crate.v1 signs its name: a crate.v1 without a name fails with InvalidCrateName, while the
  // name of any other schema is left out and can change without breaking the signature.
  if (document.schema == crate_document_type) {
    if (!document.name) return std::unexpected(CryptoDocErrorKind::InvalidCrateName);
    input["name"] = *document.name;
  }
  input["issuer"] = document.issuer;
  if (document.target) input["target"] = *document.target;
  input["issued_at"] = document.issued_at;
  if (document.expires_at) input["expires_at"] = *document.expires_at;
  input["payload"] = document.payload;
  return input;
}

std::expected<CryptoDoc, CryptoDocError> sign_crypto_doc(CryptoDoc document, ByteView signing_key) {
  // The document is taken by value, so on any failure below the caller's document is untouched.
  const std::expected<nlohmann::json, CryptoDocError> input = crypto_doc_signing_input(document);
  if (!input) return std::unexpected(input.error());
  const std::expected<std::string, JsonWriteError> canonical = canonical_json_bytes(*input);
  if (!canonical) return std::unexpected(CryptoDocErrorKind::CanonicalizationFailed);
  const std::expected<Bytes, SigningFailure> signature = mldsa87_sign(byte_view(*canonical), signing_key);
  if (!signature) return std::unexpected(CryptoDocErrorKind::SignatureVerificationFailed);
  document.proof = CryptoDocProof{multibase_encode(*signature)};
  return document;
}

}  // namespace signed_docs
