/*
 * Checks and completes document type strings. validate_document_type first requires a length of 1
 * to 128 and an alphabet of lower-case letters, digits, '-', '.' and '_'. It then requires
 * non-empty dot-separated segments that each start with a letter, and a last segment of 'v'
 * followed by digits. Only after all that does it tell v1 from unsupported versions.
 * normalize_document_type appends .v1 when the last segment is not a version and validates the
 * result.
 */
#include "signed-docs/document_type.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace signed_docs {

namespace {

constexpr std::size_t max_type_bytes = 128;

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_type_byte(char c) { return is_lower(c) || is_digit(c) || c == '-' || c == '.' || c == '_'; }
bool all_digits(std::string_view text) { return std::ranges::all_of(text, is_digit); }

std::string_view last_segment(std::string_view type) {
  const std::size_t dot = type.rfind('.');
  return dot == std::string_view::npos ? type : type.substr(dot + 1);
}

}  // namespace

std::expected<void, CryptoDocError> validate_document_type(std::string_view type) {
  const CryptoDocError invalid = CryptoDocErrorKind::InvalidDocumentType;
  if (type.empty() || type.size() > max_type_bytes || !std::ranges::all_of(type, is_type_byte)) {
    return std::unexpected(invalid);
  }
  for (std::size_t start = 0;;) {
    // find returns npos after the last dot, and clamping it to size makes the final segment end at
    // the string's end. A leading, doubled or trailing dot gives dot == start. That test runs
    // first, so type[start] is never read when start equals size.
    const std::size_t dot = std::min(type.find('.', start), type.size());
    if (dot == start || !is_lower(type[start])) return std::unexpected(invalid);
    if (dot == type.size()) break;
    start = dot + 1;
  }
  const std::string_view version = last_segment(type);
  // The loop already made this segment start with a lower-case letter. This step needs 'v' and at
  // least one digit, so "v01" passes here and is refused below as unsupported.
  if (version.size() < 2 || version.front() != 'v' || !all_digits(version.substr(1))) {
    return std::unexpected(invalid);
  }
  if (version != "v1") return std::unexpected(CryptoDocErrorKind::UnsupportedDocumentVersion);
  return {};
}

std::expected<std::string, CryptoDocError> normalize_document_type(std::string_view type) {
  const std::string_view last = last_segment(type);
  if (last.size() >= 2 && last.front() == 'v') {
    // A last segment of 'v' plus more characters counts as a version: non-digits make it invalid,
    // and any version but v1 is unsupported before the full check. For example, "Ai.plugin.v3"
    // reports unsupported, not invalid.
    if (!all_digits(last.substr(1))) return std::unexpected(CryptoDocErrorKind::InvalidDocumentType);
    if (last != "v1") return std::unexpected(CryptoDocErrorKind::UnsupportedDocumentVersion);
    if (auto valid = validate_document_type(type); !valid) return std::unexpected(valid.error());
    return std::string(type);
  }
  // Without this step, "ai.plugin.v" would become "ai.plugin.v.v1", which passes validation.
  if (last == "v") return std::unexpected(CryptoDocErrorKind::InvalidDocumentType);
  // The three added bytes count against the limit: 125 bytes grow to 128 and pass, while 126 reach
  // 129 and fail.
  std::string versioned = fmt::format("{}.v1", type);
  if (auto valid = validate_document_type(versioned); !valid) return std::unexpected(valid.error());
  return versioned;
}

}  // namespace signed_docs
