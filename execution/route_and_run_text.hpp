#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "execution/cli_runtime.hpp"

namespace execution {

// The output text, or the one message that explains the failure (a model failure, or the
// failed-run report of the journal).
using RunTextResult = std::expected<std::string, std::string>;

// Answers a user's text: the routing model picks a plugin action (unless the caller names one)
// and the built-in audit executor runs it under a fresh registry's journal; when the reply names
// no registered action, the default model answers the text directly. The runtime and the text
// are borrowed until the operation completes.
asio::awaitable<RunTextResult> route_and_run_text(const CliRuntime& runtime,
                                                  std::optional<std::string> action_id,
                                                  std::string_view text);

}  // namespace execution
