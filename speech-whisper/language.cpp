/*
 * Turns configured or hinted language text into a lower-case primary code: trimmed, cut at the
 * first "-" or "_", and kept only when it is ASCII letters and digits; configured text also maps
 * "auto" in any case to "auto".
 */
#include "speech-whisper/language.hpp"

#include <algorithm>

#include "support/text/case.hpp"
#include "support/text/white_space.hpp"

namespace speech {
namespace {

bool is_ascii_alphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::optional<std::string> configured_language(std::string text) {
  const std::string_view trimmed = support::text::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  if (support::text::to_ascii_lower(trimmed) == "auto") return "auto";
  return normalize_language(trimmed);
}

std::optional<std::string> normalize_language(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view code = support::text::trim_white_space(*text);
  // Trimmed a second time so "en -US" gives "en", not "en ".
  code = support::text::trim_white_space(code.substr(0, code.find_first_of("-_")));
  if (code.empty()) return std::nullopt;
  std::string lower = support::text::to_ascii_lower(code);
  // Any non-ASCII byte, as in "français", or any punctuation makes the code absent.
  if (!std::ranges::all_of(lower, is_ascii_alphanumeric)) return std::nullopt;
  return lower;
}

}  // namespace speech
