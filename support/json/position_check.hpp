// For the fuzz targets of the JSON readers: a position must name a place inside the text read.
#pragma once

#include <algorithm>
#include <string_view>

#include "support/json/error.hpp"

namespace support::json {

// A line that exists, and a column no further than one past its last byte.
inline bool position_lies_in(const Error& error, std::string_view text) {
  if (!error.position || error.position->line == 0) return false;
  std::size_t start = 0;
  for (std::size_t line = 1; line < error.position->line; ++line) {
    start = text.find('\n', start);
    if (start == std::string_view::npos) return false;
    ++start;
  }
  const std::size_t end = std::min(text.find('\n', start), text.size());
  return error.position->column <= end - start + 1;
}

}  // namespace support::json
