/*
 * Turns a plugin's model slot into the endpoint id to call. A binding for that plugin and slot in
 * the registry wins; otherwise the slot's fallback is used. The two reserved names are looked up
 * in a model selection, taken from the run's record when it holds one and from the registry
 * otherwise. Any other reserved name is rejected.
 */
#include "execution/model_slot.hpp"

namespace execution {

namespace {

constexpr std::string_view routing_fallback = "tovik.routing";
constexpr std::string_view default_fallback = "tovik.default";
constexpr std::string_view reserved_prefix = "tovik.";

// The run's own copy wins, so that a run keeps the models it started with.
const plugins::ModelSelection* selection_for_run(const plugins::Registry& registry,
                                                 std::string_view run_id) {
  // A run that was recorded without a selection falls through to the registry's current selection.
  if (const auto run = registry.runs.find(run_id);
      run != registry.runs.end() && run->second.model_selection) {
    return &*run->second.model_selection;
  }
  return registry.model_selection ? &*registry.model_selection : nullptr;
}

}  // namespace

std::expected<std::string, ExecutionError> resolve_model_slot(const plugins::Registry& registry,
                                                              std::string_view run_id,
                                                              std::string_view plugin_id,
                                                              const ModelSlotRef& slot) {
  // A binding applies even when it is the empty string.
  if (const auto bound = registry.find_model_binding(plugin_id, slot.id)) return std::string(*bound);

  if (slot.fallback == routing_fallback || slot.fallback == default_fallback) {
    const plugins::ModelSelection* selection = selection_for_run(registry, run_id);
    if (selection == nullptr) return std::unexpected(ModelSelectionNotConfigured{});
    return slot.fallback == routing_fallback ? selection->routing_model : selection->default_model;
  }
  // This check comes after the two known names, so only unknown reserved names fail here; "tovik."
  // alone fails too. Other text, such as "my-endpoint" or an empty fallback, is returned as is.
  if (slot.fallback.starts_with(reserved_prefix)) {
    return std::unexpected(UnknownModelFallback{slot.fallback});
  }
  return slot.fallback;
}

}  // namespace execution
