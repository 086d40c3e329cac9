/*
 * Renders text as a double-quoted string for dumps. Each UTF-8 code point is printed as it is when
 * it shows on its own and is escaped otherwise; quote and backslash are preceded by a backslash.
 */
#include "support/text/debug_quote.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include "support/text/utf8.hpp"

namespace support::text {

namespace {

bool prints_on_its_own(char32_t c) {
  // Space is in category Zs, so the switch below would escape it without this check.
  if (c == U' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
      return false;
    default:
      return true;
  }
}

}  // namespace

void append_dump_escape(std::string& out, char32_t c) {
  switch (c) {
    case U'\t': out += "\\t"; break;
    case U'\r': out += "\\r"; break;
    case U'\n': out += "\\n"; break;
    case U'\0': out += "\\0"; break;
    default: out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
  }
}

std::string quote_for_dump(std::string_view text) {
  std::string out = "\"";
  for (std::size_t offset = 0; offset < text.size();) {
    const Utf8Step step = decode_utf8_step(text, offset);
    offset += step.length;
    const char32_t c = step.code_point;
    if (c == U'"' || c == U'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (prints_on_its_own(c)) {
      append_utf8(out, c);
    } else {
      append_dump_escape(out, c);
    }
  }
  out += '"';
  return out;
}

}  // namespace support::text
