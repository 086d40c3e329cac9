// The model generators' command lines: `--help` prints the usage and ends with status 0; anything
// the parser refuses is named on standard error and ends with status 2, before any file is made.
#pragma once

#include <algorithm>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

namespace tools {

// An option whose value is a plain decimal number. Leading zeros are dropped before CLI11 reads
// it, because CLI11 would read "010" as octal.
template <typename Number>
CLI::Option* add_number(CLI::App& app, const std::string& name, Number& value, const std::string& description) {
  const CLI::Validator decimal(
      [](std::string& text) -> std::string {
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
          return "not a decimal number: " + text;
        }
        text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
        return {};
      },
      "");
  return app.add_option(name, value, description)->transform(decimal)->type_name("N");
}

// The status the tool ends with when the command line decides it (help or a refusal); nothing
// when the tool should go on and write its file.
inline std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::ParseError& error) {
    // Help is a success; every refusal is a usage error, whatever CLI11 numbers it.
    return app.exit(error) == 0 ? 0 : 2;
  }
}

}  // namespace tools
