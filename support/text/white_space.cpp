#include "support/text/white_space.hpp"

#include "support/text/utf8.hpp"

namespace support::text {

bool is_white_space(char32_t code_point) {
  switch (code_point) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return code_point >= 0x2000 && code_point <= 0x200A;
  }
}

namespace {

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Length of the white-space character that ends `text`, or 0 when it ends otherwise.
std::size_t trailing_white_space_length(std::string_view text) {
  // Every white-space character takes at most three bytes; step back to its lead byte.
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 3 && is_continuation(text[start])) --start;
  const Utf8Step step = decode_utf8_step(text, start);
  if (!step.valid || start + step.length != text.size()) return 0;
  return is_white_space(step.code_point) ? step.length : 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const Utf8Step step = decode_utf8_step(text, 0);
    if (!step.valid || !is_white_space(step.code_point)) break;
    text.remove_prefix(step.length);
  }
  while (!text.empty()) {
    const std::size_t length = trailing_white_space_length(text);
    if (length == 0) break;
    text.remove_suffix(length);
  }
  return text;
}

}  // namespace support::text
