/*
 * Builds the help text and the usage line that HelpFormatter hands to CLI11. make_help renders the
 * usage line from the command path, an [OPTIONS] marker, the positional arguments and a command
 * slot. It then groups subcommands, positional arguments and options into sections whose labels
 * are padded to one width per section. The program itself fills the caller's template with these
 * pieces, while a subcommand gets its description, a "Usage:" line and the sections. render_usage
 * and option_display also serve the parse-failure messages.
 */
#include "support/cli_help/help_formatter.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

namespace cli {
namespace {

// One line of a section: the label left of the aligned column and the text after it; an empty
// description prints the label alone.
struct Entry {
  std::string label;
  std::string description;
};

struct Section {
  std::string_view heading;
  std::vector<Entry> entries;
};

// An option that can take no value gets no "<TYPE>" after its names.
bool is_flag(const CLI::Option& option) { return option.get_items_expected_max() == 0; }

// "-t, --text <TEXT>", "      --model-url <MODEL_URL>", "<PATH>": long-only options are indented
// past the short-name column when the command has short names at all.
std::string option_label(const CLI::Option& option, bool indent_long_only) {
  // Positionals show only their type name, in angle brackets when required and square brackets
  // when optional, e.g. "<PATH>" or "[PATH]".
  if (option.get_positional()) {
    std::string value = option.get_type_name();
    return option.get_required() ? fmt::format("<{}>", value) : fmt::format("[{}]", value);
  }
  std::vector<std::string> names;
  for (const std::string& name : option.get_snames()) names.push_back("-" + name);
  for (const std::string& name : option.get_lnames()) names.push_back("--" + name);
  std::string label = fmt::format("{}", fmt::join(names, ", "));
  // Four spaces is the width of "-t, ", so a long-only name lines up with the long names of
  // options that also have a short one.
  if (option.get_snames().empty() && indent_long_only) label.insert(0, "    ");
  if (!is_flag(option)) label += fmt::format(" <{}>", option.get_type_name());
  return label;
}

// Declared options in declaration order, with the help and version options last.
std::vector<const CLI::Option*> options_in_display_order(const CLI::App& app) {
  std::vector<const CLI::Option*> options;
  for (const CLI::Option* option : app.get_options()) {
    // Help and version are skipped here and appended below, so they come last wherever they were
    // declared; an absent one is a null pointer and is left out.
    if (option != app.get_help_ptr() && option != app.get_version_ptr()) options.push_back(option);
  }
  for (const CLI::Option* option : {app.get_help_ptr(), app.get_version_ptr()}) {
    if (option != nullptr) options.push_back(option);
  }
  return options;
}

std::vector<Section> help_sections(const CLI::App& app) {
  Section commands{"Commands", {}};
  Section arguments{"Arguments", {}};
  Section options{"Options", {}};
  // A filter that accepts everything yields every declared subcommand, not only the one matched on
  // the command line.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    commands.entries.push_back({sub->get_name(), sub->get_description()});
  }
  std::vector<const CLI::Option*> declared = options_in_display_order(app);
  // Decided once for the whole command so every long-only option is indented alike; positionals
  // are ignored since they have no short names.
  bool has_short_names = std::ranges::any_of(
      declared, [](const CLI::Option* option) { return !option->get_positional() && !option->get_snames().empty(); });
  for (const CLI::Option* option : declared) {
    Section& section = option->get_positional() ? arguments : options;
    section.entries.push_back({option_label(*option, has_short_names), option->get_description()});
  }
  // Always these three sections in this order; empty ones are dropped when rendering.
  return {std::move(commands), std::move(arguments), std::move(options)};
}

// Every section under its heading, descriptions aligned two columns after the section's widest label.
std::string render_all_args(const CLI::App& app) {
  std::vector<std::string> blocks;
  for (const Section& section : help_sections(app)) {
    if (section.entries.empty()) continue;
    // Labels of 17 and 7 characters are both padded to 17, then two spaces, so descriptions start
    // 21 characters into the line after the two-space indent. Empty sections were skipped above,
    // so max always has an entry.
    std::size_t width =
        std::ranges::max(section.entries, {}, [](const Entry& entry) { return entry.label.size(); }).label.size();
    std::string block = fmt::format("{}:", section.heading);
    for (const Entry& entry : section.entries) {
      if (entry.description.empty()) {
        // No padding without a description, so the line has no trailing spaces.
        block += fmt::format("\n  {}", entry.label);
      } else {
        block += fmt::format("\n  {:<{}}  {}", entry.label, width, entry.description);
      }
    }
    blocks.push_back(std::move(block));
  }
  // Sections are separated by one blank line.
  return fmt::format("{}", fmt::join(blocks, "\n\n"));
}

// Replaces each known {placeholder}; anything else in braces stays as written.
std::string fill_template(std::string_view layout,
                          const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string text;
  while (!layout.empty()) {
    std::size_t open = layout.find('{');
    // With no '{' left, close stays npos too; either that or a '{' without a later '}' ends the
    // scan, and the rest is appended unchanged below.
    std::size_t close = open == std::string_view::npos ? open : layout.find('}', open);
    if (close == std::string_view::npos) break;
    // Everything between the first '{' and the next '}': "{a{b}" gives the key "a{b", which is
    // unknown and so kept as written.
    std::string_view key = layout.substr(open + 1, close - open - 1);
    auto value = std::ranges::find(values, key, &std::pair<std::string_view, std::string>::first);
    text += layout.substr(0, open);
    text += value != values.end() ? std::string_view(value->second) : layout.substr(open, close - open + 1);
    // Scanning resumes after the closing brace, so inserted values are never searched for
    // placeholders.
    layout.remove_prefix(close + 1);
  }
  text += layout;
  return text;
}

}  // namespace

