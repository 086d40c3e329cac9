// The generic value reader: any text ends in a value or a positioned error, and a value that
// reads writes back (compact and indented) as text that reads as the same value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/json/position_check.hpp"
#include "support/json/reader.hpp"
#include "support/testing/fuzz_expect.hpp"

using support::testing::fuzz_expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const support::json::Result<nlohmann::json> value = support::json::parse_value(text);
  if (!value) {
    fuzz_expect(support::json::position_lies_in(value.error(), text), "an error's position lies in the text");
    return 0;
  }
  for (const int indent : {-1, 2}) {
    const support::json::Result<nlohmann::json> again = support::json::parse_value(value->dump(indent));
    fuzz_expect(again.has_value() && *again == *value, "a value reads back from its written text");
  }
  const support::json::Result<nlohmann::json> copied = support::json::from_value<nlohmann::json>(*value);
  fuzz_expect(copied.has_value() && *copied == *value, "the value reader copies a generic value whole");
  return 0;
}
