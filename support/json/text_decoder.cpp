/*
 * Decodes JSON text in place for the typed reader, keeping an index into the text and a count of
 * the nesting depth still allowed. Each typed read skips white space and checks the first byte. On
 * the wrong kind it reads a scalar through so the error can name what was found. Containers are
 * entered with enter_container and left with leave_container before the closing bracket is read,
 * so the close is read even after an element failed. A failure without a position then takes the
 * one after the close. Values that are not wanted are passed by ignore_value, which checks only
 * their grammar with a stack of its own.
 */
#include "support/json/text_decoder.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "support/text/utf8.hpp"

namespace support::json {

namespace {

// The reader's own syntax errors.
constexpr std::string_view eof_in_list = "EOF while parsing a list";
constexpr std::string_view eof_in_object = "EOF while parsing an object";
constexpr std::string_view eof_in_string = "EOF while parsing a string";
constexpr std::string_view eof_in_value = "EOF while parsing a value";
constexpr std::string_view expected_colon = "expected `:`";
constexpr std::string_view expected_list_comma_or_end = "expected `,` or `]`";
constexpr std::string_view expected_object_comma_or_end = "expected `,` or `}`";
constexpr std::string_view expected_ident = "expected ident";
constexpr std::string_view expected_value = "expected value";
constexpr std::string_view invalid_escape = "invalid escape";
constexpr std::string_view invalid_number = "invalid number";
// Only a read number can give this, never a skipped one, because skipping never evaluates digits
// or exponents.
constexpr std::string_view number_out_of_range = "number out of range";
constexpr std::string_view invalid_code_point = "invalid unicode code point";
constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view key_must_be_a_string = "key must be a string";
// Given for a trailing surrogate with no leading one, and for a leading one whose following escape
// is not a trailing surrogate.
constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view trailing_comma = "trailing comma";
constexpr std::string_view trailing_characters = "trailing characters";
// Given when a leading surrogate is followed by anything other than the backslash and u of a
// second escape.
constexpr std::string_view unexpected_end_of_hex_escape = "unexpected end of hex escape";
// Given by enter_container when the depth count reaches zero. ignore_value never counts depth.
constexpr std::string_view recursion_limit = "recursion limit exceeded";

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is not a hex digit. decode_hex_escape tests the sign.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Converts whichever alternative the Number holds, so an integer stays an integer in the generic
// value rather than becoming a double.
nlohmann::json to_value(const Number& number) {
  return std::visit([](auto value) { return nlohmann::json(value); }, number);
}

}  // namespace

// ---- bytes and positions ----

int TextDecoder::peek() const {
  if (index_ >= text_.size()) return end_of_input;
  // The byte is widened through unsigned char, so bytes above 0x7F, as in UTF-8, come out as 128
  // to 255 rather than negative.
  return static_cast<unsigned char>(text_[index_]);
}

int TextDecoder::next() {
  const int c = peek();
  // At the end index_ stays put, so repeated calls keep returning end_of_input.
  if (c != end_of_input) ++index_;
  return c;
}

int TextDecoder::skip_white_space() {
  for (;;) {
    const int c = peek();
    // Only JSON's four white-space bytes are skipped. The first other byte is returned unconsumed.
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    eat();
  }
}

Position TextDecoder::position_of(std::size_t index) const {
  const std::string_view before = text_.substr(0, index);
  const std::size_t last_line_feed = before.rfind('\n');
  const std::size_t line_start = last_line_feed == std::string_view::npos ? 0 : last_line_feed + 1;
  const auto line_feeds = std::count(before.begin(), before.begin() + line_start, '\n');
  return Position{static_cast<std::size_t>(line_feeds) + 1, index - line_start};
}

// index_ is one past the last byte consumed, so this reports the byte just read at its own 1-based
// column.
Error TextDecoder::error(std::string_view message) const {
  return Error{std::string(message), position_of(index_)};
}

Error TextDecoder::peek_error(std::string_view message) const {
  return Error{std::string(message), position_of(std::min(text_.size(), index_ + 1))};
}

Error TextDecoder::with_position(Error error) const {
  // A position set where the error arose is kept. Only errors made without one, such as those from
  // check_integer or RecordKeys, get index_.
  if (!error.position) error.position = position_of(index_);
  return error;
}

Status TextDecoder::with_position(Status status) const {
  if (status) return status;
  return std::unexpected(with_position(std::move(status.error())));
}

Status TextDecoder::enter_container() {
  // The depth is spent before the bracket is consumed, so on failure the bracket stays unread and
  // the error points at it. In the code shown, each success is matched by leave_container.
  if (--remaining_depth_ == 0) return std::unexpected(peek_error(recursion_limit));
  eat();
  return {};
}

Status TextDecoder::finish() {
  // Only white space may follow the top-level value.
  if (skip_white_space() != end_of_input) return std::unexpected(peek_error(trailing_characters));
  return {};
}

// ---- literals, strings and numbers ----

Status TextDecoder::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    const int c = next();
    if (c == end_of_input) return std::unexpected(error(eof_in_value));
    if (c != static_cast<unsigned char>(expected)) return std::unexpected(error(expected_ident));
  }
  return {};
}