std::string option_display(const CLI::Option& option) {
  // Unlike the help label, only one name is shown: the first long name if any, else the first
  // short one, e.g. "--model-url <MODEL_URL>".
  if (option.get_positional()) return option_label(option, false);
  std::string name =
      option.get_lnames().empty() ? "-" + option.get_snames().front() : "--" + option.get_lnames().front();
  return is_flag(option) ? name : fmt::format("{} <{}>", name, option.get_type_name());
}

std::string command_path(const CLI::App& app) {
  const CLI::App* parent = app.get_parent();
  // Recurses up to the program, joining the names with single spaces.
  return parent == nullptr ? app.get_name() : fmt::format("{} {}", command_path(*parent), app.get_name());
}

std::string render_usage(const CLI::App& app) {
  std::string usage = command_path(app);
  std::vector<const CLI::Option*> declared = app.get_options();
  // One [OPTIONS] marker stands for all non-positional options, help included; positionals follow
  // in declaration order.
  if (std::ranges::any_of(declared, [](const CLI::Option* option) { return !option->get_positional(); })) {
    usage += " [OPTIONS]";
  }
  for (const CLI::Option* option : declared) {
    if (option->get_positional()) usage += " " + option_label(*option, false);
  }
  if (!app.get_subcommands([](const CLI::App*) { return true; }).empty()) {
    // "<COMMAND>" when at least one subcommand is required, "[COMMAND]" otherwise.
    usage += app.get_require_subcommand_min() > 0 ? " <COMMAND>" : " [COMMAND]";
  }
  return usage;
}

// The command path and mode passed in are unused; every piece is derived from the app itself.
std::string HelpFormatter::make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const {
  std::string about = app->get_description();
  std::string usage = render_usage(*app);
  std::string all_args = render_all_args(*app);
  if (app->get_parent() == nullptr) {
    return fill_template(top_level_template_, {{"name", app->get_name()},
                                               {"version", app->version()},
                                               {"about", about},
                                               {"usage", usage},
                                               {"all-args", all_args}});
  }
  // A subcommand without a description starts directly with its "Usage:" line.
  std::string head = about.empty() ? std::string() : about + "\n\n";
  return fmt::format("{}Usage: {}\n\n{}\n", head, usage, all_args);
}

}  // namespace cli
