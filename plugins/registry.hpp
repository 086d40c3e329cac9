#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "models/model_endpoint.hpp"
#include "plugins/model_selection.hpp"
#include "plugins/plugin_registry.hpp"
#include "plugins/run_journal.hpp"
#include "plugins/tool_registry.hpp"

namespace plugins {

// Maps keyed by owned ids, iterated in byte order, looked up by any text view.
template <class Value>
using IdMap = std::map<std::string, Value, std::less<>>;

// Everything one routed call consults and writes. Built fresh for the call and released with
// it; a default-constructed Registry is the empty one: no entries, no events, no selection.
struct Registry {
  IdMap<RunRecord> runs;
  IdMap<TaskRecord> tasks;
  std::vector<RunEvent> events;  // append-only, in the order of the calls
  IdMap<models::ModelEndpoint> model_endpoints;
  std::optional<ModelSelection> model_selection;
  // plugin id -> model slot id -> endpoint id. Nothing fills it, so every slot resolves
  // through its fallback; the map is kept for hosts that bind slots explicitly.
  IdMap<IdMap<std::string>> slot_bindings;
  ToolRegistry tools;
  PluginRegistry plugins;
};

}  // namespace plugins
