/*
 * Holds the reader-independent parts of record reading: integer range checks, the object form's
 * record of which declared keys were met, and the array form's walk over the fields in order.
 * RecordKeys keeps a reference to its RecordShape, so the shape must outlive it; accept is called
 * once per key met and finish once after the last key.
 */
#include "support/json/decoder.hpp"

#include <fmt/format.h>

namespace support::json {

RecordShape::RecordShape(std::string name, std::vector<FieldShape> fields, bool refuses_unknown_keys)
    : name(std::move(name)), fields(std::move(fields)), refuses_unknown_keys(refuses_unknown_keys) {
  // Built from this->fields because the parameter has been moved from; the keys are the same
  // string_views that the fields hold.
  for (const FieldShape& field : this->fields) keys.push_back(field.key);
}

std::string RecordShape::expected() const { return "struct " + name; }

std::string RecordShape::expected_count() const {
  return fmt::format("struct {} with {} elements", name, fields.size());
}

Result<Number> check_integer(const Number& number, const IntegerKind& kind) {
  if (const auto* value = std::get_if<std::uint64_t>(&number)) {
    if (*value <= kind.max) return number;
  } else if (const auto* value = std::get_if<std::int64_t>(&number)) {
    // A signed value that is not negative is compared with max as unsigned; for a u32 kind (min
    // 0), -1 fails the min test and gives invalid value.
    if (*value >= kind.min &&
        (*value < 0 || static_cast<std::uint64_t>(*value) <= kind.max)) {
      return number;
    }
  } else {
    return std::unexpected(invalid_type(describe_number(number), kind.name));
  }
  return std::unexpected(invalid_value(describe_number(number), kind.name));
}

RecordKeys::RecordKeys(const RecordShape& shape) : shape_(shape), met_(shape.fields.size(), false) {}

Result<std::optional<std::size_t>> RecordKeys::accept(std::string_view key) {
  for (std::size_t i = 0; i < shape_.fields.size(); ++i) {
    if (shape_.fields[i].key != key) continue;
    // Repeats are caught only for declared keys; an undeclared key is skipped or refused every
    // time it appears.
    if (met_[i]) return std::unexpected(duplicate_field(key));
    met_[i] = true;
    return i;
  }
  if (shape_.refuses_unknown_keys) return std::unexpected(unknown_field(key, shape_.keys));
  return std::nullopt;
}

Status RecordKeys::finish() const {
  for (std::size_t i = 0; i < shape_.fields.size(); ++i) {
    if (!met_[i] && shape_.fields[i].presence == Presence::required) {
      return std::unexpected(missing_field(shape_.fields[i].key));
    }
  }
  return {};
}

Status read_array_form(const RecordShape& shape,
                       const std::function<Result<bool>(std::size_t field)>& next) {
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    const Result<bool> read = next(i);
    if (!read) return std::unexpected(read.error());
    // With fields a, b, c and a two-element array, next(2) says false, and c, unless defaulted,
    // gives "invalid length 2, expected struct {name} with 3 elements"; optional fields fail here
    // too.
    if (*read || shape.fields[i].presence == Presence::defaulted) continue;
    return std::unexpected(invalid_length(i, shape.expected_count()));
  }
  return {};
}

}  // namespace support::json
