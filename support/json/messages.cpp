/*
 * Builds the readers' failure messages from small helpers: describe and describe_number name a
 * found value, format_float gives a double's shortest text that reads back, expected_names lists
 * the candidates, and the Error builders at the end join these into fixed sentences that carry no
 * position.
 */
#include "support/json/messages.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "support/text/debug_quote.hpp"

namespace support::json {

namespace {

Error message(std::string text) { return Error{std::move(text), std::nullopt}; }

}  // namespace

std::string expected_names(std::span<const std::string_view> names) {
  // Zero names fall to the default branch and give only "one of "; unknown_field and
  // unknown_variant test for an empty list before calling.
  switch (names.size()) {
    case 1:
      return fmt::format("`{}`", names[0]);
    case 2:
      return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string text = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += fmt::format("`{}`", names[i]);
      }
      return text;
    }
  }
}

std::string describe_bool(bool value) { return fmt::format("boolean `{}`", value); }

std::string describe_number(const Number& number) {
  struct Describe {
    std::string operator()(std::uint64_t value) const { return fmt::format("integer `{}`", value); }
    std::string operator()(std::int64_t value) const { return fmt::format("integer `{}`", value); }
    std::string operator()(double value) const {
      return fmt::format("floating point `{}`", format_float(value));
    }
  };
  return std::visit(Describe{}, number);
}

std::string describe_string(std::string_view text) {
  return "string " + support::text::quote_for_dump(text);
}

std::string describe(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::boolean:
      return describe_bool(value.get<bool>());
    case Type::number_unsigned:
      return describe_number(value.get<std::uint64_t>());
    case Type::number_integer: {
      const auto integer = value.get<std::int64_t>();
      // A non-negative integer is passed as the unsigned alternative, keeping the Number rule that
      // only negative integers are signed.
      if (integer >= 0) return describe_number(static_cast<std::uint64_t>(integer));
      return describe_number(integer);
    }
    case Type::number_float:
      return describe_number(value.get<double>());
    case Type::string:
      return describe_string(value.get_ref<const std::string&>());
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    case Type::binary:
      return "byte array";
    // Both null and discarded leave the switch and reach the final "null".
    case Type::null:
    case Type::discarded:
      break;
  }
  return "null";
}

std::string format_float(double value) {
  // NaN and the infinities must return here: to_chars writes them without an 'e', which the
  // parsing below relies on.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // -0.0 equals 0 and is not less than 0, so without this branch the sign added below would be
  // lost.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest round-trip digits, then laid out in plain or scientific notation by magnitude.
  std::array<char, 64> buffer{};
  const auto written =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                    std::chars_format::scientific);
  const std::string_view scientific(buffer.data(), written.ptr);
  const auto e = scientific.find('e');
  std::string digits;
  for (const char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent10 = 0;
  const auto exponent_text = scientific.substr(e + 1);
  // from_chars does not accept a leading '+', so it is skipped, while a '-' is read as part of the
  // exponent; for 123.456 the text "1.23456e+02" gives digits "123456" and exponent 2.
  std::from_chars(exponent_text.data() + (exponent_text[0] == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent10);

  const int length = static_cast<int>(digits.size());
  const int point = exponent10 + 1;  // digits before the decimal point
  const int k = point - length;      // value == digits * 10^k
  std::string text = value < 0 ? "-" : "";
  // Whole numbers of at most 16 digits are written out: 1e15 gives point 16 and k 15, so "1",
  // fifteen zeros and ".0"; 1e16 gives point 17 and falls through to scientific.
  if (k >= 0 && point <= 16) {
    text += digits;
    text.append(static_cast<std::size_t>(k), '0');
    text += ".0";
  } else if (point > 0 && point <= 16) {
    text += digits.substr(0, static_cast<std::size_t>(point));
    text += '.';
    text += digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    text += "0.";
    text.append(static_cast<std::size_t>(-point), '0');
    text += digits;
  } else if (length == 1) {
    text += fmt::format("{}e{}", digits, point - 1);
  } else {
    // The exponent carries no '+' and no leading zeros: 1.25e-7 has point -6 and prints as
    // "1.25e-7".
    text += fmt::format("{}.{}e{}", digits.substr(0, 1), digits.substr(1), point - 1);
  }
  return text;
}

Error invalid_type(std::string_view found, std::string_view expected) {
  return message(fmt::format("invalid type: {}, expected {}", found, expected));
}

Error invalid_value(std::string_view found, std::string_view expected) {
  return message(fmt::format("invalid value: {}, expected {}", found, expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return message(fmt::format("invalid length {}, expected {}", length, expected));
}

Error missing_field(std::string_view key) { return message(fmt::format("missing field `{}`", key)); }

Error duplicate_field(std::string_view key) {
  return message(fmt::format("duplicate field `{}`", key));
}

Error unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  // An empty key list gets its own wording instead of going through expected_names.
  if (expected.empty()) return message(fmt::format("unknown field `{}`, there are no fields", key));
  return message(fmt::format("unknown field `{}`, expected {}", key, expected_names(expected)));
}

Error unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  if (expected.empty()) {
    return message(fmt::format("unknown variant `{}`, there are no variants", variant));
  }
  return message(fmt::format("unknown variant `{}`, expected {}", variant, expected_names(expected)));
}

}  // namespace support::json
