// One invocation of tovik: the arguments become one output text or one error, printed once.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "cli/cli_error.hpp"
#include "cli/environment.hpp"

namespace cli {

// The first argument when it must be reported as an unknown command: it is empty, or it is
// neither an option nor one of the command names (letter case counts).
std::optional<std::string> find_unknown_command(std::span<const std::string> args);

// The text to route, unchanged, unless it is absent or nothing but white space.
std::expected<std::string, CliError> require_run_text(const std::optional<std::string>& text);

// Runs one command given the arguments without the program name, reading the model options'
// TOVIK_ variables from `env` (the process environment unless given).
asio::awaitable<std::expected<std::string, CliError>> run_cli(std::vector<std::string> args);
asio::awaitable<std::expected<std::string, CliError>> run_cli(std::vector<std::string> args, Environment env);

// Awaits `run_cli`, prints its result once and yields the exit status: 0 after the output text
// on standard output, 2 after "error: " and the message on standard error, 1 after "error: failed
// to write output: " and the system's reason when the output text could not be written.
asio::awaitable<int> cli_main(std::vector<std::string> args);

}  // namespace cli
