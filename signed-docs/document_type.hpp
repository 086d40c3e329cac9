// Document types: dotted lower-case names whose last segment is the version, "v1" being the only
// one supported ("ai.plugin.v1", "crate.v1").
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "signed-docs/crypto_doc_error.hpp"

namespace signed_docs {

std::expected<void, CryptoDocError> validate_document_type(std::string_view type);

// A type without a version gets ".v1" ("ai.plugin" becomes "ai.plugin.v1"); a versioned type
// stays as it is when it is valid.
std::expected<std::string, CryptoDocError> normalize_document_type(std::string_view type);

}  // namespace signed_docs
