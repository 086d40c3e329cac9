// The three kinds of option values on tovik's command line (text, unsigned 32-bit number, flag):
// how each is declared on a command and read back from its matches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace cli {

// Unsigned 32-bit values are plain decimal: digits with at most one leading "+", no other sign,
// no base prefix, and leading zeros do not switch to octal.
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text);

// `names` as the parser takes them ("--text" or "-t,--text"); `value_name` as help shows it.
void add_text_option(CLI::App& command, const std::string& names, const std::string& value_name);
void add_u32_option(CLI::App& command, const std::string& name, const std::string& value_name);
void add_flag_option(CLI::App& command, const std::string& name);

// Each read looks the option up by `name` and reports a disagreement with its declaration
// under `identifier`, the field it fills. Such a disagreement is a fault of this program: it
// stops the process with "Mismatch between definition and access of `{identifier}`. {reason}".
std::optional<std::string> read_text_option(const CLI::App& matches, std::string_view identifier,
                                            const std::string& name);
std::optional<std::uint32_t> read_u32_option(const CLI::App& matches, std::string_view identifier,
                                             const std::string& name);
bool read_flag_option(const CLI::App& matches, std::string_view identifier, const std::string& name);

}  // namespace cli
