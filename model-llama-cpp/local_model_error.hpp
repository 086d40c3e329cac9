#pragma once

#include <string>
#include <variant>

#include <fmt/format.h>

#include "plugins/model_endpoint.hpp"

// Why a local generation failed. The provider reports every one of these as the display text
// inside models::ProviderFailed.
namespace model_llama_cpp {

struct UnsupportedKind {
  models::ModelProviderKind kind;
  bool operator==(const UnsupportedKind&) const = default;
};
struct MissingLocalConfig {
  std::string endpoint_id;
  bool operator==(const MissingLocalConfig&) const = default;
};
struct ModelFileNotFound {
  std::string path;
  bool operator==(const ModelFileNotFound&) const = default;
};
struct MissingContextTokens {
  std::string endpoint_id;
  bool operator==(const MissingContextTokens&) const = default;
};
// The generation bridge failed; its message, or a text naming its status.
struct Bridge {
  std::string message;
  bool operator==(const Bridge&) const = default;
};

using LocalModelError = std::variant<UnsupportedKind, MissingLocalConfig, ModelFileNotFound, MissingContextTokens, Bridge>;

// The display text, for example "local model file not found: /models/tiny.gguf".
std::string to_string(const LocalModelError& error);

}  // namespace model_llama_cpp

template <>
struct fmt::formatter<model_llama_cpp::LocalModelError> : fmt::formatter<std::string> {
  auto format(const model_llama_cpp::LocalModelError& error, format_context& ctx) const {
    return fmt::formatter<std::string>::format(model_llama_cpp::to_string(error), ctx);
  }
};
