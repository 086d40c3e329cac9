/*
 * Answers each typed read from a generic value that was already parsed. Any value whose kind does
 * not match gives an invalid_type error built from describe(value). Lists and records open a fresh
 * ValueDecoder on each child and hand it to the caller's reader, stopping at the first failure.
 * Keys and variant names are checked through RecordKeys and the names span, and these errors carry
 * no position.
 */
#include "support/json/value_decoder.hpp"

#include <algorithm>

namespace support::json {

namespace {

// Builds the error for a value whose kind differs from the one requested, naming both kinds.
std::unexpected<Error> wrong_type(const nlohmann::json& value, std::string_view expected) {
  return std::unexpected(invalid_type(describe(value), expected));
}

// The result is the index of the first matching name. If a name appears twice, the later copy can
// never be selected. An unmatched text reports every allowed name.
Result<std::size_t> find_variant(std::span<const std::string_view> names, std::string_view text) {
  const auto found = std::find(names.begin(), names.end(), text);
  if (found == names.end()) return std::unexpected(unknown_variant(text, names));
  return static_cast<std::size_t>(found - names.begin());
}

}  // namespace

Status ValueDecoder::read_string(std::string& out) {
  if (!value_.is_string()) return wrong_type(value_, "a string");
  out = value_.get<std::string>();
  return {};
}

Status ValueDecoder::read_bool(bool& out) {
  if (!value_.is_boolean()) return wrong_type(value_, "a boolean");
  out = value_.get<bool>();
  return {};
}

// A non-negative signed value is stored as unsigned, so 5 gives the same Number whether it was
// stored signed or unsigned. Floats are passed through as well, and check_integer alone decides
// whether the Number fits kind.
Result<Number> ValueDecoder::read_integer(const IntegerKind& kind) {
  Number number;
  if (value_.is_number_unsigned()) {
    number = value_.get<std::uint64_t>();
  } else if (value_.is_number_integer()) {
    const auto integer = value_.get<std::int64_t>();
    number = integer >= 0 ? Number(static_cast<std::uint64_t>(integer)) : Number(integer);
  } else if (value_.is_number_float()) {
    number = value_.get<double>();
  } else {
    return wrong_type(value_, kind.name);
  }
  return check_integer(number, kind);
}

// This only reports whether the value is null and never fails.
Result<bool> ValueDecoder::read_null() { return value_.is_null(); }

Status ValueDecoder::read_list(const ElementReader& element) {
  if (!value_.is_array()) return wrong_type(value_, "a sequence");
  for (const nlohmann::json& item : value_) {
    ValueDecoder decoder(item);
    if (auto read = element(decoder); !read) return read;
  }
  return {};
}

// A record may come as an array, with fields in order, or as an object. For an array, the callback
// returns false once every element is used, so read_array_form sees where the input ran short.
Status ValueDecoder::read_record(const RecordShape& shape, const FieldReader& field) {
  if (value_.is_array()) {
    std::size_t next = 0;
    const Status read = read_array_form(shape, [&](std::size_t index) -> Result<bool> {
      if (next == value_.size()) return false;
      ValueDecoder decoder(value_[next++]);
      if (auto value = field(index, decoder); !value) return std::unexpected(value.error());
      return true;
    });
    if (!read) return read;
    // A generic array cannot be read past its fields, so the whole length is refused.
    if (next < value_.size()) {
      return std::unexpected(invalid_length(value_.size(), "fewer elements in array"));
    }
    return {};
  }
  if (!value_.is_object()) return wrong_type(value_, shape.expected());
  RecordKeys keys(shape);
  // For each key, keys.accept either fails, returns no index (the key is skipped and its value
  // never read), or returns the index of the field to read.
  for (const auto& [key, value] : value_.items()) {
    const Result<std::optional<std::size_t>> index = keys.accept(key);
    if (!index) return std::unexpected(index.error());
    if (!*index) continue;
    ValueDecoder decoder(value);
    if (auto read = field(**index, decoder); !read) return read;
  }
  return keys.finish();
}

// A variant is either a bare string, such as "a", or an object with one key whose value is null,
// such as {"a": null}. {"a": 1} fails because a unit is expected.
Result<std::size_t> ValueDecoder::read_variant(std::span<const std::string_view> names) {
  if (value_.is_string()) return find_variant(names, value_.get_ref<const std::string&>());
  if (!value_.is_object()) return wrong_type(value_, "string or map");
  if (value_.size() != 1) return std::unexpected(invalid_value("map", "map with a single key"));
  const auto entry = value_.begin();
  const Result<std::size_t> variant = find_variant(names, entry.key());
  if (!variant) return variant;
  if (!entry.value().is_null()) return wrong_type(entry.value(), "unit");
  return variant;
}

// The caller receives its own copy of the whole value.
Status ValueDecoder::read_any(nlohmann::json& out) {
  out = value_;
  return {};
}

}  // namespace support::json
