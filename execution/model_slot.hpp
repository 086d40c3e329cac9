#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "execution/execution_error.hpp"
#include "plugins/registry.hpp"

namespace execution {

// A plugin's model slot as an action asks for it (the manifest's slot without `required`).
struct ModelSlotRef {
  std::string id;
  std::string fallback;  // an endpoint id, or "tovik.routing" / "tovik.default"

  bool operator==(const ModelSlotRef&) const = default;
};

// The endpoint id to call for a plugin's slot: an explicit binding first, else the fallback,
// where "tovik.routing" and "tovik.default" go through the run's (or else the registry's) model
// selection. Whether the endpoint exists is left to the model call.
std::expected<std::string, ExecutionError> resolve_model_slot(const plugins::Registry& registry,
                                                              std::string_view run_id,
                                                              std::string_view plugin_id,
                                                              const ModelSlotRef& slot);

}  // namespace execution
