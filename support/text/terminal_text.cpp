#include "support/text/terminal_text.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "support/text/debug_quote.hpp"
#include "support/text/utf8.hpp"

namespace support::text {
namespace {

bool must_be_escaped(char32_t c) {
  if (c == U'\t') return false;
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) ||  // C0, DEL, C1
         (c >= 0x202A && c <= 0x202E) ||          // embeddings and overrides
         (c >= 0x2066 && c <= 0x2069) ||          // isolates
         c == 0x2028 || c == 0x2029;              // line and paragraph separators
}

}  // namespace

std::string escape_for_terminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    const Utf8Step step = decode_utf8_step(text, offset);
    offset += step.length;
    if (must_be_escaped(step.code_point)) {
      append_dump_escape(out, step.code_point);
    } else {
      append_utf8(out, step.code_point);
    }
  }
  return out;
}

std::string escape_json_for_terminal(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size());
  for (std::size_t offset = 0; offset < json_text.size();) {
    const Utf8Step step = decode_utf8_step(json_text, offset);
    // C0 controls are the writer's to escape, and outside strings they are the layout's white space.
    if (step.valid && step.code_point >= 0x7F && must_be_escaped(step.code_point)) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(step.code_point));
    } else {
      out.append(json_text.substr(offset, step.length));
    }
    offset += step.length;
  }
  return out;
}

}  // namespace support::text
