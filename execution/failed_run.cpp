#include "execution/failed_run.hpp"

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "support/text/terminal_text.hpp"

namespace execution {

namespace {

// Values quote others' words (a model's reply, a server's error, an action id from the command
// line): escaped, so that none can act on the terminal or break its line into a forged one.
std::string shown(std::string_view value) { return support::text::escape_for_terminal(value); }

void append_field(std::string& line, std::string_view label, const std::optional<std::string>& value) {
  if (value) line += fmt::format(" {}={}", label, shown(*value));
}

}  // namespace

std::string render_failed_run(const plugins::Registry& registry, const ExecutionError& error) {
  std::string report = fmt::format("status=failed\nerror={}\nevents:", shown(to_string(error)));
  for (const plugins::RunEvent& event : registry.events) {
    report += fmt::format("\n- {}", event.kind);
    append_field(report, "plugin", event.plugin_id);
    append_field(report, "action", event.action_id);
    append_field(report, "model", event.model);
    append_field(report, "tool", event.tool);
    append_field(report, "message", event.message);
  }
  return report;
}

}  // namespace execution
