// Reads typed values from JSON text as a stream, one byte at a time, so that every failure,
// its own syntax errors included, can say where reading stopped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/json/decoder.hpp"

namespace support::json {

// Containers deeper than this (counting every array and object open at once) are refused.
inline constexpr int nesting_limit = 128;

class TextDecoder final : public Decoder {
 public:
  explicit TextDecoder(std::string_view text) : text_(text) {}

  Status read_string(std::string& out) override;
  Status read_bool(bool& out) override;
  Result<Number> read_integer(const IntegerKind& kind) override;
  Result<bool> read_null() override;
  Status read_list(const ElementReader& element) override;
  Status read_record(const RecordShape& shape, const FieldReader& field) override;
  Result<std::size_t> read_variant(std::span<const std::string_view> names) override;
  Status read_any(nlohmann::json& out) override;

  // After the value: nothing but white space may follow.
  Status finish();

 private:
  static constexpr int end_of_input = -1;

  int peek() const;
  void eat() { ++index_; }
  int next();
  int skip_white_space();

  Position position_of(std::size_t index) const;
  // Position after the last byte read, and after the byte just looked at.
  Error error(std::string_view message) const;
  Error peek_error(std::string_view message) const;
  // Failures of the typed rules carry no position until they reach the value they concern.
  Error with_position(Error error) const;
  Status with_position(Status status) const;

  Status enter_container();
  void leave_container() { ++remaining_depth_; }

  Status parse_ident(std::string_view rest);
  Result<std::string> parse_string();
  Status parse_escape(std::string& out);
  Status parse_unicode_escape(std::string& out);
  Result<unsigned> decode_hex_escape();
  Status ignore_string();
  Result<Number> parse_number(bool positive);
  Status ignore_number();
  Status scan_number(bool positive, bool ignoring, Number* out);
  Status ignore_value();
  Error peek_invalid_type(std::string_view expected);
  Status parse_object_colon();
  Result<std::optional<std::string>> next_key(bool& first);
  Result<bool> next_element(bool& first);
  Status end_list();
  Status end_object();
  Result<std::size_t> read_identifier(std::span<const std::string_view> names);
  Status read_unit();

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = nesting_limit;
};

}  // namespace support::json
