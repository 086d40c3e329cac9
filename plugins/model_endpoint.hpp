#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace models {

enum class ModelProviderKind : std::uint8_t {
  OpenAi = 0,
  Claude = 1,
  OpenAiCompatible = 2,
  BuiltInLocal = 3,
};

// The name shown in listings and error texts.
constexpr std::string_view to_string(ModelProviderKind kind) {
  switch (kind) {
    case ModelProviderKind::OpenAi: return "openai";
    case ModelProviderKind::Claude: return "claude";
    case ModelProviderKind::OpenAiCompatible: return "openai_compatible";
    case ModelProviderKind::BuiltInLocal: return "built_in_local";
  }
  return "unknown";
}

// The compute backend of a local model; the numbers cross the generation bridge.
enum class LocalLlmBackend : std::uint8_t { Auto = 0, Cpu = 1, Metal = 2 };

constexpr std::string_view to_string(LocalLlmBackend backend) {
  switch (backend) {
    case LocalLlmBackend::Auto: return "auto";
    case LocalLlmBackend::Cpu: return "cpu";
    case LocalLlmBackend::Metal: return "metal";
  }
  return "unknown";
}

struct LocalModelConfig {
  std::string path{};
  std::optional<std::uint32_t> context_tokens{};
  std::uint32_t max_concurrent_requests = 0;
  std::uint32_t max_waiting_requests = 0;
  std::optional<LocalLlmBackend> backend{};  // absent: the local provider's default

  bool operator==(const LocalModelConfig&) const = default;
};

// One configured model, found by its id. Every member has a default, so designated
// initializers may name only the members they set.
struct ModelEndpoint {
  std::string id{};
  std::string model_id{};  // the provider-side model name, passed on unchanged
  std::optional<std::string> url{};
  std::optional<std::string> token_ref{};  // informational only: tokens come from the provider's own map
  std::optional<LocalModelConfig> local{};
  bool enabled = true;
  ModelProviderKind kind = ModelProviderKind::OpenAiCompatible;

  bool operator==(const ModelEndpoint&) const = default;
};

}  // namespace models

template <>
struct fmt::formatter<models::ModelProviderKind> : fmt::formatter<std::string_view> {
  auto format(models::ModelProviderKind kind, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(models::to_string(kind), ctx);
  }
};

template <>
struct fmt::formatter<models::LocalLlmBackend> : fmt::formatter<std::string_view> {
  auto format(models::LocalLlmBackend backend, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(models::to_string(backend), ctx);
  }
};
