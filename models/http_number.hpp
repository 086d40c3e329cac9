#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>

namespace models {

// Digits of `base` with at most one leading "+", in the range of T; nothing else.
template <std::unsigned_integral T>
std::optional<T> parse_unsigned(std::string_view text, int base) {
  if (text.starts_with('+')) text.remove_prefix(1);
  T value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace models
