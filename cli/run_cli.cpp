#include "cli/run_cli.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "cli/audio_commands.hpp"
#include "cli/cli_args.hpp"
#include "cli/listings.hpp"
#include "cli/model_config.hpp"
#include "cli/runtime_setup.hpp"
#include "execution/route_and_run_text.hpp"
#include "models/token_redaction.hpp"
#include "support/io/stream_write.hpp"
#include "support/text/terminal_text.hpp"
#include "support/text/white_space.hpp"

namespace cli {
namespace {

constexpr std::array<std::string_view, 7> COMMAND_NAMES = {
    "help", "tools", "models", "plugins", "run-text", "run-audio", "transcribe-audio",
};

using CliResult = std::expected<std::string, CliError>;

// A message may quote others' words (arguments, variables, paths, a server's or a model's text),
// so each of its lines is shown as a terminal is shown outside text. Its own line breaks stay:
// where a message quotes a text that could hold one, that text is escaped already.
std::string escape_each_line(std::string_view message) {
  std::string shown;
  for (std::size_t start = 0;;) {
    const std::size_t end = message.find('\n', start);
    shown += support::text::escape_for_terminal(message.substr(start, end - start));
    if (end == std::string_view::npos) return shown;
    shown += '\n';
    start = end + 1;
  }
}

asio::awaitable<CliResult> run_text(const command::RunText& command, const CliModelConfig& config) {
  // The text is checked before anything is built or any model is called.
  std::expected<std::string, CliError> text = require_run_text(command.text);
  if (!text) co_return std::unexpected(std::move(text.error()));
  const execution::CliRuntime runtime = build_cli_runtime(config);
  execution::RunTextResult routed = co_await execution::route_and_run_text(runtime, command.action, *text);
  if (!routed) co_return std::unexpected(CliError::failed(std::move(routed.error())));
  co_return std::move(*routed);
}

asio::awaitable<CliResult> dispatch(const CliArgs& args, const CliModelConfig& config, const Environment& env) {
  const CliCommand& command = args.command;
  if (std::holds_alternative<command::Tools>(command)) {
    co_return render_tools_listing(build_cli_runtime(config).tools);
  }
  if (std::holds_alternative<command::Models>(command)) {
    co_return render_models_listing(build_cli_runtime(config).endpoints);
  }
  if (std::holds_alternative<command::Plugins>(command)) {
    co_return render_plugins_listing(build_cli_runtime(config).plugins);
  }
  if (const auto* run_text_command = std::get_if<command::RunText>(&command)) {
    co_return co_await run_text(*run_text_command, config);
  }
  if (const auto* run_audio_command = std::get_if<command::RunAudio>(&command)) {
    co_return co_await run_audio(*run_audio_command, config, env);
  }
  // Help never gets here: it is answered before the model configuration is read.
  co_return co_await transcribe_audio(std::get<command::TranscribeAudio>(command), env);
}

// A model's answer may repeat what its server was sent, and an error may quote it: whatever a
// command yields is shown without the configured tokens.
CliResult without_secrets(CliResult result, const models::SecretTokens& secrets) {
  if (result) return secrets.hide(*result);
  return std::unexpected(CliError{result.error().kind, secrets.hide(result.error().message)});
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
  co_return co_await run_cli(std::move(args), process_environment());
}

asio::awaitable<std::expected<std::string, CliError>> run_cli(std::vector<std::string> args, Environment env) {
  if (std::optional<std::string> unknown = find_unknown_command(args)) {
    co_return std::unexpected(
        CliError::usage(fmt::format("unknown command: {}\n\n{}", support::text::escape_for_terminal(*unknown),
                                    render_top_level_help())));
  }
  if (args.empty()) co_return render_top_level_help();

  CliParseOutcome outcome = parse_cli_args(args);
  if (auto* output = std::get_if<ParserOutput>(&outcome)) co_return std::move(output->text);
  if (auto* error = std::get_if<CliError>(&outcome)) co_return std::unexpected(std::move(*error));
  const CliArgs& parsed = std::get<CliArgs>(outcome);

  if (std::holds_alternative<command::Help>(parsed.command)) co_return render_top_level_help();

  // Every command from here on reads the model configuration, even one that uses no model, so
  // that a broken TOVIK_ variable is reported the same way whatever the command.
  std::expected<CliModelConfig, CliError> config = resolve_cli_model_config(parsed.model_flags, env);
  if (!config) co_return std::unexpected(std::move(config.error()));

  const models::SecretTokens secrets(configured_tokens(*config));
  co_return without_secrets(co_await dispatch(parsed, *config, env), secrets);
}

asio::awaitable<int> cli_main(std::vector<std::string> args) {
  std::expected<std::string, CliError> result = co_await run_cli(std::move(args));
  if (!result) {
    // Should standard error fail too, the status alone tells how the command ended.
    (void)support::io::write_and_flush(stderr, fmt::format("error: {}\n", escape_each_line(result.error().message)));
    co_return 2;
  }
  std::string output = std::move(*result);
  output.push_back('\n');
  // A script that checks the status must not take an answer that never arrived for success.
  if (auto written = support::io::write_and_flush(stdout, output); !written) {
    (void)support::io::write_and_flush(stderr, fmt::format("error: failed to write output: {}\n", written.error()));
    co_return 1;
  }
  co_return 0;
}

}  // namespace cli
