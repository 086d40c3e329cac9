/*
 * Builds the runtime one command runs with, from a CliModelConfig that has three option groups:
 * plain, routing and default. If no group names a URL or a model file, two debug endpoints are
 * answered by debug providers. Otherwise the routing and default endpoints are resolved field by
 * field, their tokens are collected by endpoint id, and HTTP providers for three kinds plus a
 * llama.cpp provider are registered. Tools are registered first and plugins last, because the
 * plugins are registered against the tool table. The SecretTokens used for hiding are built from
 * every configured token, in debug mode too.
 */
#include "cli/runtime_setup.hpp"

#include <memory>
#include <utility>

#include "model-llama-cpp/llama_cpp_provider.hpp"
#include "models/debug_model.hpp"
#include "models/http_provider.hpp"
#include "plugins/builtin_plugins.hpp"
#include "plugins/builtin_tools.hpp"
#include "system-limits/available_processors.hpp"

namespace cli {
namespace {

using models::ModelEndpoint;
using models::ModelProviderKind;

// These names go on an endpoint's token_ref. The token values themselves are never stored on the
// endpoint; they travel in EndpointTokens keyed by endpoint id.
constexpr std::string_view PLAIN_TOKEN_REF = "secret:cli.model_token";
constexpr std::string_view ROUTING_TOKEN_REF = "secret:cli.routing_model_token";
constexpr std::string_view DEFAULT_TOKEN_REF = "secret:cli.default_model_token";

// Stored on the debug endpoints for the listing's sake; the debug model answers in their place.
constexpr std::string_view DEBUG_ROUTER_URL = "http://127.0.0.1:8080/v1";
constexpr std::string_view DEBUG_DEFAULT_URL = "https://api.openai.com/v1";

// Returns a copy of the first engaged optional, else the second, even when it is empty. For
// example, (nullopt, "m") gives "m", and (nullopt, nullopt) gives nullopt.
template <class T>
std::optional<T> first_present(const std::optional<T>& first, const std::optional<T>& second) {
  return first ? first : second;
}

template <class T>
std::optional<T> first_present(const std::optional<T>& first, const std::optional<T>& second,
                               const std::optional<T>& third) {
  // Same rule with three candidates, checked left to right: for the default endpoint that is its
  // own group, then plain, then routing.
  return first ? first : second ? second : third;
}

// An endpoint's settings after the fallbacks, before its kind decides which of them it keeps.
struct ResolvedEndpoint {
  // Points at one of the static endpoint id constants, so no ownership is involved.
  std::string_view id;
  ModelProviderKind kind;
  std::optional<std::string> model_id;
  // The token value, which is taken out for EndpointTokens before the endpoint is completed and is
  // not copied onto it.
  std::optional<std::string> token;
  std::optional<std::string> token_ref;
  std::optional<std::string> url;
  // path, context_tokens and backend are used only when the kind is BuiltInLocal.
  std::optional<std::string> path;
  std::optional<std::uint32_t> context_tokens;
  std::optional<models::LocalLlmBackend> backend;
};

// A local endpoint keeps only its file settings; any other keeps only its URL and token reference.
ModelEndpoint complete_endpoint(ResolvedEndpoint resolved) {
  // A missing model id becomes "" rather than an error; completeness is checked elsewhere. Every
  // endpoint built here is enabled.
  ModelEndpoint endpoint{
      .id = std::string(resolved.id),
      .model_id = std::move(resolved.model_id).value_or(""),
      .enabled = true,
      .kind = resolved.kind,
  };
  // A local endpoint gets no url and no token_ref, even when the options gave them. Its queue
  // limits are fixed at 1 and 0 here rather than taken from the options.
  if (resolved.kind == ModelProviderKind::BuiltInLocal) {
    endpoint.local = models::LocalModelConfig{
        .path = std::move(resolved.path).value_or(""),
        .context_tokens = resolved.context_tokens,
        .max_concurrent_requests = 1,
        .max_waiting_requests = 0,
        .backend = resolved.backend,
    };
  } else {
    // An HTTP endpoint drops path, context size and backend.
    endpoint.url = std::move(resolved.url);
    endpoint.token_ref = std::move(resolved.token_ref);
  }
  return endpoint;
}

// Each routing field takes the routing group's value over the plain one. The kind falls back to
// OpenAiCompatible when effective_routing_kind gives none. The token_ref follows the token: the
// routing reference if the routing group has a token, else the plain reference if the plain group
// has one.
ResolvedEndpoint resolve_routing(const CliModelConfig& config) {
  const CliModelOptions& plain = config.model;
  const CliModelOptions& routing = config.routing;
  return {
      .id = CLI_ROUTING_ENDPOINT_ID,
      .kind = effective_routing_kind(config).value_or(ModelProviderKind::OpenAiCompatible),
      .model_id = first_present(routing.model_id, plain.model_id),
      .token = first_present(routing.token, plain.token),
      .token_ref = model_token_ref(routing.token.has_value(), plain.token.has_value(), ROUTING_TOKEN_REF),
      .url = first_present(routing.url, plain.url),
      .path = first_present(routing.path, plain.path),
      .context_tokens = first_present(routing.context_tokens, plain.context_tokens),
      .backend = first_present(routing.backend, plain.backend),
  };
}

// The default group is treated as "empty" when it sets no url, model_id, kind, path or
// context_tokens; its own token and backend do not count. For example, with model {url u, id m}
// and routing {token rt}, there is no default or plain token, so the default takes rt with the
// routing reference. With a plain token pt, the default takes pt and the plain reference instead.
// The routing backend is inherited only by an empty default group.
ResolvedEndpoint resolve_default(const CliModelConfig& config) {
  const CliModelOptions& plain = config.model;
  const CliModelOptions& routing = config.routing;
  const CliModelOptions& own = config.default_;
  // A default group that names no model of its own shares the routing model's token and backend.
  const bool shares_routing_settings = !own.url && !own.model_id && !own.kind && !own.path && !own.context_tokens;
  const bool token_from_routing = !own.token && !plain.token && shares_routing_settings && routing.token;
  return {
      .id = CLI_DEFAULT_ENDPOINT_ID,
      .kind = effective_default_kind(config),
      .model_id = first_present(own.model_id, plain.model_id, routing.model_id),
      .token = token_from_routing ? routing.token : first_present(own.token, plain.token),
      .token_ref = token_from_routing
                       ? std::optional<std::string>(ROUTING_TOKEN_REF)
                       : model_token_ref(own.token.has_value(), plain.token.has_value(), DEFAULT_TOKEN_REF),
      .url = first_present(own.url, plain.url, routing.url),
      .path = first_present(own.path, plain.path, routing.path),
      .context_tokens = first_present(own.context_tokens, plain.context_tokens, routing.context_tokens),
      .backend = first_present(own.backend, plain.backend,
                               shares_routing_settings ? routing.backend : std::nullopt),
  };
}

}  // namespace

// Only a URL or a path in any group leaves debug mode. Tokens, ids, kinds, context sizes and
// backends on their own do not.
bool uses_debug_runtime(const CliModelConfig& config) {
  for (const CliModelOptions* group : {&config.model, &config.routing, &config.default_}) {
    if (group->url || group->path) return false;
  }
  return true;
}

// The tokens map stays empty, so no debug endpoint is given a token value.
CliEndpoints debug_endpoints() {
  return {
      .routing =
          {
              .id = std::string(models::debug_router_endpoint_id),
              .model_id = "debug-router-model",
              .url = std::string(DEBUG_ROUTER_URL),
              .enabled = true,
              .kind = ModelProviderKind::OpenAiCompatible,
          },
      .default_ =
          {
              .id = std::string(models::debug_default_endpoint_id),
              .model_id = "debug-default-model",
              .url = std::string(DEBUG_DEFAULT_URL),
              .token_ref = "secret:debug.openai",
              .enabled = true,
              .kind = ModelProviderKind::OpenAi,
          },
      .tokens = {},
  };
}

// Tokens are taken first because complete_endpoint consumes the resolved endpoint by move, after
// which its token must not be read. If both endpoints have a token, the map holds two entries,
// even when they are the same value.
CliEndpoints configured_endpoints(const CliModelConfig& config) {
  ResolvedEndpoint routing = resolve_routing(config);
  ResolvedEndpoint default_endpoint = resolve_default(config);
  CliEndpoints endpoints;
  insert_endpoint_token(endpoints.tokens, routing.id, routing.kind, routing.token);
  insert_endpoint_token(endpoints.tokens, default_endpoint.id, default_endpoint.kind, default_endpoint.token);
  endpoints.routing = complete_endpoint(std::move(routing));
  endpoints.default_ = complete_endpoint(std::move(default_endpoint));
  return endpoints;
}

// The own reference wins over the plain one. With neither token present there is no reference at
// all.
std::optional<std::string> model_token_ref(bool own_token_present, bool plain_token_present,
                                           std::string_view own_reference) {
  if (own_token_present) return std::string(own_reference);
  if (plain_token_present) return std::string(PLAIN_TOKEN_REF);
  return std::nullopt;
}

// An empty token "" is still recorded, since only absence is skipped. A second insert for the same
// id replaces the first.
void insert_endpoint_token(EndpointTokens& tokens, std::string_view endpoint_id, ModelProviderKind kind,
                           const std::optional<std::string>& token) {
  if (kind == ModelProviderKind::BuiltInLocal || !token) return;
  tokens.insert_or_assign(std::string(endpoint_id), *token);
}

// A token unused by any endpoint (for example a plain token under a local kind) is still listed,
// so output can hide it.
std::vector<std::string> configured_tokens(const CliModelConfig& config) {
  std::vector<std::string> tokens;
  for (const CliModelOptions* group : {&config.model, &config.routing, &config.default_}) {
    if (group->token) tokens.push_back(*group->token);
  }
  return tokens;
}

// The endpoint ids are copied before the endpoints are moved into the vector. The vector keeps
// routing first and default second.
execution::CliRuntime build_cli_runtime(const CliModelConfig& config) {
  execution::CliRuntime runtime;
  plugins::register_builtin_tools(runtime.tools);

  const bool debug = uses_debug_runtime(config);
  CliEndpoints endpoints = debug ? debug_endpoints() : configured_endpoints(config);
  runtime.routing_endpoint_id = endpoints.routing.id;
  runtime.default_endpoint_id = endpoints.default_.id;
  runtime.endpoints = {std::move(endpoints.routing), std::move(endpoints.default_)};

  // Secrets come from the options rather than from the endpoints, so every configured token is
  // hidden, including in debug mode.
  runtime.secrets = models::SecretTokens(configured_tokens(config));
  if (debug) {
    // Exactly the two kinds of the debug endpoints get a debug provider, so the runtime holds two
    // providers.
    runtime.providers.register_provider(std::make_unique<models::DebugModelProvider>(ModelProviderKind::OpenAiCompatible));
    runtime.providers.register_provider(std::make_unique<models::DebugModelProvider>(ModelProviderKind::OpenAi));
  } else {
    for (ModelProviderKind kind :
         {ModelProviderKind::OpenAiCompatible, ModelProviderKind::OpenAi, ModelProviderKind::Claude}) {
      // Each HTTP provider receives the endpoint token map and the secrets, plus the debug_http
      // setting from the configuration.
      runtime.providers.register_provider(std::make_unique<models::HttpModelProvider>(
          kind, models::CliHttpModelTransport(endpoints.tokens, runtime.secrets, config.debug_http)));
    }
    // Building it loads nothing: llama.cpp starts on the first local generation.
    runtime.providers.register_provider(std::make_unique<model_llama_cpp::LlamaCppProvider>(
        system_limits::available_processors(), config.local_llm_backend, config.debug_model));
  }

  // This runs last, after the tools are in place, since the plugins are registered against
  // runtime.tools.
  plugins::register_builtin_plugins(runtime.plugins, runtime.tools);
  return runtime;
}

}  // namespace cli
