#include "bundra/packer_cli.hpp"

#include <charconv>
#include <system_error>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "support/cli_help/help_formatter.hpp"
#include "support/cli_help/parse_failure.hpp"
#include "support/text/terminal_text.hpp"

namespace bundra {
namespace {

constexpr std::string_view DEVELOPER_SIGN = "developer-sign";
constexpr std::string_view HELP_COMMAND = "help";
constexpr int USAGE_ERROR_STATUS = 2;

void add_path_option(CLI::App& command, const std::string& name, const std::string& value_name, bool required) {
  command.add_option(name)->type_name(value_name)->required(required);
}

// The parser's own integer reading takes hex and octal, hence a check of our own. It runs once
// every argument was read, so a repeated option is still seen as repeated.
void add_i64_option(CLI::App& command, const std::string& name, const std::string& value_name) {
  const std::string display = fmt::format("{} <{}>", name, value_name);
  auto check = [display](std::string& text) -> std::string {
    if (auto parsed = parse_decimal_i64(text); !parsed) {
      throw cli::InvalidValueError(fmt::format("invalid value '{}' for '{}': {}", text, display, parsed.error()));
    }
    return {};
  };
  command.add_option(name)->type_name(value_name)->check(CLI::Validator(check, ""));
}

std::optional<std::string> option_text(const CLI::App& command, const std::string& name) {
  const CLI::Option* option = command.get_option(name);
  if (option->count() == 0) return std::nullopt;
  return option->results().back();
}

DeveloperSignArgs read_developer_sign(const CLI::App& command) {
  DeveloperSignArgs args;
  args.root = option_text(command, "--root").value_or("");
  if (auto output = option_text(command, "--output")) args.output = *output;
  args.developer_public_key = option_text(command, "--developer-public-key").value_or("");
  args.developer_private_key = option_text(command, "--developer-private-key").value_or("");
  if (auto expires = option_text(command, "--developer-expires-at")) {
    args.developer_expires_at = parse_decimal_i64(*expires).value();  // checked while parsing
  }
  return args;
}

std::string render_failure(const CLI::App& root, const std::vector<std::string>& args, const CLI::ParseError& error) {
  // An option given twice is refused, whatever else is wrong with the line.
  for (const CLI::App* command : root.get_subcommands()) {
    for (const CLI::Option* option : command->get_options()) {
      if (option->count() > 1) {
        return cli::render_usage_error(*command, fmt::format("the argument '{}' cannot be used multiple times",
                                                             cli::option_display(*option)));
      }
    }
  }
  return cli::render_parse_failure(root, args, error);
}

// The parser reads "--root=" like "--root" and takes the next argument as its value; the empty
// value that was written is passed as an argument of its own instead.
std::vector<std::string> split_empty_inline_values(const std::vector<std::string>& args) {
  std::vector<std::string> split;
  for (auto arg = args.begin(); arg != args.end(); ++arg) {
    if (*arg == "--") {
      split.insert(split.end(), arg, args.end());
      break;
    }
    if (arg->starts_with("--") && arg->find('=') == arg->size() - 1) {
      split.push_back(arg->substr(0, arg->size() - 1));
      split.emplace_back();
    } else {
      split.push_back(*arg);
    }
  }
  return split;
}

// The parser takes the arguments last first, without the program name.
void parse_in_order(CLI::App& app, const std::vector<std::string>& args) {
  app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
}

// A usage error quotes arguments, which come from whoever wrote the command line, so it is rendered
// from them as a terminal is shown them. Escaping keeps what each argument is to the parser (an
// option, a value, a command name; no option name holds a character that escaping changes), so the
// parse fails there as it failed on the arguments given.
std::string render_failure_shown(const std::vector<std::string>& args, const CLI::ParseError& error) {
  std::vector<std::string> shown;
  for (const std::string& arg : args) shown.push_back(support::text::escape_for_terminal(arg));
  std::unique_ptr<CLI::App> app = build_packer_cli();
  try {
    parse_in_order(*app, shown);
  } catch (const CLI::ParseError& shown_error) {
    return render_failure(*app, shown, shown_error);
  }
  // Not reached, since the same arguments fail alike; the parser's own text, escaped, would stand in.
  return cli::render_usage_error(*app, support::text::escape_for_terminal(error.what()));
}

// "bundra help" shows the program's help, "bundra help developer-sign" that command's.
ParserReply help_command(const CLI::App& help) {
  std::unique_ptr<CLI::App> fresh = build_packer_cli();
  const CLI::Option* topic = help.get_option("command");
  if (topic->count() == 0) return {fresh->help(), 0};
  const std::string name = topic->results().back();
  if (name == DEVELOPER_SIGN || name == HELP_COMMAND) return {fresh->get_subcommand(name)->help(), 0};
  return {cli::render_usage_error(*fresh, fmt::format("unrecognized subcommand '{}'",
                                                      support::text::escape_for_terminal(name))),
          USAGE_ERROR_STATUS};
}

}  // namespace

std::unique_ptr<CLI::App> build_packer_cli() {
  auto app = std::make_unique<CLI::App>("", std::string(PACKER_PROGRAM_NAME));
  // Commands copy the formatter at creation, so it comes first.
  app->formatter(std::make_shared<cli::HelpFormatter>(std::string(PACKER_HELP_TEMPLATE)));
  app->set_version_flag("-V,--version", std::string(PACKER_VERSION));

  CLI::App* sign = app->add_subcommand(std::string(DEVELOPER_SIGN), "Build a developer-signed ZPK package");
  add_path_option(*sign, "--root", "ROOT", true);
  add_path_option(*sign, "--output", "OUTPUT", false);
  add_path_option(*sign, "--developer-public-key", "DEVELOPER_PUBLIC_KEY", true);
  add_path_option(*sign, "--developer-private-key", "DEVELOPER_PRIVATE_KEY", true);
  add_i64_option(*sign, "--developer-expires-at", "DEVELOPER_EXPIRES_AT");

  CLI::App* help =
      app->add_subcommand(std::string(HELP_COMMAND), "Print this message or the help of the given subcommand(s)");
  help->add_option("command")->type_name("COMMAND");

  app->require_subcommand(1);
  return app;
}

std::expected<std::int64_t, std::string> parse_decimal_i64(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  const bool negative = text.front() == '-';
  std::string_view digits = text;
  if (text.front() == '+' || negative) digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') {
    return std::unexpected("invalid digit found in string");
  }
  // from_chars reads the minus sign itself, so the negative range is reached exactly.
  const std::string_view number = negative ? text : digits;
  std::int64_t value = 0;
  const char* end = number.data() + number.size();
  auto [stop, error] = std::from_chars(number.data(), end, value, 10);
  if (error == std::errc::result_out_of_range) {
    return std::unexpected(negative ? "number too small to fit in target type" : "number too large to fit in target type");
  }
  if (error != std::errc{} || stop != end) return std::unexpected("invalid digit found in string");
  return value;
}

PackerCliOutcome parse_packer_cli(const std::vector<std::string>& args) {
  std::unique_ptr<CLI::App> app = build_packer_cli();
  if (args.empty()) return ParserReply{app->help(), USAGE_ERROR_STATUS};
  const std::vector<std::string> matched = split_empty_inline_values(args);
  try {
    parse_in_order(*app, matched);
  } catch (const CLI::CallForHelp&) {
    return ParserReply{app->help(), 0};
  } catch (const CLI::CallForAllHelp&) {
    return ParserReply{app->help(), 0};
  } catch (const CLI::CallForVersion& version) {
    return ParserReply{fmt::format("{} {}\n", app->get_name(), version.what()), 0};
  } catch (const CLI::ParseError& error) {
    return ParserReply{render_failure_shown(matched, error), USAGE_ERROR_STATUS};
  }
  const CLI::App* command = app->get_subcommands().front();
  if (command->get_name() == HELP_COMMAND) return help_command(*command);
  return read_developer_sign(*command);
}

}  // namespace bundra
