#include "signed-docs/canonical_json.hpp"

namespace signed_docs {

// nlohmann::json keeps object keys in a std::map, whose std::string order is the byte order,
// and its compact writer escapes exactly the characters listed in the header.
std::expected<std::string, JsonWriteError> canonical_json_bytes(const nlohmann::json& value) {
  try {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(JsonWriteError{error.what()});
  }
}

}  // namespace signed_docs
