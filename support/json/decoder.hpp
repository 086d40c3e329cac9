// The interface through which typed records are read, whatever the input: JSON text read as a
// stream (with positions and syntax errors) or a generic value already parsed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json/error.hpp"
#include "support/json/messages.hpp"

namespace support::json {

// How a field is settled when its key is absent (object form) or the array ends before it
// (array form):
//   required:  missing field, or invalid length;
//   optional:  none in the object form, invalid length in the array form;
//   defaulted: the record's default value in both forms.
enum class Presence { required, optional, defaulted };

struct FieldShape {
  std::string_view key;
  Presence presence = Presence::required;
};

// A record as the readers see it: its name and its fields in declaration order.
struct RecordShape {
  std::string name;                  // "AiPluginManifest": expected as "struct AiPluginManifest"
  std::vector<FieldShape> fields;
  bool refuses_unknown_keys = false;  // else undeclared keys are skipped
  std::vector<std::string_view> keys;  // the field keys in order, for "unknown field" messages

  RecordShape(std::string name, std::vector<FieldShape> fields, bool refuses_unknown_keys);

  std::string expected() const;        // "struct {name}"
  std::string expected_count() const;  // "struct {name} with {n} elements"
};

// The range of an integer field and its name in messages ("u64", "i32", ...).
struct IntegerKind {
  std::string_view name;
  std::int64_t min = 0;
  std::uint64_t max = 0;
};

// The number itself when it lies in the kind's range, else invalid value (an integer) or
// invalid type (floating point).
Result<Number> check_integer(const Number& number, const IntegerKind& kind);

class Decoder {
 public:
  using ElementReader = std::function<Status(Decoder&)>;
  using FieldReader = std::function<Status(std::size_t field, Decoder&)>;

  virtual ~Decoder() = default;

  virtual Status read_string(std::string& out) = 0;
  virtual Status read_bool(bool& out) = 0;
  // An integer within the kind's range, held as std::uint64_t or std::int64_t.
  virtual Result<Number> read_integer(const IntegerKind& kind) = 0;
  // True when the value is null (and consumed); false leaves the non-null value to be read.
  virtual Result<bool> read_null() = 0;
  virtual Status read_list(const ElementReader& element) = 0;
  // Object form or array form; `field` reads the value of field i into the record.
  virtual Status read_record(const RecordShape& shape, const FieldReader& field) = 0;
  // A variant given as a string, or as an object whose single key is the variant and whose
  // value is null. Yields the index of the name.
  virtual Result<std::size_t> read_variant(std::span<const std::string_view> names) = 0;
  // Any value, as a generic value.
  virtual Status read_any(nlohmann::json& out) = 0;
};

// The bookkeeping of the object form, shared by both readers: which declared keys were met.
class RecordKeys {
 public:
  explicit RecordKeys(const RecordShape& shape);

  // The field index of a declared key met for the first time, or none for an undeclared key
  // to skip. Fails on a key met before and on an undeclared key of a record that refuses them.
  Result<std::optional<std::size_t>> accept(std::string_view key);

  // After the last key: the first required field, in declaration order, that was not met.
  Status finish() const;

 private:
  const RecordShape& shape_;
  std::vector<bool> met_;
};

// The array form, shared by both readers. `next` reads the element for field i when the array
// holds one more, and says whether it did.
Status read_array_form(const RecordShape& shape,
                       const std::function<Result<bool>(std::size_t field)>& next);

}  // namespace support::json
