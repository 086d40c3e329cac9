/*
 * A single table of 24 pairs, each a field name and a member pointer, drives declaring,
 * recognizing and reading the model options. The option name ("--model-url") and the value name
 * ("MODEL_URL") are derived from the field text, and std::visit on the member-pointer variant
 * picks text, u32 or flag handling. read_model_flags merges the values given at program level with
 * those given after the command name, the latter winning.
 */
#include "cli/model_options.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <variant>

#include <CLI/CLI.hpp>

#include "cli/option_values.hpp"

namespace cli {
namespace {

// Merges the lambdas into one visitor, so std::visit can dispatch on the alternative the variant
// holds.
template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

using TextField = std::optional<std::string> CliModelFlags::*;
using NumberField = std::optional<std::uint32_t> CliModelFlags::*;
using FlagField = bool CliModelFlags::*;

// One model option: its field, from which the option name and the value name follow.
struct ModelOption {
  std::string_view field;
  std::variant<TextField, NumberField, FlagField> target;
};

// The field text must match the member's spelling, since the option name and the value name are
// derived from it. The table order also sets the order in which options are declared and read.
constexpr std::array<ModelOption, 24> MODEL_OPTIONS{{
    {"model_url", &CliModelFlags::model_url},
    {"model_id", &CliModelFlags::model_id},
    {"model_kind", &CliModelFlags::model_kind},
    {"model_path", &CliModelFlags::model_path},
    {"model_context_tokens", &CliModelFlags::model_context_tokens},
    {"model_backend", &CliModelFlags::model_backend},
    {"model_token", &CliModelFlags::model_token},
    {"local_llm_backend", &CliModelFlags::local_llm_backend},
    {"debug_http", &CliModelFlags::debug_http},
    {"debug_model", &CliModelFlags::debug_model},
    {"routing_model_url", &CliModelFlags::routing_model_url},
    {"routing_model_id", &CliModelFlags::routing_model_id},
    {"routing_model_kind", &CliModelFlags::routing_model_kind},
    {"routing_model_path", &CliModelFlags::routing_model_path},
    {"routing_context_tokens", &CliModelFlags::routing_context_tokens},
    {"routing_model_backend", &CliModelFlags::routing_model_backend},
    {"routing_model_token", &CliModelFlags::routing_model_token},
    {"default_model_url", &CliModelFlags::default_model_url},
    {"default_model_id", &CliModelFlags::default_model_id},
    {"default_model_kind", &CliModelFlags::default_model_kind},
    {"default_model_path", &CliModelFlags::default_model_path},
    {"default_context_tokens", &CliModelFlags::default_context_tokens},
    {"default_model_backend", &CliModelFlags::default_model_backend},
    {"default_model_token", &CliModelFlags::default_model_token},
}};

// model_url -> --model-url
std::string option_name(std::string_view field) {
  std::string name = "--";
  // Only underscores change: "routing_context_tokens" becomes "--routing-context-tokens".
  for (char c : field) name += c == '_' ? '-' : c;
  return name;
}

// model_url -> MODEL_URL
std::string value_name(std::string_view field) {
  std::string name;
  // The cast to unsigned char keeps std::toupper defined for bytes above 127.
  for (char c : field) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// "--model-url" names model_url.
bool names_field(std::string_view name, std::string_view field) {
  // The length check makes "--model-url=x" fail, and the comparison then needs equal lengths. An
  // underscore in the name is compared with '-', so "--model_url" fails too.
  if (!name.starts_with("--") || name.size() != field.size() + 2) return false;
  return std::ranges::equal(name.substr(2), field, [](char n, char f) { return n == (f == '_' ? '-' : f); });
}

const ModelOption* find_model_option(std::string_view name) {
  // A linear search that returns nullptr for an unknown name.
  auto found = std::ranges::find_if(MODEL_OPTIONS, [name](const ModelOption& option) { return names_field(name, option.field); });
  return found == MODEL_OPTIONS.end() ? nullptr : &*found;
}

}  // namespace

bool is_model_option(std::string_view name) { return find_model_option(name) != nullptr; }

bool model_option_takes_value(std::string_view name) {
  const ModelOption* option = find_model_option(name);
  // Only the two debug switches are flag fields, so they alone take no value.
  return option != nullptr && !std::holds_alternative<FlagField>(option->target);
}

void declare_model_options(CLI::App& command) {
  for (const ModelOption& option : MODEL_OPTIONS) {
    std::string name = option_name(option.field);
    std::visit(Overloaded{
                   [&](TextField) { add_text_option(command, name, value_name(option.field)); },
                   [&](NumberField) { add_u32_option(command, name, value_name(option.field)); },
                   [&](FlagField) { add_flag_option(command, name); },
               },
               option.target);
  }
}

CliModelFlags read_model_flags(const CLI::App& program, const CLI::App* command) {
  CliModelFlags flags;
  // The presence of "--model-url" stands for the whole set. Without it, only the command's values
  // are read, by recursing with no command, and that recursion yields empty flags if the command
  // lacks the options as well.
  if (program.get_option_no_throw(option_name(MODEL_OPTIONS.front().field)) == nullptr) {
    return command ? read_model_flags(*command, nullptr) : flags;
  }
  for (const ModelOption& option : MODEL_OPTIONS) {
    std::string name = option_name(option.field);
    std::visit(Overloaded{
                   [&](TextField field) {
                     // The command's value wins when present; otherwise the program-level value is
                     // used, and it may itself be absent.
                     auto after = command ? read_text_option(*command, option.field, name) : std::nullopt;
                     flags.*field = after ? after : read_text_option(program, option.field, name);
                   },
                   [&](NumberField field) {
                     auto after = command ? read_u32_option(*command, option.field, name) : std::nullopt;
                     flags.*field = after ? after : read_u32_option(program, option.field, name);
                   },
                   [&](FlagField field) {
                     // A switch is on if given on either side, and there is no way to turn it off.
                     flags.*field = (command && read_flag_option(*command, option.field, name)) ||
                                    read_flag_option(program, option.field, name);
                   },
               },
               option.target);
  }
  return flags;
}

}  // namespace cli
