#include "cli/option_values.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "support/cli_help/parse_failure.hpp"

namespace cli {
namespace {

[[noreturn]] void definition_mismatch(std::string_view identifier, std::string_view reason) {
  fmt::print(stderr, "Mismatch between definition and access of `{}`. {}\n", identifier, reason);
  std::fflush(stderr);
  std::abort();
}

const CLI::Option& declared(const CLI::App& matches, std::string_view identifier, const std::string& name) {
  const CLI::Option* option = matches.get_option_no_throw(name);
  if (option == nullptr) {
    definition_mismatch(identifier, fmt::format("{} is not declared on {}", name, matches.get_name()));
  }
  return *option;
}

bool is_flag(const CLI::Option& option) { return option.get_items_expected_max() == 0; }

}  // namespace

std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
  // One leading "+" reads as the environment variables' numbers do; from_chars with an unsigned
  // target takes no other sign, no prefix, and reads base 10 only.
  if (text.size() > 1 && text.front() == '+') text.remove_prefix(1);
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value, 10);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

void add_text_option(CLI::App& command, const std::string& names, const std::string& value_name) {
  command.add_option(names)->type_name(value_name);
}

// The parser's own integer reading accepts signs, hex and octal, hence a check of our own. It
// runs as the value is read, so the first bad argument is the one reported.
void add_u32_option(CLI::App& command, const std::string& name, const std::string& value_name) {
  std::string display = fmt::format("{} <{}>", name, value_name);
  auto check = [display](std::string& text) -> std::string {
    if (!parse_decimal_u32(text)) {
      throw InvalidValueError(fmt::format("invalid value '{}' for '{}': expected a decimal number from 0 to {}", text,
                                          display, UINT32_MAX));
    }
    return {};
  };
  command.add_option(name)->type_name(value_name)->check(CLI::Validator(check, ""))->trigger_on_parse();
}

// A flag is given or not: "--flag=value" is refused rather than read as a boolean.
void add_flag_option(CLI::App& command, const std::string& name) { command.add_flag(name)->disable_flag_override(); }

std::optional<std::string> read_text_option(const CLI::App& matches, std::string_view identifier,
                                            const std::string& name) {
  const CLI::Option& option = declared(matches, identifier, name);
  if (is_flag(option)) definition_mismatch(identifier, "declared as a flag, read as a value");
  if (option.count() == 0) return std::nullopt;
  try {
    return option.as<std::string>();
  } catch (const CLI::Error& error) {
    definition_mismatch(identifier, error.what());
  }
}

std::optional<std::uint32_t> read_u32_option(const CLI::App& matches, std::string_view identifier,
                                             const std::string& name) {
  std::optional<std::string> text = read_text_option(matches, identifier, name);
  if (!text) return std::nullopt;
  std::optional<std::uint32_t> value = parse_decimal_u32(*text);
  if (!value) definition_mismatch(identifier, fmt::format("'{}' is not an unsigned 32-bit value", *text));
  return value;
}

bool read_flag_option(const CLI::App& matches, std::string_view identifier, const std::string& name) {
  const CLI::Option& option = declared(matches, identifier, name);
  if (!is_flag(option)) definition_mismatch(identifier, "declared as a value, read as a flag");
  if (option.count() == 0) return false;
  try {
    return option.as<bool>();
  } catch (const CLI::Error& error) {
    definition_mismatch(identifier, error.what());
  }
}

}  // namespace cli
