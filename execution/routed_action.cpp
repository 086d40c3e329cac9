/*
 * Checks a route request against the plugin registry and copies what the run needs from the action
 * it finds: its texts, schemas and required tools. When the action names a model slot, it also
 * copies that slot's id and fallback from the owning plugin. Whitespace-only text, an unknown
 * action or an undeclared slot end it with a RouteError.
 */
#include "execution/routed_action.hpp"

#include <algorithm>

#include "support/text/white_space.hpp"

namespace execution {

std::expected<RoutedAction, RouteError> resolve_routed_action(const RouteRequest& route,
                                                              std::string_view text,
                                                              const plugins::PluginRegistry& plugins) {
  // Only the trimmed text's emptiness is checked, so text made of spaces and newlines fails as
  // EmptyInput.
  if (support::text::trim_white_space(text).empty()) return std::unexpected(EmptyInput{});

  const auto found = plugins.find_action(route.action_id);
  if (!found) return std::unexpected(ActionNotFound{route.action_id});
  const plugins::PluginRecord& plugin = found->plugin;
  const plugins::ActionSpec& action = found->action;

  std::optional<ModelSlotRef> model_slot;
  if (action.model_slot) {
    const auto& slots = plugin.model_slots;
    // The slot is looked up by id among the plugin's declared slots, and the first one with that
    // id is taken.
    const auto slot = std::ranges::find(slots, *action.model_slot, &plugins::ModelSlotSpec::id);
    if (slot == slots.end()) {
      return std::unexpected(ModelSlotNotFound{
          .plugin_id = plugin.plugin.id, .action_id = action.id, .slot_id = *action.model_slot});
    }
    model_slot = ModelSlotRef{.id = slot->id, .fallback = slot->fallback};
  }

  return RoutedAction{
      .action_id = action.id,
      .title = action.title,
      .description = action.description,
      .input_schema = action.input_schema,
      .output_schema = action.output_schema,
      .required_tools = action.required_tools,
      .model_slot_id = action.model_slot,
      .reason = route.reason,
      .model_slot = std::move(model_slot),
      .target = PluginAction{.plugin_id = plugin.plugin.id, .action_id = action.id},
  };
}

}  // namespace execution
