// How a failed parse reads to the user: "error: " and what was wrong, the usage line of the
// command it happened in, and a hint. The one exception is the help shown when nothing was
// given at all, which is the bare help text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/Error.hpp>

namespace CLI {
class App;
}

namespace cli {

// Thrown by an option's own value check with the whole message already worded, so that the
// parser passes it on instead of wrapping it in its generic validation text.
class InvalidValueError : public CLI::ParseError {
 public:
  explicit InvalidValueError(std::string message)
      : CLI::ParseError("InvalidValueError", std::move(message), CLI::ExitCodes::ValidationError) {}
};

// `root` is the definition that `args` (without the program name) were matched against.
std::string render_parse_failure(const CLI::App& root, const std::vector<std::string>& args,
                                 const CLI::ParseError& error);

// "error: {message}", the usage line of `app` and the hint, ending with a line break.
std::string render_usage_error(const CLI::App& app, std::string_view message);

}  // namespace cli
