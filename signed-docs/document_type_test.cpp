/*
 * Table tests for document type validation and normalization, each pairing an input with its
 * expected result or error kind. They separate malformed names (InvalidDocumentType) from
 * well-formed names whose version is not v1 (UnsupportedDocumentVersion). They also pin the
 * 128-byte limit from both sides.
 */
#include "signed-docs/document_type.hpp"

#include <gtest/gtest.h>

namespace signed_docs {
namespace {

constexpr auto invalid = CryptoDocErrorKind::InvalidDocumentType;
constexpr auto unsupported = CryptoDocErrorKind::UnsupportedDocumentVersion;

// A valid type of exactly `length` bytes: one long name segment and ".v1".
std::string type_of_length(std::size_t length) {
  // Needs length >= 3, since length - 3 is unsigned.
  std::string type(length - 3, 'a');
  return type + ".v1";
}

// "v1" alone is valid because one segment can be both name and version. "v01" and "v0" are
// well-formed but not v1, so they are unsupported rather than invalid.
TEST(DocumentType, ValidatesNameSegmentsAndVersion) {
  struct Case {
    std::string type;
    std::expected<void, CryptoDocError> expected;
  };
  const Case cases[] = {
      {"ai.plugin.v1", {}},
      {"crate.v1", {}},
      {"v1", {}},
      {"a-b_c.d9.v1", {}},
      {type_of_length(128), {}},
      {type_of_length(129), std::unexpected(invalid)},
      {"", std::unexpected(invalid)},
      {"ai.plugin.v2", std::unexpected(unsupported)},
      {"ai.v01", std::unexpected(unsupported)},
      {"v0", std::unexpected(unsupported)},
      {"Ai.plugin.v1", std::unexpected(invalid)},
      {"ai.plugin.V1", std::unexpected(invalid)},
      {"ai..plugin.v1", std::unexpected(invalid)},
      {".ai.v1", std::unexpected(invalid)},
      {"ai.v1.", std::unexpected(invalid)},
      {"ai.9plugin.v1", std::unexpected(invalid)},
      {"ai._plugin.v1", std::unexpected(invalid)},
      {"ai plugin.v1", std::unexpected(invalid)},
      {"ai.plugin", std::unexpected(invalid)},
      {"ai.plugin.v", std::unexpected(invalid)},
      {"ai.plugin.v1x", std::unexpected(invalid)},
      {"ai.plugin.version", std::unexpected(invalid)},
  };
  for (const Case& c : cases) EXPECT_EQ(validate_document_type(c.type), c.expected) << c.type;
}

// A valid versioned type comes back unchanged, and any other type gets .v1 and is then validated.
// A last segment of v plus digits counts as a version, so "ai.v01" is unsupported instead of
// gaining .v1.
TEST(DocumentType, NormalizesAnUnversionedTypeToVersionOne) {
  struct Case {
    std::string type;
    std::expected<std::string, CryptoDocError> expected;
  };
  // The 125- and 126-byte rows meet the 128-byte limit only after .v1 adds three bytes.
  const Case cases[] = {
      {"ai.plugin", "ai.plugin.v1"},
      {"ai.plugin.v1", "ai.plugin.v1"},
      {"crate", "crate.v1"},
      {"v1", "v1"},
      {"ai.plugin.v", std::unexpected(invalid)},
      {"v", std::unexpected(invalid)},
      {"ai.plugin.version", std::unexpected(invalid)},
      {"ai.plugin.v3", std::unexpected(unsupported)},
      {"ai.v01", std::unexpected(unsupported)},
      {"Ai.plugin.v1", std::unexpected(invalid)},  // versioned, then validated
      {"Ai.plugin", std::unexpected(invalid)},     // ".v1" appended, then validated
      {"ai..plugin", std::unexpected(invalid)},
      {"", std::unexpected(invalid)},
      {std::string(125, 'a'), std::string(125, 'a') + ".v1"},  // 128 bytes once versioned
      {std::string(126, 'a'), std::unexpected(invalid)},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_document_type(c.type), c.expected) << c.type;
}

}  // namespace
}  // namespace signed_docs
