#include "cli/run_cli.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "cli/cli_args.hpp"
#include "support/text/white_space.hpp"

namespace cli {
namespace {

constexpr std::array<std::string_view, 7> COMMAND_NAMES = {
    "help", "tools", "models", "plugins", "run-text", "run-audio", "transcribe-audio",
};

std::expected<std::string, CliError> not_built_yet(const CliCommand& command) {
  return std::unexpected(CliError::failed(fmt::format("{} is not built yet", cli_command_name(command))));
}

std::expected<std::string, CliError> dispatch(const CliArgs& args) {
  if (const auto* run_text = std::get_if<command::RunText>(&args.command)) {
    // The text is checked before anything is built or any model is called.
    std::expected<std::string, CliError> text = require_run_text(run_text->text);
    if (!text) return std::unexpected(std::move(text.error()));
  }
  return not_built_yet(args.command);
}

}  // namespace

std::optional<std::string> find_unknown_command(std::span<const std::string> args) {
  if (args.empty()) return std::nullopt;
  const std::string& first = args.front();
  if (first.empty()) return first;
  // Options, and anything after them, are the parser's to judge.
  if (first.starts_with('-')) return std::nullopt;
  if (std::ranges::find(COMMAND_NAMES, first) != COMMAND_NAMES.end()) return std::nullopt;
  return first;
}

std::expected<std::string, CliError> require_run_text(const std::optional<std::string>& text) {
  if (!text || support::text::trim_white_space(*text).empty()) {
    return std::unexpected(CliError::usage("run-text requires --text"));
  }
  return *text;
}

asio::awaitable<std::expected<std::string, CliError>> run_cli(std::vector<std::string> args) {
  if (std::optional<std::string> unknown = find_unknown_command(args)) {
    co_return std::unexpected(
        CliError::usage(fmt::format("unknown command: {}\n\n{}", *unknown, render_top_level_help())));
  }
  if (args.empty()) co_return render_top_level_help();

  CliParseOutcome outcome = parse_cli_args(args);
  if (auto* output = std::get_if<ParserOutput>(&outcome)) co_return std::move(output->text);
  if (auto* error = std::get_if<CliError>(&outcome)) co_return std::unexpected(std::move(*error));
  const CliArgs& parsed = std::get<CliArgs>(outcome);

  if (std::holds_alternative<command::Help>(parsed.command)) co_return render_top_level_help();

  // Model configuration goes here once it exists: it is resolved from `parsed.model_flags` and the
  // environment for every command from this point on, transcribe-audio included, and its error
  // ends the command as a usage error before any command does its work.

  co_return dispatch(parsed);
}

asio::awaitable<int> cli_main(std::vector<std::string> args) {
  std::expected<std::string, CliError> result = co_await run_cli(std::move(args));
  if (result) {
    fmt::print(stdout, "{}\n", *result);
    std::fflush(stdout);
    co_return 0;
  }
  fmt::print(stderr, "error: {}\n", result.error());
  std::fflush(stderr);
  co_return 2;
}

}  // namespace cli
