// The one error of the JSON readers: a message, and where reading stopped when the input was text.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace support::json {

// Line counted from 1; column counted in bytes from the start of the line (0 before its first byte).
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;

  bool operator==(const Position&) const = default;
};

struct Error {
  std::string message;
  std::optional<Position> position;  // absent when the input was a generic value

  bool operator==(const Error&) const = default;
};

using Status = std::expected<void, Error>;
template <typename T>
using Result = std::expected<T, Error>;

// The display text: the message alone, or "{message} at line {line} column {column}".
std::string to_string(const Error& error);

// The debug form shown when a built-in document fails to read:
// Error("{message}", line: {line}, column: {column}), with 0 for an absent position.
std::string dump(const Error& error);

}  // namespace support::json

template <>
struct fmt::formatter<support::json::Error> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const support::json::Error& error, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(support::json::to_string(error), ctx);
  }
};