// Called after the opening quote.
Result<std::string> TextDecoder::parse_string() {
  // Plain bytes are copied in runs, one append per run. The run stops at a quote, a backslash or a
  // byte below 0x20.
  std::string out;
  for (;;) {
    const std::size_t start = index_;
    while (index_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[index_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    out.append(text_.substr(start, index_ - start));
    const int c = next();
    if (c == end_of_input) return std::unexpected(error(eof_in_string));
    if (c == '"') {
      // Escapes only append well-formed sequences, so this single check at the closing quote is
      // what catches malformed raw bytes.
      if (!support::text::is_valid_utf8(out)) return std::unexpected(error(invalid_code_point));
      return out;
    }
    // Any byte below 0x20 ends a run here, so a raw tab or line feed inside a string is refused.
    if (c != '\\') return std::unexpected(error(control_character));
    if (auto escape = parse_escape(out); !escape) return std::unexpected(escape.error());
  }
}

Status TextDecoder::parse_escape(std::string& out) {
  const int c = next();
  switch (c) {
    case end_of_input: return std::unexpected(error(eof_in_string));
    case '"': out += '"'; break;
    case '\\': out += '\\'; break;
    case '/': out += '/'; break;
    case 'b': out += '\b'; break;
    case 'f': out += '\f'; break;
    case 'n': out += '\n'; break;
    case 'r': out += '\r'; break;
    case 't': out += '\t'; break;
    case 'u': return parse_unicode_escape(out);
    default: return std::unexpected(error(invalid_escape));
  }
  return {};
}

Result<unsigned> TextDecoder::decode_hex_escape() {
  // With fewer than four bytes left, the index moves to the end so the EOF error points at the end
  // of the text.
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return std::unexpected(error(eof_in_string));
  }
  unsigned value = 0;
  bool valid = true;
  // All four bytes are consumed even when one is not hex, and the error lands after them. For 00e9
  // the value is 14*16 + 9 = 233.
  for (std::size_t i = 0; i < 4; ++i) {
    const int digit = hex_value(text_[index_ + i]);
    valid = valid && digit >= 0;
    value = value * 16 + static_cast<unsigned>(std::max(digit, 0));
  }
  index_ += 4;
  if (!valid) return std::unexpected(error(invalid_escape));
  return value;
}

// Surrogates must come in pairs: a string holds valid UTF-8 only.
Status TextDecoder::parse_unicode_escape(std::string& out) {
  // A code unit outside D800 to DFFF is appended as is. A leading unit, D800 to DBFF, needs a
  // second escape holding a trailing unit, DC00 to DFFF.
  const Result<unsigned> first = decode_hex_escape();
  if (!first) return std::unexpected(first.error());
  if (*first >= 0xDC00 && *first <= 0xDFFF) return std::unexpected(error(lone_surrogate));
  if (*first < 0xD800 || *first > 0xDBFF) {
    support::text::append_utf8(out, static_cast<char32_t>(*first));
    return {};
  }
  // Each byte is consumed before the comparison, so a mismatch is reported just after it.
  for (const char expected : std::string_view("\\u")) {
    const int c = peek();
    if (c == end_of_input) return std::unexpected(error(eof_in_string));
    eat();
    if (c != expected) return std::unexpected(error(unexpected_end_of_hex_escape));
  }
  const Result<unsigned> second = decode_hex_escape();
  if (!second) return std::unexpected(second.error());
  if (*second < 0xDC00 || *second > 0xDFFF) return std::unexpected(error(lone_surrogate));
  // For D83D then DE00: (0x3D << 10) | 0x200 = 0xF600, and adding 0x10000 gives 0x1F600.
  const char32_t code_point = 0x10000 + (((*first - 0xD800) << 10) | (*second - 0xDC00));
  support::text::append_utf8(out, code_point);
  return {};
}

// A skipped string is checked for its escapes and control characters, not decoded.
Status TextDecoder::ignore_string() {
  for (;;) {
    while (index_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[index_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    const int c = peek();
    if (c == end_of_input) return std::unexpected(error(eof_in_string));
    if (c != '"' && c != '\\') return std::unexpected(error(control_character));
    eat();
    if (c == '"') return {};
    const int escape = next();
    switch (escape) {
      case end_of_input: return std::unexpected(error(eof_in_string));
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
      case 'u':
        if (auto hex = decode_hex_escape(); !hex) return std::unexpected(hex.error());
        break;
      default: return std::unexpected(error(invalid_escape));
    }
  }
}

// The caller has consumed any leading minus and passes positive as false for it.
Result<Number> TextDecoder::parse_number(bool positive) {
  Number number;
  if (auto scanned = scan_number(positive, false, &number); !scanned) {
    return std::unexpected(scanned.error());
  }
  return number;
}

// Used when the first byte is a digit. ignore_value sends a leading minus to scan_number with
// positive false.
Status TextDecoder::ignore_number() { return scan_number(true, true, nullptr); }

// Scans a number whose minus sign, if any, has been read. A skipped number is only checked
// for its grammar; a read one becomes an integer when it has neither fraction nor exponent and
// fits 64 bits, else a double, and a double too large to hold fails.
Status TextDecoder::scan_number(bool positive, bool ignoring, Number* out) {
  // The minus sign lies one byte back when positive is false, so the lexeme handed to from_chars
  // includes it.
  const std::size_t start = positive ? index_ : index_ - 1;
  // In a skipped number, running out of text counts as a grammar fault, invalid number. In a read
  // one it is EOF while parsing a value.
  const std::string_view eof_message = ignoring ? invalid_number : eof_in_value;

  std::uint64_t significand = 0;
  bool integer_overflow = false;
  bool is_float = false;
  // For telling an overflow from an underflow: the digits before the point, and the place of
  // the first non-zero digit among all digits of the mantissa.
  std::int64_t integer_digits = 0;
  std::int64_t mantissa_digits = 0;
  std::optional<std::int64_t> first_non_zero;
  // Records where the first non-zero digit falls among all mantissa digits. For 0.005 the digits
  // are 0, 0, 0, 5, so first_non_zero is 3.
  const auto count_digit = [&](int c) {
    if (c != '0' && !first_non_zero) first_non_zero = mantissa_digits;
    ++mantissa_digits;
  };

  const int first = next();
  if (first == end_of_input) return std::unexpected(error(eof_message));
  if (!is_digit(first)) return std::unexpected(error(invalid_number));
  count_digit(first);
  ++integer_digits;
  // A leading zero may not be followed by a digit. In {"x": 01} the 1 is reported at column 8.
  if (first == '0') {
    if (is_digit(peek())) return std::unexpected(peek_error(invalid_number));
  } else {
    significand = static_cast<std::uint64_t>(first - '0');
    while (is_digit(peek())) {
      const auto digit = static_cast<std::uint64_t>(peek() - '0');
      // Checks that significand * 10 + digit stays within 2^64 - 1 before computing it.
      // 18446744073709551615 fits, while 18446744073709551616 overflows on its last digit. Once
      // over, later digits are only counted, and the number is read by from_chars as a double,
      // 1.8446744073709552e19.
      if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        integer_overflow = true;
      } else if (!integer_overflow) {
        significand = significand * 10 + digit;
      }
      count_digit(peek());
      ++integer_digits;
      eat();
    }
  }

  if (peek() == '.') {
    eat();
    is_float = true;
    bool any_digit = false;
    while (is_digit(peek())) {
      count_digit(peek());
      eat();
      any_digit = true;
    }
    // A point must be followed by at least one digit, so "1." fails.
    if (!any_digit) {
      return std::unexpected(peek_error(peek() == end_of_input ? eof_message : invalid_number));
    }
  }

  std::int64_t exponent = 0;
  if (peek() == 'e' || peek() == 'E') {
    eat();
    is_float = true;
    bool negative_exponent = false;
    if (peek() == '+' || peek() == '-') negative_exponent = next() == '-';
    const int c = next();
    if (c == end_of_input) return std::unexpected(error(eof_message));
    if (!is_digit(c)) return std::unexpected(error(invalid_number));
    exponent = c - '0';
    while (is_digit(peek())) {
      const int digit = next() - '0';
      if (ignoring) continue;  // a skipped number's exponent is never evaluated
      // The exponent is kept within 32-bit range. Beyond it, a number with a non-zero digit and a
      // positive exponent is out of range. Every other case is a signed zero, with its remaining
      // exponent digits consumed.
      if (exponent > (std::numeric_limits<std::int32_t>::max() - digit) / 10) {
        // An exponent beyond 32 bits: infinity is refused, anything else is a zero.
        if (first_non_zero && !negative_exponent) {
          return std::unexpected(error(number_out_of_range));
        }
        while (is_digit(peek())) eat();
        *out = positive ? 0.0 : -0.0;
        return {};
      }
      exponent = exponent * 10 + digit;
    }
    if (negative_exponent) exponent = -exponent;
  }
  // A skipped number ends here, so its value is never converted.
  if (ignoring) return {};

  // A number with no point or exponent that fit 64 bits: a non-negative one stays unsigned. A
  // negative one becomes int64 when its magnitude is at most 2^63, so -9223372036854775808 fits,
  // and otherwise a double. -0 becomes the double -0.0, which is why "-0" reads as floating point.
  if (!is_float && !integer_overflow) {
    constexpr auto min_magnitude = std::uint64_t{1} << 63;
    if (positive) {
      *out = significand;
    } else if (significand == 0 || significand > min_magnitude) {
      *out = -static_cast<double>(significand);
    } else {
      *out = static_cast<std::int64_t>(~significand + 1);
    }
    return {};
  }

  double value = 0;
  // The lexeme has already passed JSON's grammar here. It is handed whole, sign included, to
  // from_chars.
  const std::string_view digits = text_.substr(start, index_ - start);
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (parsed.ec == std::errc::result_out_of_range) {
    // When from_chars reports out of range, the decimal exponent of the first non-zero digit
    // decides between too large and too small. 1e400 gives 1 - 0 - 1 + 400 = 400, which is too
    // large. 0.005e-400 gives 1 - 3 - 1 - 400 < 0, a signed zero.
    const bool too_large = first_non_zero && integer_digits - *first_non_zero - 1 + exponent >= 0;
    if (too_large) return std::unexpected(error(number_out_of_range));
    value = positive ? 0.0 : -0.0;
  }
  *out = value;
  return {};
}

// ---- skipping ----

// Skips one well-formed value without building it, with a stack of its own rather than
// recursion, so that no depth of nesting can exhaust the program's stack.
Status TextDecoder::ignore_value() {
  std::vector<char> open;  // the containers entered, innermost last
  // Each turn reads the start of one value: a scalar is consumed whole, a container only up to its
  // bracket. The inner loop then closes the containers that end and moves to the next element or
  // key.
  for (;;) {
    const int c = skip_white_space();
    Status scalar;
    switch (c) {
      case end_of_input: return std::unexpected(peek_error(eof_in_value));
      case 'n': eat(); scalar = parse_ident("ull"); break;
      case 't': eat(); scalar = parse_ident("rue"); break;
      case 'f': eat(); scalar = parse_ident("alse"); break;
      case '-': eat(); scalar = scan_number(false, true, nullptr); break;
      case '"': eat(); scalar = ignore_string(); break;
      case '[':
      case '{':
        eat();
        open.push_back(static_cast<char>(c));
        break;
      default:
        if (!is_digit(c)) return std::unexpected(peek_error(expected_value));
        scalar = ignore_number();
    }
    if (!scalar) return scalar;

    // After a value, or just inside a new container: close what ends here, then find where the
    // next value starts.
    bool just_opened = c == '[' || c == '{';
    for (;;) {
      // The outermost value is finished once no container is open. Nothing after it is read.
      if (open.empty()) return {};
      const char frame = open.back();
      const char close = frame == '[' ? ']' : '}';
      const int after = skip_white_space();
      if (after == close) {
        eat();
        open.pop_back();
        just_opened = false;
        continue;
      }
      if (after == end_of_input) {
        return std::unexpected(peek_error(frame == '[' ? eof_in_list : eof_in_object));
      }
      if (!just_opened) {
        // After a value a comma is required. A comma followed by a close, as in [1,], fails on the
        // next turn as expected value, at column 10 in the test.
        if (after != ',') {
          return std::unexpected(peek_error(frame == '[' ? expected_list_comma_or_end
                                                         : expected_object_comma_or_end));
        }
        eat();
      }
      break;
    }
    // In an object each element begins with a string key and a colon, both checked here before the
    // next turn reads the value. {"a": 1,} fails here as key must be a string.
    if (open.back() == '{') {
      const int quote = skip_white_space();
      if (quote == end_of_input) return std::unexpected(peek_error(eof_in_object));
      if (quote != '"') return std::unexpected(peek_error(key_must_be_a_string));
      eat();
      if (auto key = ignore_string(); !key) return key;
      if (auto colon = parse_object_colon(); !colon) return colon;
    }
  }
}

// ---- the parts of containers ----

// A value of the wrong JSON type is read through, so that the message can describe it.
Error TextDecoder::peek_invalid_type(std::string_view expected) {
  // A container is not read through: its bracket names it sequence or map, and with_position gives
  // index_, just before the bracket. A scalar is read whole, so {"label": 1} is reported at column
  // 11, after the 1.
  std::string found;
  const int c = peek();
  if (c == 'n' || c == 't' || c == 'f') {
    eat();
    const std::string_view rest = c == 'n' ? "ull" : c == 't' ? "rue" : "alse";
    if (auto ident = parse_ident(rest); !ident) return ident.error();
    found = c == 'n' ? "null" : describe_bool(c == 't');
  } else if (c == '-' || is_digit(c)) {
    if (c == '-') eat();
    const Result<Number> number = parse_number(c != '-');
    if (!number) return number.error();
    found = describe_number(*number);
  } else if (c == '"') {
    eat();
    const Result<std::string> text = parse_string();
    if (!text) return text.error();
    found = describe_string(*text);
  } else if (c == '[') {
    found = "sequence";
  } else if (c == '{') {
    found = "map";
  } else {
    return peek_error(expected_value);
  }
  return with_position(invalid_type(found, expected));
}

// At the end of input the error is EOF in an object, otherwise expected colon.
Status TextDecoder::parse_object_colon() {
  const int c = skip_white_space();
  if (c == ':') {
    eat();
    return {};
  }
  return std::unexpected(peek_error(c == end_of_input ? eof_in_object : expected_colon));
}

// first marks the first key: no comma may precede it, and each later key needs one. The closing
// brace returns nullopt without being consumed, leaving it for end_object. A comma followed by a
// brace is a trailing comma.
Result<std::optional<std::string>> TextDecoder::next_key(bool& first) {
  int c = skip_white_space();
  if (c == '}') return std::nullopt;
  if (c == ',' && !first) {
    eat();
    c = skip_white_space();
  } else if (c == end_of_input) {
    return std::unexpected(peek_error(eof_in_object));
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(peek_error(expected_object_comma_or_end));
  }
  switch (c) {
    case '"': {
      eat();
      Result<std::string> key = parse_string();
      if (!key) return std::unexpected(key.error());
      return std::optional<std::string>(std::move(*key));
    }
    case '}': return std::unexpected(peek_error(trailing_comma));
    case end_of_input: return std::unexpected(peek_error(eof_in_value));
    default: return std::unexpected(peek_error(key_must_be_a_string));
  }
}

// Works like next_key: false means a close bracket, left unconsumed for end_list. true means an
// element starts at the current byte.
Result<bool> TextDecoder::next_element(bool& first) {
  int c = skip_white_space();
  if (c == ']') return false;
  if (c == ',' && !first) {
    eat();
    c = skip_white_space();
  } else if (c == end_of_input) {
    return std::unexpected(peek_error(eof_in_list));
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(peek_error(expected_list_comma_or_end));
  }
  if (c == ']') return std::unexpected(peek_error(trailing_comma));
  if (c == end_of_input) return std::unexpected(peek_error(eof_in_value));
  return true;
}

// Also reached after a failed element, or after a record took all its fields. A comma here means
// more elements than wanted, reported at the extra element as trailing characters. In the
// nine-element Box array that is the 9 at column 45. If only a close follows the comma, it is a
// trailing comma.
Status TextDecoder::end_list() {
  switch (skip_white_space()) {
    case ']': eat(); return {};
    case ',':
      eat();
      return std::unexpected(
          peek_error(skip_white_space() == ']' ? trailing_comma : trailing_characters));
    case end_of_input: return std::unexpected(peek_error(eof_in_list));
    default: return std::unexpected(peek_error(trailing_characters));
  }
}

// Its error counts only when the keys were read without fault, and then next_key has stopped at
// the brace. After a fault it only moves index_ past white space and the brace, which fixes the
// position a position-less error gets: column 14 for the missing field in {"label": "x"}.
Status TextDecoder::end_object() {
  switch (skip_white_space()) {
    case '}': eat(); return {};
    case ',': return std::unexpected(peek_error(trailing_comma));
    case end_of_input: return std::unexpected(peek_error(eof_in_object));
    default: return std::unexpected(peek_error(trailing_characters));
  }
}

// ---- typed values ----

Status TextDecoder::read_string(std::string& out) {
  const int c = skip_white_space();
  if (c == end_of_input) return std::unexpected(peek_error(eof_in_value));
  // A non-string is read through so the message names what was found.
  if (c != '"') return std::unexpected(peek_invalid_type("a string"));
  eat();
  Result<std::string> text = parse_string();
  if (!text) return std::unexpected(text.error());
  out = std::move(*text);
  return {};
}

Status TextDecoder::read_bool(bool& out) {
  const int c = skip_white_space();
  if (c == end_of_input) return std::unexpected(peek_error(eof_in_value));
  // The first byte picks both the value and the rest of the literal to match.
  if (c != 't' && c != 'f') return std::unexpected(peek_invalid_type("a boolean"));
  eat();
  out = c == 't';
  return parse_ident(out ? "rue" : "alse");
}

Result<Number> TextDecoder::read_integer(const IntegerKind& kind) {
  const int c = skip_white_space();
  if (c == end_of_input) return std::unexpected(peek_error(eof_in_value));
  // kind.name is the expected description in messages, such as i32 or u64.
  if (c != '-' && !is_digit(c)) return std::unexpected(peek_invalid_type(kind.name));
  if (c == '-') eat();
  const Result<Number> number = parse_number(c != '-');
  if (!number) return number;
  // Any JSON number is read first, then check_integer fits it to the kind. Its errors carry no
  // position and get index_, just after the number. For example, 2147483648 as i32 is reported at
  // column 20.
  Result<Number> checked = check_integer(*number, kind);
  if (!checked) return std::unexpected(with_position(std::move(checked.error())));
  return checked;
}

Result<bool> TextDecoder::read_null() {
  // Any other first byte returns false with nothing consumed, leaving the value for the caller's
  // typed read.
  if (skip_white_space() != 'n') return false;
  eat();
  if (auto ident = parse_ident("ull"); !ident) return std::unexpected(ident.error());
  return true;
}

// element reads one element per call. The loop stops at the close bracket or at the first failure.
Status TextDecoder::read_list(const ElementReader& element) {
  const int c = skip_white_space();
  if (c == end_of_input) return std::unexpected(peek_error(eof_in_value));
  if (c != '[') return std::unexpected(peek_invalid_type("a sequence"));
  if (auto entered = enter_container(); !entered) return entered;
  Status read;
  bool first = true;
  for (;;) {
    const Result<bool> more = next_element(first);
    if (!more) read = std::unexpected(more.error());
    if (!more || !*more) break;
    read = element(*this);
    if (!read) break;
  }
  leave_container();
  // The end of the list is read even after a failure: a failure without a position gets the
  // one after it.
  const Status end = end_list();
  return with_position(read ? end : read);
}

// Takes the array form, where each field is read by position through read_array_form, or the
// object form, where RecordKeys maps each key to a field index, to no index for a key to skip, or
// to an error. Either way the close is read after leave_container.
Status TextDecoder::read_record(const RecordShape& shape, const FieldReader& field) {
  const int c = skip_white_space();
  if (c == end_of_input) return std::unexpected(peek_error(eof_in_value));
  if (c != '[' && c != '{') return std::unexpected(peek_invalid_type(shape.expected()));
  if (auto entered = enter_container(); !entered) return entered;
  Status read;
  if (c == '[') {
    bool first = true;
    // Called with each field index. Returning false tells read_array_form that the array ended
    // before that field.
    read = read_array_form(shape, [&](std::size_t index) -> Result<bool> {
      const Result<bool> more = next_element(first);
      if (!more || !*more) return more;
      if (auto value = field(index, *this); !value) return std::unexpected(value.error());
      return true;
    });
  } else {
    RecordKeys keys(shape);
    bool first = true;
    for (;;) {
      Result<std::optional<std::string>> key = next_key(first);
      if (!key) read = std::unexpected(std::move(key.error()));
      if (!key || !*key) break;
      // accept may fail, for example on a repeated key or a key that the shape refuses. The error
      // is then reported right after the key.
      const Result<std::optional<std::size_t>> index = keys.accept(**key);
      if (!index) {
        read = std::unexpected(index.error());
        break;
      }
      read = parse_object_colon();
      // A key the shape knows is read into its field. Any other accepted key has its value skipped
      // by ignore_value, which still checks its grammar.
      if (read) read = *index ? field(**index, *this) : ignore_value();
      if (!read) break;
    }
    // Runs only after every key was read without fault. A missing required field is then reported
    // at the position after the closing brace.
    if (read) read = keys.finish();
  }
  leave_container();
  const Status end = c == '[' ? end_list() : end_object();
  return with_position(read ? end : read);
}

// Returns the index of the matching string in names. An unknown string gets a message listing all
// of names.
Result<std::size_t> TextDecoder::read_identifier(std::span<const std::string_view> names) {
  const int c = skip_white_space();
  if (c == end_of_input) return std::unexpected(peek_error(eof_in_value));
  if (c != '"') return std::unexpected(peek_invalid_type("variant identifier"));
  eat();
  const Result<std::string> text = parse_string();
  if (!text) return std::unexpected(text.error());
  const auto found = std::find(names.begin(), names.end(), *text);
  if (found == names.end()) return std::unexpected(with_position(unknown_variant(*text, names)));
  return static_cast<std::size_t>(found - names.begin());
}

// null is the only value a unit variant accepts. Any other value is read through for an invalid
// type message.
Status TextDecoder::read_unit() {
  const int c = skip_white_space();
  if (c == end_of_input) return std::unexpected(peek_error(eof_in_value));
  if (c != 'n') return std::unexpected(peek_invalid_type("unit"));
  eat();
  return parse_ident("ull");
}

// A bare string names the variant. Otherwise only an object with exactly one key, holding null, is
// accepted, as {"green": null}.
Result<std::size_t> TextDecoder::read_variant(std::span<const std::string_view> names) {
  const int c = skip_white_space();
  if (c == '"') return read_identifier(names);
  if (c == end_of_input) return std::unexpected(peek_error(eof_in_value));
  // Numbers, null and lists fail here as expected value without being read through. {"color": 3}
  // is reported at column 11.
  if (c != '{') return std::unexpected(peek_error(expected_value));

  if (auto entered = enter_container(); !entered) return std::unexpected(entered.error());
  Result<std::size_t> variant = read_identifier(names);
  if (variant) {
    if (auto colon = parse_object_colon(); !colon) variant = std::unexpected(colon.error());
  }
  if (variant) {
    if (auto unit = read_unit(); !unit) variant = std::unexpected(unit.error());
  }
  leave_container();
  if (!variant) return variant;
  // The object holds the variant and nothing more.
  const int after = skip_white_space();
  // A second key fails as expected value at the comma. In {"red": null, "blue": null} that comma
  // is at column 22. An empty object already fails in read_identifier, as expected value at the
  // brace.
  if (after == '}') {
    eat();
    return variant;
  }
  return std::unexpected(error(after == end_of_input ? eof_in_object : expected_value));
}

// Builds a generic json value by recursion, one call per nesting level. enter_container bounds
// that depth by the depth count.
Status TextDecoder::read_any(nlohmann::json& out) {
  const int c = skip_white_space();
  Status read;
  switch (c) {
    case end_of_input: return std::unexpected(peek_error(eof_in_value));
    case 'n': eat(); out = nullptr; return parse_ident("ull");
    case 't': eat(); out = true; return parse_ident("rue");
    case 'f': eat(); out = false; return parse_ident("alse");
    case '"': {
      eat();
      Result<std::string> text = parse_string();
      if (!text) return std::unexpected(text.error());
      out = std::move(*text);
      return {};
    }
    case '[': {
      if (auto entered = enter_container(); !entered) return entered;
      out = nlohmann::json::array();
      bool first = true;
      for (;;) {
        const Result<bool> more = next_element(first);
        if (!more) read = std::unexpected(more.error());
        if (!more || !*more) break;
        read = read_any(out.emplace_back());
        if (!read) break;
      }
      leave_container();
      const Status end = end_list();
      return read ? end : read;
    }
    case '{': {
      if (auto entered = enter_container(); !entered) return entered;
      out = nlohmann::json::object();
      bool first = true;
      for (;;) {
        Result<std::optional<std::string>> key = next_key(first);
        if (!key) read = std::unexpected(std::move(key.error()));
        if (!key || !*key) break;
        read = parse_object_colon();
        if (!read) break;
        // A key given twice keeps its last value.
        nlohmann::json value;
        read = read_any(value);
        if (!read) break;
        out[std::move(**key)] = std::move(value);
      }
      leave_container();
      const Status end = end_object();
      return read ? end : read;
    }
    default:
      if (c != '-' && !is_digit(c)) return std::unexpected(peek_error(expected_value));
      if (c == '-') eat();
      const Result<Number> number = parse_number(c != '-');
      if (!number) return std::unexpected(number.error());
      // The Number keeps its alternative: unsigned, signed or double.
      out = to_value(*number);
      return {};
  }
}

}  // namespace support::json
