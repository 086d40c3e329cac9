/*
 * Checks the message texts against fixed expected strings: format_float at its layout boundaries,
 * the found-value descriptions and expected-name lists, and the display and dump forms of an
 * Error.
 */
#include "support/json/messages.hpp"

#include <array>
#include <limits>

#include <gtest/gtest.h>

namespace {

using namespace support::json;

// The cases sit on both sides of each layout switch in format_float: 1e15 and 1e16 for the
// 16-digit limit, 0.00001 and 0.000001 for the small-value limit, with the smallest subnormal and
// the largest double at the ends.
TEST(Messages, FloatsTakeTheShortestFormThatReadsBack) {
  const std::vector<std::pair<double, std::string>> cases = {
      {1.0, "1.0"},
      {1.5, "1.5"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {100.0, "100.0"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.8446744073709552e19, "1.8446744073709552e19"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {-1.5e300, "-1.5e300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
  };
  // The expected text is streamed into the failure message so that a failing case names itself.
  for (const auto& [value, text] : cases) EXPECT_EQ(format_float(value), text) << text;
}

TEST(Messages, FoundValuesAndExpectedNames) {
  EXPECT_EQ(describe(nlohmann::json(nullptr)), "null");
  EXPECT_EQ(describe(nlohmann::json(false)), "boolean `false`");
  EXPECT_EQ(describe(nlohmann::json(-1)), "integer `-1`");
  EXPECT_EQ(describe(nlohmann::json(7)), "integer `7`");
  EXPECT_EQ(describe(nlohmann::json(2.5)), "floating point `2.5`");
  // The quote and the newline inside the string come out escaped by quote_for_dump.
  EXPECT_EQ(describe(nlohmann::json("a\"b\n")), "string \"a\\\"b\\n\"");
  EXPECT_EQ(describe(nlohmann::json::array()), "sequence");
  EXPECT_EQ(describe(nlohmann::json::object()), "map");

  constexpr std::array<std::string_view, 3> names = {"a", "b", "c"};
  // first(1), first(2) and the full span reach the three branches of expected_names.
  EXPECT_EQ(expected_names(std::span(names).first(1)), "`a`");
  EXPECT_EQ(expected_names(std::span(names).first(2)), "`a` or `b`");
  EXPECT_EQ(expected_names(names), "one of `a`, `b`, `c`");
  EXPECT_EQ(unknown_variant("d", names).message, "unknown variant `d`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(unknown_field("d", {}).message, "unknown field `d`, there are no fields");
}

TEST(Messages, ErrorDisplayAndDump) {
  const Error positioned{"missing field `id`", Position{3, 14}};
  EXPECT_EQ(fmt::format("{}", positioned), "missing field `id` at line 3 column 14");
  EXPECT_EQ(dump(positioned), "Error(\"missing field `id`\", line: 3, column: 14)");
  const Error bare{"invalid type: string \"x\", expected u64", std::nullopt};
  EXPECT_EQ(fmt::format("{}", bare), "invalid type: string \"x\", expected u64");
  // The dump quotes the message once more, so its inner quotes gain a second escape, and the
  // absent position prints as 0 and 0.
  EXPECT_EQ(dump(bare), "Error(\"invalid type: string \\\"x\\\", expected u64\", line: 0, column: 0)");
}

}  // namespace
