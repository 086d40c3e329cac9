#include "execution/failed_run.hpp"

#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace execution {

namespace {

void append_field(std::string& line, std::string_view label, const std::optional<std::string>& value) {
  if (value) line += fmt::format(" {}={}", label, *value);
}

}  // namespace

std::string render_failed_run(const plugins::Registry& registry, const ExecutionError& error) {
  std::string report = fmt::format("status=failed\nerror={}\nevents:", error);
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
