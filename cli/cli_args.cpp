#include "cli/cli_args.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "cli/model_options.hpp"
#include "cli/option_values.hpp"
#include "support/cli_help/help_formatter.hpp"
#include "support/cli_help/parse_failure.hpp"
#include "support/text/terminal_text.hpp"

namespace cli {
namespace {

template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// ---- Declaration ----------------------------------------------------------------------------

void declare_audio_arguments(CLI::App& command) {
  command.add_option("path")->type_name("PATH")->required();
  add_text_option(command, "--format", "FORMAT");
  add_u32_option(command, "--sample-rate-hz", "SAMPLE_RATE_HZ");
  add_text_option(command, "--language", "LANGUAGE");
}

// ---- Reading --------------------------------------------------------------------------------

CliReadError missing_argument(std::string_view identifier) {
  return {CliReadError::Kind::MissingRequiredArgument,
          fmt::format("the following required argument was not provided: {}", identifier)};
}

template <typename Audio>
std::expected<Audio, CliReadError> read_audio(const CLI::App& command) {
  Audio audio;
  std::optional<std::string> path = read_text_option(command, "path", "path");
  if (!path) return std::unexpected(missing_argument("path"));
  audio.path = *std::move(path);
  audio.format = read_text_option(command, "format", "--format");
  audio.sample_rate_hz = read_u32_option(command, "sample_rate_hz", "--sample-rate-hz");
  audio.language = read_text_option(command, "language", "--language");
  return audio;
}

std::expected<CliCommand, CliReadError> read_command(const CLI::App* command) {
  if (command == nullptr) {
    return std::unexpected(
        CliReadError{CliReadError::Kind::MissingCommand, "a subcommand is required but one was not provided"});
  }
  const std::string& name = command->get_name();
  if (name == "help") return command::Help{};
  if (name == "tools") return command::Tools{};
  if (name == "models") return command::Models{};
  if (name == "plugins") return command::Plugins{};
  if (name == "run-text") {
    return command::RunText{read_text_option(*command, "action", "--action"),
                            read_text_option(*command, "text", "--text")};
  }
  if (name == "run-audio") {
    auto audio = read_audio<command::RunAudio>(*command);
    if (audio) audio->debug = read_flag_option(*command, "debug", "--debug");
    return audio;
  }
  if (name == "transcribe-audio") return read_audio<command::TranscribeAudio>(*command);
  return std::unexpected(CliReadError{CliReadError::Kind::UnrecognizedCommand,
                                      fmt::format("the subcommand '{}' wasn't recognized", name)});
}

// ---- Matching -------------------------------------------------------------------------------

// "--model-url" or "-t" without an inline value: the next argument is its value. The model
// options count wherever they may be declared later.
bool takes_next_argument(const CLI::App& root, const std::string& arg) {
  if (!arg.starts_with('-') || arg.find('=') != std::string::npos) return false;
  if (model_option_takes_value(arg)) return true;
  std::vector<const CLI::App*> apps = root.get_subcommands([](const CLI::App*) { return true; });
  apps.push_back(&root);
  return std::ranges::any_of(apps, [&arg](const CLI::App* app) {
    const CLI::Option* option = app->get_option_no_throw(arg);
    return option != nullptr && !option->get_positional() && option->get_items_expected_max() > 0;
  });
}

// The parser reads "--name=" like "--name" and takes the next argument as the value; the empty
// value that was written is passed as an argument of its own instead.
std::vector<std::string> split_empty_inline_values(const CLI::App& root, const std::vector<std::string>& args) {
  std::vector<std::string> split;
  bool is_value = false;
  for (auto arg = args.begin(); arg != args.end(); ++arg) {
    if (!is_value && *arg == "--") {
      split.insert(split.end(), arg, args.end());
      break;
    }
    if (!is_value && arg->starts_with("--") && arg->find('=') == arg->size() - 1) {
      split.push_back(arg->substr(0, arg->size() - 1));
      split.emplace_back();
      continue;
    }
    split.push_back(*arg);
    is_value = !is_value && takes_next_argument(root, *arg);
  }
  return split;
}

bool names_a_command(const CLI::App& root, const std::string& arg) {
  return !root.get_subcommands([&arg](const CLI::App* command) { return command->check_name(arg); }).empty();
}

// Whether one of the model options ("--name" or "--name=value") comes before the command name.
// Only then does the program itself need them declared for the parse.
bool model_option_before_the_command(const CLI::App& root, const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--" || names_a_command(root, arg)) return false;
    if (is_model_option(std::string_view(arg).substr(0, arg.find('=')))) return true;
  }
  return false;
}

// The grammar of the command line. Declaring options is most of what building it costs, so each
// command declares its help flag and the 24 model options when the parser enters it, and the
// program declares the model options only when `model_options_on_program` is set.
std::unique_ptr<CLI::App> build_command(bool model_options_on_program) {
  auto app = std::make_unique<CLI::App>(std::string(CLI_ABOUT), std::string(CLI_PROGRAM_NAME));
  // Commands copy these at creation, so they come first. An option given twice keeps its last value.
  app->formatter(std::make_shared<HelpFormatter>(std::string(CLI_HELP_TEMPLATE)));
  app->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app->set_version_flag("-V,--version", std::string(CLI_VERSION));
  if (model_options_on_program) declare_model_options(*app);
  // A command copies the program's help flag when it is created; it gets its own when entered.
  const CLI::Option* help = app->get_help_ptr();
  const std::string help_names = help->get_name(false, true);
  const std::string help_text = help->get_description();
  app->set_help_flag();

  auto add_command = [&](const char* name, const char* about, auto declare_arguments) {
    CLI::App* command = app->add_subcommand(name, about);
    declare_arguments(*command);
    // Repeated on each command so that they are accepted, and listed, after the command name.
    command->preparse_callback([command, help_names, help_text](std::size_t) {
      command->set_help_flag(help_names, help_text);
      declare_model_options(*command);
    });
  };
  auto no_arguments = [](CLI::App&) {};
  add_command("help", "Show the top-level help", no_arguments);
  add_command("tools", "List available built-in tools", no_arguments);
  add_command("models", "List configured debug model slots", no_arguments);
  add_command("plugins", "List registered plugin fixtures", no_arguments);
  add_command("run-text", "Route text input through the debug runtime", [](CLI::App& command) {
    add_text_option(command, "--action", "ACTION");
    add_text_option(command, "-t,--text", "TEXT");
  });
  add_command("run-audio", "Transcribe audio and route the transcript", [](CLI::App& command) {
    declare_audio_arguments(command);
    add_flag_option(command, "--debug");
  });
  add_command("transcribe-audio", "Transcribe audio and print only the text", declare_audio_arguments);

  app->set_help_flag(help_names, help_text);

  // Exactly one command: a second command name is an unexpected argument. The parser has no help
  // command of its own, so "help" is the program's command and takes no arguments.
  app->require_subcommand(1);
  return app;
}

}  // namespace

