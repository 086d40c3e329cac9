/*
 * Decodes and encodes UTF-8 one sequence at a time. decode_utf8_step reads the lead byte and gets
 * the sequence length, the second-byte range and the payload bits from lead_info, then checks each
 * following byte. is_valid_utf8 and decode_utf8_lossy walk the input by each step's length, so an
 * invalid sequence moves them only past its maximal subpart. append_utf8 writes one code point
 * back out, turning values with no UTF-8 form into U+FFFD.
 */
#include "support/text/utf8.hpp"

#include <cstdint>

namespace support::text {

namespace {

bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The well-formed range of the second byte depends on the lead byte: this excludes overlong
// forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
struct LeadInfo {
  std::size_t length;
  std::uint8_t second_min;
  std::uint8_t second_max;
  char32_t initial_bits;
};

// Bytes 0x80 to 0xC1 (continuation bytes, and leads that could only start overlong two-byte forms)
// and 0xF5 to 0xFF are no lead at all, so the final branch returns false for them.
bool lead_info(std::uint8_t lead, LeadInfo& info) {
  if (lead >= 0xC2 && lead <= 0xDF) {
    info = {2, 0x80, 0xBF, char32_t(lead & 0x1F)};
  } else if (lead == 0xE0) {
    info = {3, 0xA0, 0xBF, char32_t(lead & 0x0F)};
  } else if (lead == 0xED) {
    info = {3, 0x80, 0x9F, char32_t(lead & 0x0F)};
  } else if (lead >= 0xE1 && lead <= 0xEF) {
    info = {3, 0x80, 0xBF, char32_t(lead & 0x0F)};
  } else if (lead == 0xF0) {
    info = {4, 0x90, 0xBF, char32_t(lead & 0x07)};
  } else if (lead == 0xF4) {
    info = {4, 0x80, 0x8F, char32_t(lead & 0x07)};
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    info = {4, 0x80, 0xBF, char32_t(lead & 0x07)};
  } else {
    return false;
  }
  return true;
}

}  // namespace

Utf8Step decode_utf8_step(std::string_view bytes, std::size_t offset) {
  const auto byte_at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte_at(offset);
  if (lead < 0x80) return {lead, 1, true};

  LeadInfo info{};
  if (!lead_info(lead, info)) return {replacement_character, 1, false};

  char32_t code_point = info.initial_bits;
  for (std::size_t i = 1; i < info.length; ++i) {
    const std::size_t at = offset + i;
    // Running out of input after i fitting bytes reports those i bytes as one invalid subpart: F1
    // 80 80 gives length 3 and a single U+FFFD.
    if (at >= bytes.size()) return {replacement_character, i, false};
    const std::uint8_t byte = byte_at(at);
    // Only the second byte has a lead-specific range. For E0 that range starts at A0, so E0 80 80
    // fails at i = 1 with length 1, and each 80 then fails as a lead, giving three replacements.
    const bool fits = i == 1 ? byte >= info.second_min && byte <= info.second_max
                             : is_continuation(byte);
    if (!fits) return {replacement_character, i, false};
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  return {code_point, info.length, true};
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t offset = 0; offset < bytes.size();) {
    const Utf8Step step = decode_utf8_step(bytes, offset);
    if (!step.valid) return false;
    offset += step.length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t offset = 0; offset < bytes.size();) {
    const Utf8Step step = decode_utf8_step(bytes, offset);
    if (step.valid) {
      out.append(bytes.substr(offset, step.length));
    } else {
      append_utf8(out, replacement_character);
    }
    offset += step.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t code_point) {
  const auto put = [&](unsigned value) { out.push_back(static_cast<char>(value)); };
  // Surrogates and values past U+10FFFF have no UTF-8 form.
  if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
    code_point = replacement_character;
  }
  if (code_point < 0x80) {
    put(code_point);
  } else if (code_point < 0x800) {
    put(0xC0 | (code_point >> 6));
    put(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    put(0xE0 | (code_point >> 12));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  } else {
    put(0xF0 | (code_point >> 18));
    put(0x80 | ((code_point >> 12) & 0x3F));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  }
}

}  // namespace support::text
