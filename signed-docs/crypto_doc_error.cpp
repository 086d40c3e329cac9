/*
 * Gives each signed-document failure its display text: a table of variant names indexed by the
 * enumerator's value, plus four named constructors that attach a field, key or index, which
 * to_string then prints.
 */
#include "signed-docs/crypto_doc_error.hpp"

#include <array>
#include <utility>

namespace signed_docs {

namespace {

// Must list the names in enumerator order, since name_of indexes it by value: PayloadTooLarge is
// 14 and entry 14 reads PayloadTooLarge; 31 entries cover 0 through CodecError at 30.
constexpr std::array<std::string_view, 31> variant_names = {
    "InvalidDocumentType",
    "UnsupportedDocumentVersion",
    "UnknownDocumentField",
    "UnknownProofField",
    "InvalidIssuerDid",
    "InvalidTargetDid",
    "InvalidIssuedAt",
    "InvalidExpiresAt",
    "ExpiredDocument",
    "MissingProof",
    "MissingSignature",
    "InvalidSignatureEncoding",
    "SignatureVerificationFailed",
    "InvalidPayload",
    "PayloadTooLarge",
    "PayloadTooDeep",
    "InvalidPayloadKey",
    "InvalidPayloadString",
    "InvalidCrateName",
    "InvalidCrate",
    "TooManyCrates",
    "MissingSchemaManifest",
    "InvalidSchemaManifest",
    "SchemaManifestMismatch",
    "UnsupportedBundleItemEncoding",
    "BundleItemVerificationFailed",
    "MissingRequiredCrate",
    "ExpiredCrate",
    "CrateNotFound",
    "CanonicalizationFailed",
    "CodecError",
};

}  // namespace

std::string_view name_of(CryptoDocErrorKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  // Values past the table, reachable only by casting an out-of-range byte, get a fixed fallback
  // name.
  return index < variant_names.size() ? variant_names[index] : "UnknownCryptoDocError";
}

CryptoDocError CryptoDocError::unknown_document_field(std::string field) {
  return {CryptoDocErrorKind::UnknownDocumentField, std::move(field)};
}

CryptoDocError CryptoDocError::unknown_proof_field(std::string field) {
  return {CryptoDocErrorKind::UnknownProofField, std::move(field)};
}

CryptoDocError CryptoDocError::invalid_payload_key(std::string key) {
  return {CryptoDocErrorKind::InvalidPayloadKey, std::move(key)};
}

CryptoDocError CryptoDocError::bundle_item_verification_failed(std::uint64_t index) {
  return {CryptoDocErrorKind::BundleItemVerificationFailed, index};
}

std::string_view CryptoDocError::text() const {
  // Views the error's own string, so it stays valid only as long as the error does; a monostate or
  // index value gives an empty view.
  const std::string* text = std::get_if<std::string>(&value_);
  return text ? std::string_view(*text) : std::string_view();
}

std::string to_string(const CryptoDocError& error) {
  switch (error.kind()) {
    case CryptoDocErrorKind::UnknownDocumentField:
      return fmt::format("unknown document field: {}", error.text());
    case CryptoDocErrorKind::UnknownProofField:
      return fmt::format("unknown proof field: {}", error.text());
    case CryptoDocErrorKind::InvalidPayloadKey:
      return fmt::format("invalid payload key: {}", error.text());
    case CryptoDocErrorKind::BundleItemVerificationFailed: {
      // A BundleItemVerificationFailed made through the implicit constructor has no index and
      // prints index 0.
      const std::uint64_t* index = std::get_if<std::uint64_t>(&error.value_);
      return fmt::format("bundle item verification failed at index {}", index ? *index : 0);
    }
    default:
      return std::string(name_of(error.kind()));
  }
}

}  // namespace signed_docs
