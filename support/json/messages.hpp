// The texts of the typed readers' failures, shared by the text and the generic-value readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "support/json/error.hpp"

namespace support::json {

// A number as the readers meet it: non-negative integers unsigned, negative ones signed, and
// everything with a fraction, an exponent or beyond the 64-bit ranges as floating point.
using Number = std::variant<std::uint64_t, std::int64_t, double>;

// Descriptions of a found value: "null", "boolean `true`", "integer `-1`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string describe_bool(bool value);
std::string describe_number(const Number& number);
std::string describe_string(std::string_view text);
std::string describe(const nlohmann::json& value);

// The shortest decimal form that reads back to the same double: "1.0", "1.5", "1e16", "1e-7".
std::string format_float(double value);

// Names after "expected": "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);

Error invalid_type(std::string_view found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error unknown_field(std::string_view key, std::span<const std::string_view> expected);
Error unknown_variant(std::string_view variant, std::span<const std::string_view> expected);

}  // namespace support::json
