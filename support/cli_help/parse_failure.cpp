/*
 * Turns a CLI11 parse error into clap-like text: an "error:" line, the usage line of the command
 * the failure concerns, and a hint. render_parse_failure reads the state the failed parse left in
 * the app tree (leftover arguments, counts of given options, the matched subcommand) to choose a
 * message, falling back to the parser's own wording. It must therefore be called with the same
 * root right after the failed parse.
 */
#include "support/cli_help/parse_failure.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "support/cli_help/help_formatter.hpp"

namespace cli {
namespace {

// The command being parsed when the failure happened: the matched command, else the program.
const CLI::App& current_command(const CLI::App& root) {
  // Without a filter, get_subcommands returns only the subcommands matched during the parse; the
  // first one is taken.
  std::vector<CLI::App*> matched = root.get_subcommands();
  return matched.empty() ? root : *matched.front();
}

struct Leftover {
  const CLI::App* app;
  std::string argument;
};

// The first argument that no declaration took, looking at the program before its command. The
// program keeps the "--" that ended its options among them; that one was understood.
std::optional<Leftover> first_leftover(const CLI::App& root) {
  std::vector<std::string> left = root.remaining(false);
  // Only the first "--" is dropped; a second one still counts as unexpected.
  if (auto marker = std::ranges::find(left, "--"); marker != left.end()) left.erase(marker);
  if (!left.empty()) return Leftover{&root, left.front()};
  const CLI::App& command = current_command(root);
  // The program's leftovers take precedence; the command's are looked at only when the program has
  // none.
  if (&command != &root && command.remaining_size(false) > 0)
    return Leftover{&command, command.remaining(false).front()};
  return std::nullopt;
}

bool anything_given(const CLI::App& app) {
  // A count above zero means the option appeared at least once; this separates an empty command
  // line from one that gave options but no command.
  return std::ranges::any_of(app.get_options(), [](const CLI::Option* option) { return option->count() > 0; });
}

std::string missing_command(const CLI::App& root) {
  std::vector<std::string> names;
  // Lists every declared subcommand, matched or not.
  for (const CLI::App* sub : root.get_subcommands([](const CLI::App*) { return true; })) {
    names.push_back(sub->get_name());
  }
  return render_usage_error(root, fmt::format("a subcommand is required but one was not provided\n  [subcommands: {}]",
                                              fmt::join(names, ", ")));
}

std::string missing_arguments(const CLI::App& app) {
  std::string message = "the following required arguments were not provided:";
  for (const CLI::Option* option : app.get_options()) {
    // Each required option not given gets its own line, positionals shown as "<PATH>".
    if (option->get_required() && option->count() == 0) message += "\n  " + option_display(*option);
  }
  return render_usage_error(app, message);
}

// A value option that ended the argument list, so its value never came.
std::optional<std::string> missing_value(const CLI::App& app, const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  // Only the last argument is checked: a value option there cannot have received its value.
  const CLI::Option* option = app.get_option_no_throw(args.back());
  if (option == nullptr || option->get_positional() || option->get_items_expected_max() == 0) return std::nullopt;
  return render_usage_error(app,
                            fmt::format("a value is required for '{}' but none was supplied", option_display(*option)));
}

// "--flag=value": a flag takes no value (the parser lets "=true" pass as the flag itself).
std::optional<std::string> flag_with_value(const CLI::App& root, const std::vector<std::string>& args) {
  const CLI::App& command = current_command(root);
  for (const std::string& arg : args) {
    // Arguments after "--" are values, never options.
    if (arg == "--") break;
    std::size_t equals = arg.find('=');
    // Only "--name=value" forms are examined; short options and plain words are skipped.
    if (!arg.starts_with("--") || equals == std::string::npos) continue;
    std::string name = arg.substr(0, equals);
    // The matched command is tried before the program, since either may own the name.
    for (const CLI::App* app : {&command, &root}) {
      const CLI::Option* option = app->get_option_no_throw(name);
      // Any value other than "true", even "false", is reported.
      if (option != nullptr && option->get_items_expected_max() == 0 && arg.substr(equals + 1) != "true") {
        return render_usage_error(*app, fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                                    arg.substr(equals + 1), name));
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::string render_usage_error(const CLI::App& app, std::string_view message) {
  return fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n", message, render_usage(app));
}

std::string render_parse_failure(const CLI::App& root, const std::vector<std::string>& args,
                                 const CLI::ParseError& error) {
  const CLI::App& command = current_command(root);
  std::optional<Leftover> leftover = first_leftover(root);
  // A RequiredError covers both a missing required option and a missing required subcommand; which
  // one is told apart below by whether a command was matched.
  bool missing_requirement = dynamic_cast<const CLI::RequiredError*>(&error) != nullptr;
  // Requirements are checked after every argument was read: an unexpected argument came first.
  if (leftover && (missing_requirement || dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr)) {
    // The usage line shown is that of the app that left the argument over.
    return render_usage_error(*leftover->app, fmt::format("unexpected argument '{}' found", leftover->argument));
  }
  if (missing_requirement) {
    if (&command != &root) return missing_arguments(command);
    // A bare invocation gets the full help rather than an error; options without a command get the
    // list of subcommands.
    return anything_given(root) ? missing_command(root) : root.help();
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    // A mismatch is first read as a value missing at the end, then as a flag given a value; if
    // neither fits, the parser's message is kept.
    if (std::optional<std::string> text = missing_value(command, args)) return *std::move(text);
    if (std::optional<std::string> text = flag_with_value(root, args)) return *std::move(text);
  }
  return render_usage_error(command, error.what());
}

}  // namespace cli
