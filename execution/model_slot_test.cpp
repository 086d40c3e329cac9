/*
 * Checks the lookup order of resolve_model_slot. A binding of the same plugin and slot comes
 * first, then the fallback. Reserved fallbacks are resolved from the selection captured when the
 * run started, else from the registry's current one; other fallbacks are returned unchanged.
 */
#include "execution/model_slot.hpp"

#include <gtest/gtest.h>

namespace execution {
namespace {

using plugins::ModelSelection;
using Resolved = std::expected<std::string, ExecutionError>;

TEST(ResolveModelSlot, BindingThenFallbackThroughTheRunsSelection) {
  struct Case {
    std::string name;
    std::optional<ModelSelection> selection_at_run_start;  // absent: the run is not recorded
    std::optional<ModelSelection> selection_now;
    std::optional<std::string> binding;  // of plugin "p", slot "s"
    std::string fallback;
    Resolved expected;
  };
  const ModelSelection old_pair{"old-router", "old-default"};
  const ModelSelection new_pair{"new-router", "new-default"};
  // In "run copy for routing", the run is recorded under old_pair and the registry then switches
  // to new_pair, yet "tovik.routing" still yields "old-router".
  const Case cases[] = {
      {"binding wins", new_pair, new_pair, "bound", "tovik.routing", "bound"},
      {"empty binding wins", new_pair, new_pair, "", "tovik.default", ""},
      {"run copy for routing", old_pair, new_pair, {}, "tovik.routing", "old-router"},
      {"run copy for default", old_pair, new_pair, {}, "tovik.default", "old-default"},
      {"no run: registry selection", {}, new_pair, {}, "tovik.default", "new-default"},
      {"neither selection", {}, {}, {}, "tovik.routing", std::unexpected(ModelSelectionNotConfigured{})},
      {"unknown reserved name", {}, new_pair, {}, "tovik.fast", std::unexpected(UnknownModelFallback{"tovik.fast"})},
      {"bare reserved prefix", {}, new_pair, {}, "tovik.", std::unexpected(UnknownModelFallback{"tovik."})},
      {"plain endpoint id", {}, {}, {}, "my-endpoint", "my-endpoint"},
      {"empty fallback", {}, {}, {}, "", ""},
  };
  for (const Case& c : cases) {
    plugins::Registry registry;
    // The run is recorded while the earlier selection is set, so the run keeps that one. The
    // registry's selection is replaced only afterwards.
    if (c.selection_at_run_start) {
      registry.model_selection = c.selection_at_run_start;
      registry.record_run_started("run");
    }
    registry.model_selection = c.selection_now;
    if (c.binding) registry.slot_bindings["p"]["s"] = *c.binding;

    EXPECT_EQ(resolve_model_slot(registry, "run", "p", ModelSlotRef{"s", c.fallback}), c.expected) << c.name;
  }
}

// A run recorded while no selection was set keeps none, so the selection the registry gets later
// is used.
TEST(ResolveModelSlot, RunRecordedWithoutSelectionUsesTheRegistrys) {
  plugins::Registry registry;
  registry.record_run_started("run");
  registry.model_selection = ModelSelection{"router", "default"};
  EXPECT_EQ(resolve_model_slot(registry, "run", "p", ModelSlotRef{"s", "tovik.routing"}), "router");
}

// Bindings are keyed by plugin id first, so plugin "other"'s binding of slot "s" is ignored when
// plugin "p" asks.
TEST(ResolveModelSlot, BindingOfAnotherPluginDoesNotApply) {
  plugins::Registry registry;
  registry.slot_bindings["other"]["s"] = "bound";
  EXPECT_EQ(resolve_model_slot(registry, "run", "p", ModelSlotRef{"s", "fallback-endpoint"}), "fallback-endpoint");
}

}  // namespace
}  // namespace execution
