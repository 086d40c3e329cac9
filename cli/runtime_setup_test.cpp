/*
 * Tests how the model options turn into endpoints and a runtime. It covers the choice of
 * token_ref, which tokens are recorded per endpoint, and the field-by-field fallbacks of
 * configured_endpoints across plain, routing and default groups. It also checks when
 * build_cli_runtime picks the debug runtime and what the configured one carries. http_endpoint and
 * local_endpoint build expected endpoints in the shape complete_endpoint produces, so each case
 * states only the fields that matter.
 */
#include "cli/runtime_setup.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cli {
namespace {

using models::LocalLlmBackend;
using models::LocalModelConfig;
using models::ModelEndpoint;
using models::ModelProviderKind;

// Short names for the two kinds most cases use.
constexpr auto local = ModelProviderKind::BuiltInLocal;
constexpr auto compatible = ModelProviderKind::OpenAiCompatible;

// Each call passes "secret:own" as the own reference. It is returned whenever the own token is
// present, whatever the plain one is, and nullopt only when both are absent.
TEST(ModelTokenRef, NamesTheOwnTokenElseThePlainOne) {
  EXPECT_EQ(model_token_ref(true, true, "secret:own"), "secret:own");
  EXPECT_EQ(model_token_ref(true, false, "secret:own"), "secret:own");
  EXPECT_EQ(model_token_ref(false, true, "secret:own"), "secret:cli.model_token");
  EXPECT_EQ(model_token_ref(false, false, "secret:own"), std::nullopt);
}

// b is dropped for being local and c for having no token. d is kept because an empty string is
// still a token.
TEST(InsertEndpointToken, SkipsLocalEndpointsAndAbsentTokens) {
  EndpointTokens tokens;
  insert_endpoint_token(tokens, "a", ModelProviderKind::Claude, "ta");
  insert_endpoint_token(tokens, "b", local, "tb");
  insert_endpoint_token(tokens, "c", ModelProviderKind::OpenAi, std::nullopt);
  insert_endpoint_token(tokens, "d", compatible, "");
  EXPECT_EQ(tokens, (EndpointTokens{{"a", "ta"}, {"d", ""}}));
}

// An HTTP endpoint as expected from complete_endpoint: enabled, with no local settings. The token
// reference is omitted unless given, and the kind defaults to OpenAiCompatible.
ModelEndpoint http_endpoint(std::string id, std::string model_id, std::string url,
                            std::optional<std::string> token_ref = std::nullopt,
                            ModelProviderKind kind = compatible) {
  return {.id = std::move(id), .model_id = std::move(model_id), .url = std::move(url),
          .token_ref = std::move(token_ref), .enabled = true, .kind = kind};
}

// A local endpoint as expected from complete_endpoint: no URL or token reference, and queue limits
// of 1 and 0.
ModelEndpoint local_endpoint(std::string id, std::string model_id, std::string path,
                             std::optional<std::uint32_t> context_tokens = std::nullopt,
                             std::optional<LocalLlmBackend> backend = std::nullopt) {
  return {.id = std::move(id),
          .model_id = std::move(model_id),
          .local = LocalModelConfig{.path = std::move(path),
                                    .context_tokens = context_tokens,
                                    .max_concurrent_requests = 1,
                                    .max_waiting_requests = 0,
                                    .backend = backend},
          .enabled = true,
          .kind = local};
}

// Each case gives a configuration and both expected endpoints and the token map. The map's
// expected entries are written in key order, since EndpointTokens is a std::map.
TEST(ConfiguredEndpoints, FallBackFieldByField) {
  struct Case {
    std::string name;
    CliModelConfig config;
    CliEndpoints expected;
  };
  // Traced example, "each group on its own". Routing has no token of its own, so it takes the
  // plain pt with the plain reference. The default has dt, so it gets the default reference. In
  // "local endpoints drop URL and token", the token t is configured but no entry is recorded,
  // because both endpoints are local.
  const std::vector<Case> cases = {
      {"plain url and id serve both endpoints",
       {.model = {.url = "u", .model_id = "m"}},
       {http_endpoint("cli_routing", "m", "u"), http_endpoint("cli_default", "m", "u"), {}}},
      {"the plain token serves both endpoints",
       {.model = {.url = "u", .model_id = "m", .token = "t"}},
       {http_endpoint("cli_routing", "m", "u", "secret:cli.model_token"),
        http_endpoint("cli_default", "m", "u", "secret:cli.model_token"),
        {{"cli_default", "t"}, {"cli_routing", "t"}}}},
      {"an empty default group shares the routing token",
       {.model = {.url = "u", .model_id = "m"}, .routing = {.token = "rt"}},
       {http_endpoint("cli_routing", "m", "u", "secret:cli.routing_model_token"),
        http_endpoint("cli_default", "m", "u", "secret:cli.routing_model_token"),
        {{"cli_default", "rt"}, {"cli_routing", "rt"}}}},
      {"a default group naming a model of its own does not",
       {.model = {.url = "u", .model_id = "m"}, .routing = {.token = "rt"}, .default_ = {.model_id = "d"}},
       {http_endpoint("cli_routing", "m", "u", "secret:cli.routing_model_token"),
        http_endpoint("cli_default", "d", "u"),
        {{"cli_routing", "rt"}}}},
      {"a context size alone is enough to stop the sharing",
       {.model = {.url = "u", .model_id = "m"}, .routing = {.token = "rt"}, .default_ = {.context_tokens = 5}},
       {http_endpoint("cli_routing", "m", "u", "secret:cli.routing_model_token"),
        http_endpoint("cli_default", "m", "u"),
        {{"cli_routing", "rt"}}}},
      {"the plain token wins over the routing token for the default endpoint",
       {.model = {.url = "u", .model_id = "m", .token = "pt"}, .routing = {.token = "rt"}},
       {http_endpoint("cli_routing", "m", "u", "secret:cli.routing_model_token"),
        http_endpoint("cli_default", "m", "u", "secret:cli.model_token"),
        {{"cli_default", "pt"}, {"cli_routing", "rt"}}}},
      {"each group on its own",
       {.model = {.token = "pt"},
        .routing = {.url = "ru", .model_id = "rm", .kind = ModelProviderKind::OpenAi},
        .default_ = {.url = "du", .model_id = "dm", .token = "dt", .kind = ModelProviderKind::Claude}},
       {http_endpoint("cli_routing", "rm", "ru", "secret:cli.model_token", ModelProviderKind::OpenAi),
        http_endpoint("cli_default", "dm", "du", "secret:cli.default_model_token", ModelProviderKind::Claude),
        {{"cli_default", "dt"}, {"cli_routing", "pt"}}}},
      {"local endpoints drop URL and token and keep their file settings",
       {.model = {.url = "u", .model_id = "m", .path = "p", .token = "t", .kind = local, .context_tokens = 512,
                  .backend = LocalLlmBackend::Cpu}},
       {local_endpoint("cli_routing", "m", "p", 512, LocalLlmBackend::Cpu),
        local_endpoint("cli_default", "m", "p", 512, LocalLlmBackend::Cpu),
        {}}},
      {"a routing URL keeps the plain local kind from the routing endpoint",
       {.model = {.model_id = "m", .path = "p", .kind = local}, .routing = {.url = "ru"}},
       {http_endpoint("cli_routing", "m", "ru"), local_endpoint("cli_default", "m", "p"), {}}},
      {"an empty default group shares the routing backend",
       {.model = {.model_id = "m"}, .routing = {.path = "rp", .kind = local, .backend = LocalLlmBackend::Metal}},
       {local_endpoint("cli_routing", "m", "rp", std::nullopt, LocalLlmBackend::Metal),
        local_endpoint("cli_default", "m", "rp", std::nullopt, LocalLlmBackend::Metal),
        {}}},
      {"a default group with a context size does not share the routing backend",
       {.model = {.model_id = "m"},
        .routing = {.path = "rp", .kind = local, .backend = LocalLlmBackend::Metal},
        .default_ = {.context_tokens = 7}},
       {local_endpoint("cli_routing", "m", "rp", std::nullopt, LocalLlmBackend::Metal),
        local_endpoint("cli_default", "m", "rp", 7),
        {}}},
      {"a local routing model beside an HTTP default model",
       {.model = {.model_id = "m", .token = "t"},
        .routing = {.path = "rp", .kind = local},
        .default_ = {.url = "du"}},
       {local_endpoint("cli_routing", "m", "rp"), http_endpoint("cli_default", "m", "du", "secret:cli.model_token"),
        {{"cli_default", "t"}}}},
  };
  // Routing, default and tokens are compared separately so that a failure names the part that
  // differs, alongside the case name.
  for (const Case& c : cases) {
    CliEndpoints endpoints = configured_endpoints(c.config);
    EXPECT_EQ(endpoints.routing, c.expected.routing) << c.name;
    EXPECT_EQ(endpoints.default_, c.expected.default_) << c.name;
    EXPECT_EQ(endpoints.tokens, c.expected.tokens) << c.name;
  }
}

// None of these configurations has a URL or a path. Tokens, backends, debug_http and context sizes
// alone still give the debug runtime.
TEST(BuildCliRuntime, WithoutModelUrlOrFileAnswersFromTheDebugModel) {
  const std::vector<CliModelConfig> debug_configs = {
      {},
      {.model = {.token = "t"}, .local_llm_backend = LocalLlmBackend::Cpu, .debug_http = true},
      {.routing = {.context_tokens = 1, .backend = LocalLlmBackend::Metal}, .default_ = {.token = "d"}},
  };
  for (const CliModelConfig& config : debug_configs) {
    execution::CliRuntime runtime = build_cli_runtime(config);
    EXPECT_EQ(runtime.routing_endpoint_id, "debug_router");
    EXPECT_EQ(runtime.default_endpoint_id, "debug_default");
    // The routing endpoint comes first and the default endpoint second, as build_cli_runtime
    // places them.
    ASSERT_EQ(runtime.endpoints.size(), 2u);
    EXPECT_EQ(runtime.endpoints[0].kind, compatible);
    EXPECT_EQ(runtime.endpoints[0].model_id, "debug-router-model");
    EXPECT_EQ(runtime.endpoints[1].kind, ModelProviderKind::OpenAi);
    EXPECT_EQ(runtime.endpoints[1].model_id, "debug-default-model");
    EXPECT_EQ(runtime.endpoints[1].token_ref, "secret:debug.openai");
    // Only the two debug providers are registered: no HTTP provider and no llama.cpp provider.
    EXPECT_EQ(runtime.providers.size(), 2u);
    EXPECT_NE(runtime.providers.find(compatible), nullptr);
    EXPECT_NE(runtime.providers.find(ModelProviderKind::OpenAi), nullptr);
  }
}

// A routing path leaves debug mode, so the endpoints must equal what configured_endpoints gives
// for the same configuration.
TEST(BuildCliRuntime, CarriesTheToolsPluginsAndConfiguredEndpoints) {
  const CliModelConfig config{.model = {.url = "u", .model_id = "m"}, .routing = {.path = "p", .kind = local}};
  execution::CliRuntime runtime = build_cli_runtime(config);
  const CliEndpoints expected = configured_endpoints(config);
  EXPECT_EQ(runtime.endpoints, (std::vector<ModelEndpoint>{expected.routing, expected.default_}));
  EXPECT_EQ(runtime.routing_endpoint_id, "cli_routing");
  EXPECT_EQ(runtime.default_endpoint_id, "cli_default");
  EXPECT_EQ(runtime.endpoints[0].kind, local);

  // The ids are collected in the order the tool table iterates, so the expected list also fixes
  // that order.
  std::vector<std::string> tool_ids;
  for (const auto& [id, tool] : runtime.tools) tool_ids.push_back(id);
  EXPECT_EQ(tool_ids, (std::vector<std::string>{"tovik.event.emit.v1", "tovik.http.request.v1", "tovik.model.chat.v1"}));
  std::vector<std::string> plugin_ids;
  for (const auto& [id, plugin] : runtime.plugins) plugin_ids.push_back(id);
  EXPECT_EQ(plugin_ids, (std::vector<std::string>{"quorvel_audit", "quorvel_systems"}));
  // quorvel_systems is expected to carry a pipeline.
  ASSERT_NE(runtime.plugins.find("quorvel_systems"), nullptr);
  EXPECT_TRUE(runtime.plugins.find("quorvel_systems")->pipeline.has_value());
}

}  // namespace
}  // namespace cli
