// The model configuration of one command: the 24 model options taken from the command line,
// else from their TOVIK_ variables, parsed, and checked for a combination that can be built.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli_args.hpp"
#include "cli/cli_error.hpp"
#include "cli/environment.hpp"
#include "plugins/model_endpoint.hpp"

namespace cli {

// One option group. Texts are kept as given: an empty text counts as present.
struct CliModelOptions {
  std::optional<std::string> url{};
  std::optional<std::string> model_id{};
  std::optional<std::string> path{};
  std::optional<std::string> token{};
  std::optional<models::ModelProviderKind> kind{};
  std::optional<std::uint32_t> context_tokens{};
  std::optional<models::LocalLlmBackend> backend{};

  friend bool operator==(const CliModelOptions&, const CliModelOptions&) = default;
};

struct CliModelConfig {
  CliModelOptions model{};    // the plain options: fallback for both endpoints
  CliModelOptions routing{};
  CliModelOptions default_{};  // the default model's group ("default" is a keyword)
  models::LocalLlmBackend local_llm_backend = models::LocalLlmBackend::Auto;
  bool debug_http = false;
  bool debug_model = false;

  friend bool operator==(const CliModelConfig&, const CliModelConfig&) = default;
};

// Resolves the options in a fixed order (plain group, local backend, the two switches, routing
// group, default group) and returns the first failure; then runs the completeness checks.
std::expected<CliModelConfig, CliError> resolve_cli_model_config(const CliModelFlags& flags, const Environment& env);

std::expected<models::ModelProviderKind, CliError> parse_model_kind(std::string_view text);
std::expected<models::LocalLlmBackend, CliError> parse_local_llm_backend(std::string_view text);

// A decimal unsigned 32-bit number with at most one leading "+"; unset or not UTF-8 is absent.
std::expected<std::optional<std::uint32_t>, CliError> env_u32(const Environment& env, std::string_view name);

// True only for exactly "1", "on", "yes" or "true".
bool env_flag(const Environment& env, std::string_view name);

// The routing model's kind before any default applies: its own, else the plain kind unless the
// routing group names its own URL.
std::optional<models::ModelProviderKind> effective_routing_kind(const CliModelConfig& config);

// The default model's kind: its own; openai_compatible for its own URL; else the plain, then the
// routing kind; else openai_compatible.
models::ModelProviderKind effective_default_kind(const CliModelConfig& config);

// Whether any url, model id, path or kind was given in any group.
bool is_model_configured(const CliModelConfig& config);

}  // namespace cli
