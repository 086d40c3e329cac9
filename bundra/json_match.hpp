// Strict equality of generic JSON values, for comparing a signed payload with a new rendering.
#pragma once

#include <nlohmann/json.hpp>

namespace bundra {

// Same kind at every place; numbers match only within one class (non-negative integers,
// negative integers, floating point) and with equal values, so 1 and 1.0 differ.
bool json_values_match(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace bundra
