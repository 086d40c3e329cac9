// The router's reading of a routing model's reply, against the built-in plugins: whatever the
// reply, the answer is no action or a registered one, and a reply that begins with a registered
// id and a space names that action whatever follows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "execution/router.hpp"
#include "plugins/builtin_plugins.hpp"
#include "plugins/builtin_tools.hpp"
#include "support/testing/fuzz_expect.hpp"

namespace {

using support::testing::fuzz_expect;

const plugins::PluginRegistry& builtin_plugins() {
  static const plugins::PluginRegistry registry = [] {
    plugins::ToolRegistry tools;
    plugins::register_builtin_tools(tools);
    plugins::PluginRegistry plugins;
    plugins::register_builtin_plugins(plugins, tools);
    return plugins;
  }();
  return registry;
}

std::vector<std::string> registered_action_ids() {
  std::vector<std::string> ids;
  for (const auto& [plugin_id, plugin] : builtin_plugins()) {
    for (const plugins::ActionSpec& action : plugin.actions) ids.push_back(action.id);
  }
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string> action_ids = registered_action_ids();
  const std::string_view reply(reinterpret_cast<const char*>(data), size);

  const std::optional<std::string> chosen = execution::parse_router_reply(reply, builtin_plugins());
  fuzz_expect(!chosen || std::ranges::find(action_ids, *chosen) != action_ids.end(),
              "the chosen action is a registered one");

  for (const std::string& id : action_ids) {
    const std::optional<std::string> named = execution::parse_router_reply(id + " " + std::string(reply), builtin_plugins());
    fuzz_expect(named == id, "a reply that begins with an action id and a space names that action");
  }
  return 0;
}
