/*
 * Renders an Error in two ways: a display text that adds the position only when there is one, and
 * a debug form that always shows a position, 0 and 0 when absent.
 */
#include "support/json/error.hpp"

#include "support/text/debug_quote.hpp"

namespace support::json {

std::string to_string(const Error& error) {
  if (!error.position) return error.message;
  return fmt::format("{} at line {} column {}", error.message, error.position->line,
                     error.position->column);
}

std::string dump(const Error& error) {
  const Position position = error.position.value_or(Position{});
  return fmt::format("Error({}, line: {}, column: {})", support::text::quote_for_dump(error.message),
                     position.line, position.column);
}

}  // namespace support::json
