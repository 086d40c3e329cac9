// The 24 model options. They are global: declared on the program and again on every command,
// so that they are accepted, and listed in help, before and after the command name. The parser
// declares them only where they can be used or listed (see parse_cli_args).
#pragma once

#include <string_view>

#include "cli/cli_args.hpp"

namespace CLI {
class App;
}

namespace cli {

void declare_model_options(CLI::App& command);

// Whether `name`, such as "--model-url", is one of the model options, and whether it is one that
// takes a value (all but the two debug switches).
bool is_model_option(std::string_view name);
bool model_option_takes_value(std::string_view name);

// Reads the options given before the command name from `program` and those given after it from
// `command` (absent when no command matched); a value given after the name wins. A program
// declared without them (none came before the command) contributes none.
CliModelFlags read_model_flags(const CLI::App& program, const CLI::App* command);

}  // namespace cli
