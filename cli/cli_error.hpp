// The one error type of the command line: what went wrong, and whether the request itself was
// at fault or the command failed while running. Both end the process the same way.
#pragma once

#include <string>
#include <utility>

#include <fmt/format.h>

namespace cli {

struct CliError {
  enum class Kind {
    Usage,   // the request itself: unknown command, parser error, configuration, missing text
    Failed,  // the command's own work: audio, transcription, routing and execution
  };

  Kind kind;
  std::string message;

  static CliError usage(std::string message) { return {Kind::Usage, std::move(message)}; }
  static CliError failed(std::string message) { return {Kind::Failed, std::move(message)}; }

  friend bool operator==(const CliError&, const CliError&) = default;
};

}  // namespace cli

// Shows the message alone: the kind never reaches the user.
template <>
struct fmt::formatter<cli::CliError> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const cli::CliError& error, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message, ctx);
  }
};
