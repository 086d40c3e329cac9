/*
 * Lower-cases text in two ways: byte by byte for ASCII only, or by decoding UTF-8 into code points
 * and mapping each one through utf8proc. U+0130 and capital sigma are handled here, because one
 * needs two code points of output and the other depends on its neighbours.
 */
#include "support/text/case.hpp"

#include <utf8proc.h>

#include <vector>

#include "support/text/utf8.hpp"

namespace support::text {

std::string to_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte UTF-8 sequences lie outside 'A'..'Z' whether char is signed or not, so
    // they pass through unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

constexpr char32_t capital_i_with_dot = 0x0130;
constexpr char32_t combining_dot_above = 0x0307;
constexpr char32_t capital_sigma = 0x03A3;
constexpr char32_t small_sigma = 0x03C3;
constexpr char32_t final_sigma = 0x03C2;

utf8proc_propval_t category(char32_t c) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(c));
}

bool is_cased(char32_t c) {
  const auto value = static_cast<utf8proc_int32_t>(c);
  return utf8proc_islower(value) || utf8proc_isupper(value) ||
         category(c) == UTF8PROC_CATEGORY_LT;
}

// Marks, format characters, modifiers and the in-word punctuation that a word may hold
// without ending there.
bool is_case_ignorable(char32_t c) {
  switch (category(c)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      break;
  }
  switch (c) {
    case 0x0027: case 0x002E: case 0x003A: case 0x00B7: case 0x0387: case 0x055F:
    case 0x05F4: case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13:
    case 0xFE52: case 0xFE55: case 0xFF07: case 0xFF0E: case 0xFF1A:
      return true;
    default:
      return false;
  }
}

// Capital sigma ends a word when a cased letter comes before it and none after it,
// ignoring case-ignorable characters in between.
bool ends_word(const std::vector<char32_t>& code_points, std::size_t at) {
  bool cased_before = false;
  // Walks backward from just before `at`; the first character that is not case-ignorable decides,
  // and an empty or all-ignorable prefix leaves cased_before false.
  for (std::size_t i = at; i-- > 0;) {
    if (is_case_ignorable(code_points[i])) continue;
    cased_before = is_cased(code_points[i]);
    break;
  }
  if (!cased_before) return false;
  for (std::size_t i = at + 1; i < code_points.size(); ++i) {
    if (is_case_ignorable(code_points[i])) continue;
    return !is_cased(code_points[i]);
  }
  // Reaching the end of the text counts as the end of a word. In "AΣ" the back scan finds cased A
  // and nothing follows, so the result is final sigma; a lone Σ has nothing cased before it, so it
  // becomes small sigma.
  return true;
}

}  // namespace

std::string to_lower(std::string_view text) {
  std::vector<char32_t> code_points;
  // Each code point takes at least one byte, so text.size() bounds the count.
  code_points.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    const Utf8Step step = decode_utf8_step(text, offset);
    code_points.push_back(step.code_point);
    offset += step.length;
  }

  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < code_points.size(); ++i) {
    const char32_t c = code_points[i];
    // utf8proc_tolower maps one code point to one, so the two-code-point lower form of U+0130 is
    // written here.
    if (c == capital_i_with_dot) {
      out.push_back('i');
      append_utf8(out, combining_dot_above);
    } else if (c == capital_sigma) {
      append_utf8(out, ends_word(code_points, i) ? final_sigma : small_sigma);
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
  }
  return out;
}

}  // namespace support::text