std::string_view cli_command_name(const CliCommand& command) {
  return std::visit(Overloaded{
                        [](const command::Help&) { return "help"; },
                        [](const command::Tools&) { return "tools"; },
                        [](const command::Models&) { return "models"; },
                        [](const command::Plugins&) { return "plugins"; },
                        [](const command::RunText&) { return "run-text"; },
                        [](const command::RunAudio&) { return "run-audio"; },
                        [](const command::TranscribeAudio&) { return "transcribe-audio"; },
                    },
                    command);
}

std::unique_ptr<CLI::App> cli_command() { return build_command(true); }

std::expected<CliArgs, CliReadError> read_cli_args(const CLI::App& matches) {
  std::vector<CLI::App*> matched = matches.get_subcommands();
  const CLI::App* command = matched.empty() ? nullptr : matched.front();
  CliModelFlags flags = read_model_flags(matches, command);
  std::expected<CliCommand, CliReadError> read = read_command(command);
  if (!read) return std::unexpected(std::move(read.error()));
  return CliArgs{std::move(flags), *std::move(read)};
}

namespace {

CliParseOutcome parse_as_given(const std::vector<std::string>& args) {
  std::unique_ptr<CLI::App> app = build_command(false);
  const bool on_program = model_option_before_the_command(*app, args);
  if (on_program) declare_model_options(*app);
  // Help and usage texts list the program's options whether or not any was given.
  auto complete = [&app, on_program]() -> CLI::App& {
    if (!on_program) declare_model_options(*app);
    return *app;
  };
  std::vector<std::string> matched = split_empty_inline_values(*app, args);
  try {
    // The parser takes the arguments last first, without the program name, which is fixed.
    app->parse(std::vector<std::string>(matched.rbegin(), matched.rend()));
  } catch (const CLI::CallForHelp&) {
    return ParserOutput{complete().help()};
  } catch (const CLI::CallForAllHelp&) {
    return ParserOutput{complete().help()};
  } catch (const CLI::CallForVersion& version) {
    return ParserOutput{fmt::format("{} {}\n", app->get_name(), version.what())};
  } catch (const CLI::ParseError& error) {
    return CliError::usage(render_parse_failure(complete(), matched, error));
  }
  std::expected<CliArgs, CliReadError> read = read_cli_args(*app);
  if (read) return *std::move(read);
  return CliError::usage(render_usage_error(*cli_command(), read.error().message));
}

}  // namespace

CliParseOutcome parse_cli_args(const std::vector<std::string>& args) {
  CliParseOutcome outcome = parse_as_given(args);
  if (!std::holds_alternative<CliError>(outcome)) return outcome;
  // A usage error quotes arguments, which come from whoever wrote the command line, so it is
  // rendered from them as a terminal is shown them. Escaping keeps what each argument is to the
  // parser (an option, a value, a command name; no option or command name holds a character that
  // escaping changes), so the parse fails there as it failed on the arguments given.
  std::vector<std::string> shown;
  for (const std::string& arg : args) shown.push_back(support::text::escape_for_terminal(arg));
  CliParseOutcome shown_outcome = parse_as_given(shown);
  if (std::holds_alternative<CliError>(shown_outcome)) return shown_outcome;
  return outcome;  // not reached, since the same arguments fail alike; the message is escaped when printed
}

std::string render_top_level_help() { return cli_command()->help(); }

}  // namespace cli
