/*
 * Builds the plain-text listings of tools, model endpoints and plugins. Each function starts a
 * vector with a header line and appends one "- id key=value" line per entry; plugins also get
 * indented detail lines. The lines are then joined with line feeds, so nothing trails the last
 * line. Tools and plugins appear in whatever order their registry iterates, which the tests show
 * to be id order, and endpoints keep the order of the span.
 */
#include "cli/listings.hpp"

#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace cli {
namespace {

// The one plugin whose actions are carried out by the audit action, and the categories it knows.
constexpr std::string_view AUDIT_PLUGIN_ID = "quorvel_audit";
// Printed as one fixed text, not derived from the plugin's schemas or actions.
constexpr std::string_view AUDIT_CATEGORIES = "audience, brand, offer, content";

}  // namespace

std::string render_tools_listing(const plugins::ToolRegistry& tools) {
  std::vector<std::string> lines{"tools:"};
  for (const auto& [id, tool] : tools) {
    // Permissions are joined with commas and no spaces, so a tool without permissions ends in a
    // bare "permissions=".
    lines.push_back(fmt::format("- {} available={} permissions={}", id, tool.available,
                                fmt::join(tool.permissions, ",")));
  }
  // The separator goes only between lines, so an empty registry gives just "tools:".
  return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string render_models_listing(std::span<const models::ModelEndpoint> endpoints) {
  std::vector<std::string> lines{"models:"};
  for (const models::ModelEndpoint& endpoint : endpoints) {
    // Only id, kind, model_id and enabled are printed; the endpoint's url, token_ref and local
    // settings never reach the text. An empty model_id leaves a bare "model_id=".
    lines.push_back(fmt::format("- {} kind={} model_id={} enabled={}", endpoint.id, endpoint.kind,
                                endpoint.model_id, endpoint.enabled));
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string render_plugins_listing(const plugins::PluginRegistry& plugins) {
  std::vector<std::string> lines{"plugins:"};
  for (const auto& [id, record] : plugins) {
    lines.push_back(
        fmt::format("- {} name={} description={}", id, record.plugin.name, record.plugin.description));
    // An exact id match, so a copy of the audit plugin under another id gets no categories line.
    if (id == AUDIT_PLUGIN_ID) lines.push_back(fmt::format("  categories={}", AUDIT_CATEGORIES));
    // Each schema line appears only when that optional holds a value, public before secret.
    if (record.config.public_schema) lines.push_back(fmt::format("  public_config={}", *record.config.public_schema));
    if (record.config.secret_schema) lines.push_back(fmt::format("  secret_config={}", *record.config.secret_schema));
    for (const plugins::ActionSpec& action : record.actions) {
      lines.push_back(fmt::format("  action={} description={} input={} output={}", action.id, action.description,
                                  action.input_schema, action.output_schema));
    }
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace cli
