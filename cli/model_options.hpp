// The 24 model options. They are global: declared on the program and again on every command,
// so that they are accepted, and listed in help, before and after the command name.
#pragma once

#include "cli/cli_args.hpp"

namespace CLI {
class App;
}

namespace cli {

void declare_model_options(CLI::App& command);

// Reads the options given before the command name from `program` and those given after it from
// `command` (absent when no command matched); a value given after the name wins.
CliModelFlags read_model_flags(const CLI::App& program, const CLI::App* command);

}  // namespace cli
