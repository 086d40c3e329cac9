#pragma once

#include <string>

#include "execution/execution_error.hpp"
#include "plugins/registry.hpp"

namespace execution {

// The report of a failed run: "status=failed", "error=" with the error's text, "events:", then
// one "- {kind}" line per journal event with its plugin, action, model, tool and message when
// present. Values are escaped for the terminal, a line break among them, so each event keeps
// one line.
std::string render_failed_run(const plugins::Registry& registry, const ExecutionError& error);

}  // namespace execution
