// The runtime one command works with: the built-in tools, the routing and default endpoints
// formed from the model configuration, the providers that serve them and the built-in plugins.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/model_config.hpp"
#include "execution/cli_runtime.hpp"
#include "plugins/model_endpoint.hpp"

namespace cli {

// Endpoint id -> API token. Each HTTP provider takes its own copy.
using EndpointTokens = std::map<std::string, std::string, std::less<>>;

inline constexpr std::string_view CLI_ROUTING_ENDPOINT_ID = "cli_routing";
inline constexpr std::string_view CLI_DEFAULT_ENDPOINT_ID = "cli_default";

// The two endpoints of a runtime, routing first, and the tokens that go with them.
struct CliEndpoints {
  models::ModelEndpoint routing{};
  models::ModelEndpoint default_{};
  EndpointTokens tokens{};
};

// With no model URL and no model file anywhere, every call is answered by the debug model.
bool uses_debug_runtime(const CliModelConfig& config);

// "debug_router" and "debug_default"; their URLs are only stored, never contacted.
CliEndpoints debug_endpoints();

// "cli_routing" and "cli_default", each group falling back on the plain options (and the
// default endpoint on the routing ones) field by field. Expects a configuration that passed the
// completeness checks; anything missing is left empty rather than refused.
CliEndpoints configured_endpoints(const CliModelConfig& config);

// What an endpoint's `token_ref` names: its own token, else the plain token, else nothing.
std::optional<std::string> model_token_ref(bool own_token_present, bool plain_token_present,
                                           std::string_view own_reference);

// Records the token unless there is none or the endpoint is local (local models take no token).
void insert_endpoint_token(EndpointTokens& tokens, std::string_view endpoint_id, models::ModelProviderKind kind,
                           const std::optional<std::string>& token);

// The token of each option group that has one (plain, routing, default), whether an endpoint
// uses it or not: what the program prints hides the longer ones (models::SecretTokens).
std::vector<std::string> configured_tokens(const CliModelConfig& config);

execution::CliRuntime build_cli_runtime(const CliModelConfig& config);

}  // namespace cli
