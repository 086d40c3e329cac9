/*
 * Compares two JSON values strictly: when both are numbers, their classes must agree before their
 * values are compared, and objects and arrays recurse member by member, so this rule holds at
 * every depth. Other values fall back to the library's own equality.
 */
#include "bundra/json_match.hpp"

#include <algorithm>
#include <cstdint>

namespace bundra {
namespace {

enum class NumberClass { NonNegativeInteger, NegativeInteger, Float };

// An integer held signed may still be non-negative (values built in code rather than parsed).
NumberClass number_class(const nlohmann::json& number) {
  if (number.is_number_float()) return NumberClass::Float;
  // Only integers stored signed reach the signed read, so an unsigned value above INT64_MAX is
  // never converted.
  if (number.is_number_unsigned() || number.get<std::int64_t>() >= 0) return NumberClass::NonNegativeInteger;
  return NumberClass::NegativeInteger;
}

bool numbers_match(const nlohmann::json& a, const nlohmann::json& b) {
  const NumberClass kind = number_class(a);
  // For example, 1 is NonNegativeInteger and 1.0 is Float, so they differ here.
  if (kind != number_class(b)) return false;
  switch (kind) {
    case NumberClass::NonNegativeInteger: return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    case NumberClass::NegativeInteger: return a.get<std::int64_t>() == b.get<std::int64_t>();
    case NumberClass::Float: return a.get<double>() == b.get<double>();
  }
  return false;
}

}  // namespace

bool json_values_match(const nlohmann::json& a, const nlohmann::json& b) {
  // Checked before type(), which differs for signed and unsigned integers that may still match.
  if (a.is_number() && b.is_number()) return numbers_match(a, b);
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    // Keys are kept in byte order, so equal objects walk in step.
    return a.size() == b.size() && std::ranges::equal(a.items(), b.items(), [](const auto& x, const auto& y) {
             return x.key() == y.key() && json_values_match(x.value(), y.value());
           });
  }
  if (a.is_array()) {
    return a.size() == b.size() &&
           std::ranges::equal(a, b, [](const nlohmann::json& x, const nlohmann::json& y) { return json_values_match(x, y); });
  }
  // Strings, booleans and null.
  return a == b;
}

}  // namespace bundra
