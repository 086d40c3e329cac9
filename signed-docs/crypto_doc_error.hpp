// Failures of signed documents. Most display as their bare variant name; the four that carry a
// value show it in their text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace signed_docs {

enum class CryptoDocErrorKind : std::uint8_t {
  InvalidDocumentType = 0,
  UnsupportedDocumentVersion = 1,
  UnknownDocumentField = 2,  // carries the field
  UnknownProofField = 3,     // carries the field
  InvalidIssuerDid = 4,
  InvalidTargetDid = 5,
  InvalidIssuedAt = 6,
  InvalidExpiresAt = 7,
  ExpiredDocument = 8,
  MissingProof = 9,
  MissingSignature = 10,
  InvalidSignatureEncoding = 11,
  SignatureVerificationFailed = 12,
  InvalidPayload = 13,
  PayloadTooLarge = 14,
  PayloadTooDeep = 15,
  InvalidPayloadKey = 16,  // carries the key
  InvalidPayloadString = 17,
  InvalidCrateName = 18,
  InvalidCrate = 19,
  TooManyCrates = 20,
  MissingSchemaManifest = 21,
  InvalidSchemaManifest = 22,
  SchemaManifestMismatch = 23,
  UnsupportedBundleItemEncoding = 24,
  BundleItemVerificationFailed = 25,  // carries the item's index
  MissingRequiredCrate = 26,
  ExpiredCrate = 27,
  CrateNotFound = 28,
  CanonicalizationFailed = 29,
  CodecError = 30,
};

// The variant's name as written above: "PayloadTooLarge".
std::string_view name_of(CryptoDocErrorKind kind);

class CryptoDocError {
 public:
  // A variant without a value; the variants that carry one have the named constructors below.
  // Implicit, so that a bare variant can be returned as it stands.
  CryptoDocError(CryptoDocErrorKind kind) : kind_(kind) {}

  static CryptoDocError unknown_document_field(std::string field);
  static CryptoDocError unknown_proof_field(std::string field);
  static CryptoDocError invalid_payload_key(std::string key);
  static CryptoDocError bundle_item_verification_failed(std::uint64_t index);

  CryptoDocErrorKind kind() const { return kind_; }
  // The field or key of a text-carrying variant, else empty.
  std::string_view text() const;

  bool operator==(const CryptoDocError&) const = default;

 private:
  CryptoDocError(CryptoDocErrorKind kind, std::variant<std::monostate, std::string, std::uint64_t> value)
      : kind_(kind), value_(std::move(value)) {}

  CryptoDocErrorKind kind_;
  std::variant<std::monostate, std::string, std::uint64_t> value_;

  friend std::string to_string(const CryptoDocError& error);
};

// The display text: "PayloadTooLarge", "invalid payload key: $ref", ...
std::string to_string(const CryptoDocError& error);

}  // namespace signed_docs

template <>
struct fmt::formatter<signed_docs::CryptoDocError> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const signed_docs::CryptoDocError& error, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(signed_docs::to_string(error), ctx);
  }
};
