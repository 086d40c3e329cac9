// The command line of tovik: its declaration, and how one argument list becomes the parsed
// arguments, a help or version text to print, or a usage error.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/cli_error.hpp"

namespace CLI {
class App;
}

namespace cli {

inline constexpr std::string_view CLI_PROGRAM_NAME = "tovik";
inline constexpr std::string_view CLI_VERSION = "0.1.0";
inline constexpr std::string_view CLI_ABOUT = "Tovik CLI";
inline constexpr std::string_view CLI_HELP_TEMPLATE = "{name} {version}\n{about}\n\nUsage: {usage}\n\n{all-args}\n";

// The model options, global to every command. Text and number options are absent unless given.
struct CliModelFlags {
  std::optional<std::string> model_url;
  std::optional<std::string> model_id;
  std::optional<std::string> model_kind;
  std::optional<std::string> model_path;
  std::optional<std::uint32_t> model_context_tokens;
  std::optional<std::string> model_backend;
  std::optional<std::string> model_token;
  std::optional<std::string> local_llm_backend;
  bool debug_http = false;
  bool debug_model = false;
  std::optional<std::string> routing_model_url;
  std::optional<std::string> routing_model_id;
  std::optional<std::string> routing_model_kind;
  std::optional<std::string> routing_model_path;
  std::optional<std::uint32_t> routing_context_tokens;
  std::optional<std::string> routing_model_backend;
  std::optional<std::string> routing_model_token;
  std::optional<std::string> default_model_url;
  std::optional<std::string> default_model_id;
  std::optional<std::string> default_model_kind;
  std::optional<std::string> default_model_path;
  std::optional<std::uint32_t> default_context_tokens;
  std::optional<std::string> default_model_backend;
  std::optional<std::string> default_model_token;

  friend bool operator==(const CliModelFlags&, const CliModelFlags&) = default;
};

namespace command {

struct Help {
  friend bool operator==(const Help&, const Help&) = default;
};
struct Tools {
  friend bool operator==(const Tools&, const Tools&) = default;
};
struct Models {
  friend bool operator==(const Models&, const Models&) = default;
};
struct Plugins {
  friend bool operator==(const Plugins&, const Plugins&) = default;
};

struct RunText {
  std::optional<std::string> action;
  std::optional<std::string> text;
  friend bool operator==(const RunText&, const RunText&) = default;
};

struct RunAudio {
  std::string path;
  std::optional<std::string> format;
  std::optional<std::uint32_t> sample_rate_hz;
  std::optional<std::string> language;
  bool debug = false;
  friend bool operator==(const RunAudio&, const RunAudio&) = default;
};

struct TranscribeAudio {
  std::string path;
  std::optional<std::string> format;
  std::optional<std::uint32_t> sample_rate_hz;
  std::optional<std::string> language;
  friend bool operator==(const TranscribeAudio&, const TranscribeAudio&) = default;
};

}  // namespace command

using CliCommand = std::variant<command::Help, command::Tools, command::Models, command::Plugins, command::RunText,
                                command::RunAudio, command::TranscribeAudio>;

// The name the command is invoked by, such as "run-text".
std::string_view cli_command_name(const CliCommand& command);

struct CliArgs {
  CliModelFlags model_flags;
  CliCommand command;
  friend bool operator==(const CliArgs&, const CliArgs&) = default;
};

// A help or version text that the parser rendered itself; printed as the command's result.
struct ParserOutput {
  std::string text;
  friend bool operator==(const ParserOutput&, const ParserOutput&) = default;
};

// Parsed, a text to print, or a usage error carrying the parser's full rendering.
using CliParseOutcome = std::variant<CliArgs, ParserOutput, CliError>;

// Why parsed matches could not be read back into `CliArgs`.
struct CliReadError {
  enum class Kind { MissingRequiredArgument, MissingCommand, UnrecognizedCommand };
  Kind kind;
  std::string message;
};

// The parser definition of the whole command line, built anew on every call.
std::unique_ptr<CLI::App> cli_command();

// Matches `args` (the process arguments without the program name) against `cli_command()`.
CliParseOutcome parse_cli_args(const std::vector<std::string>& args);

// Reads the matches of a parse of `cli_command()`: the model options, then the command.
std::expected<CliArgs, CliReadError> read_cli_args(const CLI::App& matches);

// The top-level help as plain text, ending with a line break.
std::string render_top_level_help();

}  // namespace cli
