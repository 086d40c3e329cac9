// Typed reading of JSON records: one table of fields per record drives the same reader for JSON
// text and for generic values.
//
// A record type R becomes readable by a function found by argument-dependent lookup:
//
//   const support::json::RecordFields<R>& record_fields(support::json::Tag<R>);
//
// and an enumeration E by
//
//   const support::json::Variants<E>& enum_variants(support::json::Tag<E>);
//
// Field values are read by their C++ type: std::string (text), bool, integers (range of the
// type, named "u64", "i32", ... in messages), std::optional<T> (null gives none), std::vector<T>
// (a JSON array), nlohmann::json (any value), described enumerations and described records.
// Declare these functions before the first read that reaches their type.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/json/decoder.hpp"
#include "support/json/text_decoder.hpp"
#include "support/json/value_decoder.hpp"

namespace support::json {

template <typename T>
struct Tag {};

template <typename Record>
struct Field {
  FieldShape shape;
  std::function<Status(Decoder&, Record&)> read;
};

enum class UnknownKeys { skip, refuse };

// The table of one record: its name ("struct {name}" in messages) and its fields in declaration
// order, which is also the order of the array form.
template <typename Record>
class RecordFields {
 public:
  RecordFields(std::string name, std::vector<Field<Record>> fields,
               UnknownKeys unknown = UnknownKeys::skip)
      : fields_(std::move(fields)),
        shape_(std::move(name), shapes_of(fields_), unknown == UnknownKeys::refuse) {}

  const RecordShape& shape() const { return shape_; }

  Status read(Decoder& decoder, Record& record) const {
    return decoder.read_record(shape_, [&](std::size_t index, Decoder& value) {
      return fields_[index].read(value, record);
    });
  }

 private:
  static std::vector<FieldShape> shapes_of(const std::vector<Field<Record>>& fields) {
    std::vector<FieldShape> shapes;
    for (const Field<Record>& field : fields) shapes.push_back(field.shape);
    return shapes;
  }

  std::vector<Field<Record>> fields_;
  RecordShape shape_;
};

// The texts of an enumeration's variants, in order, with their values.
template <typename Enum>
class Variants {
 public:
  Variants(std::initializer_list<std::pair<std::string_view, Enum>> variants) {
    for (const auto& [name, value] : variants) {
      names_.push_back(name);
      values_.push_back(value);
    }
  }

  std::span<const std::string_view> names() const { return names_; }
  Enum value(std::size_t index) const { return values_.at(index); }

  std::string_view name(Enum value) const {
    for (std::size_t i = 0; i < values_.size(); ++i) {
      if (values_[i] == value) return names_[i];
    }
    return {};
  }

 private:
  std::vector<std::string_view> names_;
  std::vector<Enum> values_;
};

template <typename T>
concept DescribedRecord = requires {
  { record_fields(Tag<T>{}) } -> std::same_as<const RecordFields<T>&>;
};

template <typename T>
concept DescribedEnum = requires {
  { enum_variants(Tag<T>{}) } -> std::same_as<const Variants<T>&>;
};

template <typename T>
inline constexpr bool is_optional = false;
template <typename T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <typename T>
inline constexpr bool is_vector = false;
template <typename T>
inline constexpr bool is_vector<std::vector<T>> = true;

template <std::integral T>
constexpr IntegerKind integer_kind() {
  constexpr std::string_view names[2][4] = {{"u8", "u16", "u32", "u64"}, {"i8", "i16", "i32", "i64"}};
  constexpr int size_index = sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3;
  return IntegerKind{names[std::is_signed_v<T> ? 1 : 0][size_index],
                     static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                     static_cast<std::uint64_t>(std::numeric_limits<T>::max())};
}

template <typename T>
Status read_value(Decoder& decoder, T& out) {
  if constexpr (std::same_as<T, std::string>) {
    return decoder.read_string(out);
  } else if constexpr (std::same_as<T, bool>) {
    return decoder.read_bool(out);
  } else if constexpr (std::integral<T>) {
    const Result<Number> number = decoder.read_integer(integer_kind<T>());
    if (!number) return std::unexpected(number.error());
    out = std::visit([](auto value) { return static_cast<T>(value); }, *number);
    return {};
  } else if constexpr (is_optional<T>) {
    const Result<bool> null = decoder.read_null();
    if (!null) return std::unexpected(null.error());
    if (*null) {
      out.reset();
      return {};
    }
    return read_value(decoder, out.emplace());
  } else if constexpr (is_vector<T>) {
    out.clear();
    return decoder.read_list([&](Decoder& element) { return read_value(element, out.emplace_back()); });
  } else if constexpr (std::same_as<T, nlohmann::json>) {
    return decoder.read_any(out);
  } else if constexpr (DescribedEnum<T>) {
    const Variants<T>& variants = enum_variants(Tag<T>{});
    const Result<std::size_t> index = decoder.read_variant(variants.names());
    if (!index) return std::unexpected(index.error());
    out = variants.value(*index);
    return {};
  } else if constexpr (DescribedRecord<T>) {
    return record_fields(Tag<T>{}).read(decoder, out);
  } else {
    static_assert(DescribedRecord<T>, "no reader for this type: declare its record_fields");
  }
}

// Field builders for a record's table.
template <typename Record, typename Member>
Field<Record> required(std::string_view key, Member Record::*member) {
  return {{key, Presence::required},
          [member](Decoder& decoder, Record& record) { return read_value(decoder, record.*member); }};
}

template <typename Record, typename Member>
  requires is_optional<Member>
Field<Record> optional(std::string_view key, Member Record::*member) {
  return {{key, Presence::optional},
          [member](Decoder& decoder, Record& record) { return read_value(decoder, record.*member); }};
}

// An absent key keeps the value that the record's default constructor gives the member.
template <typename Record, typename Member>
Field<Record> defaulted(std::string_view key, Member Record::*member) {
  return {{key, Presence::defaulted},
          [member](Decoder& decoder, Record& record) { return read_value(decoder, record.*member); }};
}

// Reads one value of type T from JSON text: exactly one value, white space around it allowed.
template <typename T>
Result<T> from_text(std::string_view text) {
  TextDecoder decoder(text);
  T value{};
  if (auto read = read_value(decoder, value); !read) return std::unexpected(std::move(read.error()));
  if (auto end = decoder.finish(); !end) return std::unexpected(std::move(end.error()));
  return value;
}

// Reads one value of type T from a generic value.
template <typename T>
Result<T> from_value(const nlohmann::json& json) {
  ValueDecoder decoder(json);
  T value{};
  if (auto read = read_value(decoder, value); !read) return std::unexpected(std::move(read.error()));
  return value;
}

// Parses JSON text into a generic value, with the nesting limit and the positioned errors of
// the typed reader. A key given twice keeps its last value.
inline Result<nlohmann::json> parse_value(std::string_view text) {
  return from_text<nlohmann::json>(text);
}

}  // namespace support::json
