#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace models {

// The value as compact JSON text (no spaces, object keys in byte order). A string that is not
// valid UTF-8 is written with U+FFFD in place of its bad bytes rather than refused.
inline std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace models
