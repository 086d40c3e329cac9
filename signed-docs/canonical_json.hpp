// The canonical bytes that a signature covers: compact JSON with every object's keys in byte
// order, no white space, and only the escapes JSON cannot do without.
#pragma once

#include <expected>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace signed_docs {

// The JSON writer refused a value (a string that is not valid UTF-8).
struct JsonWriteError {
  std::string message;

  bool operator==(const JsonWriteError&) const = default;
};

// Integers in plain decimal, floating-point numbers in the shortest form that reads back to the
// same double; in strings only the quotation mark, the backslash and the characters below
// U+0020 are escaped (\b \t \n \f \r, else \u00xx in lower-case hex); everything else, "/",
// DEL and non-ASCII included, is written as UTF-8.
std::expected<std::string, JsonWriteError> canonical_json_bytes(const nlohmann::json& value);

}  // namespace signed_docs

template <>
struct fmt::formatter<signed_docs::JsonWriteError> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const signed_docs::JsonWriteError& error, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message, ctx);
  }
};
