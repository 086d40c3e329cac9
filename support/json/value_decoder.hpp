// Reads typed values from a generic value that was parsed already. Object keys are met in the
// value's own order (byte order), and messages carry no position.
#pragma once

#include "support/json/decoder.hpp"

namespace support::json {

class ValueDecoder final : public Decoder {
 public:
  explicit ValueDecoder(const nlohmann::json& value) : value_(value) {}

  Status read_string(std::string& out) override;
  Status read_bool(bool& out) override;
  Result<Number> read_integer(const IntegerKind& kind) override;
  Result<bool> read_null() override;
  Status read_list(const ElementReader& element) override;
  Status read_record(const RecordShape& shape, const FieldReader& field) override;
  Result<std::size_t> read_variant(std::span<const std::string_view> names) override;
  Status read_any(nlohmann::json& out) override;

 private:
  const nlohmann::json& value_;
};

}  // namespace support::json
