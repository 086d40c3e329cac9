// Help texts in a clap-like layout: a usage line, then the commands, the positional arguments
// and the options, each with its value name and its description aligned in one column.
#pragma once

#include <functional>  // CLI/FormatterFwd.hpp uses std::function without including it
#include <string>
#include <string_view>

#include <CLI/FormatterFwd.hpp>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace cli {

class HelpFormatter final : public CLI::FormatterBase {
 public:
  // `top_level_template` lays out the help of the program itself; its placeholders are {name},
  // {version}, {about}, {usage} and {all-args}. Commands keep the default layout.
  explicit HelpFormatter(std::string top_level_template) : top_level_template_(std::move(top_level_template)) {}

  std::string make_help(const CLI::App* app, std::string command_path, CLI::AppFormatMode mode) const override;

 private:
  std::string top_level_template_;
};

// The usage line of `app` without its "Usage: " heading, such as "tovik run-audio [OPTIONS] <PATH>".
std::string render_usage(const CLI::App& app);

// How messages name an option: "--model-url <MODEL_URL>", "--debug", "<PATH>".
std::string option_display(const CLI::Option& option);

// "tovik" for the program, "tovik run-text" for one of its commands.
std::string command_path(const CLI::App& app);

}  // namespace cli
