#pragma once

#include <string>
#include <variant>

#include <fmt/format.h>

#include "plugins/model_endpoint.hpp"

// Why a model call failed. `InvalidRequest` is for a request or endpoint that cannot be sent at
// all, `ProviderFailed` for a provider that ran and failed.
namespace models {

struct ModelNotFound {
  std::string endpoint_id;
  bool operator==(const ModelNotFound&) const = default;
};
struct ModelDisabled {
  std::string endpoint_id;
  bool operator==(const ModelDisabled&) const = default;
};
struct ProviderUnavailable {
  ModelProviderKind kind;
  bool operator==(const ProviderUnavailable&) const = default;
};
struct InvalidRequest {
  std::string message;
  bool operator==(const InvalidRequest&) const = default;
};
struct ProviderFailed {
  std::string message;
  bool operator==(const ProviderFailed&) const = default;
};

using ModelProviderError =
    std::variant<ModelNotFound, ModelDisabled, ProviderUnavailable, InvalidRequest, ProviderFailed>;

// The display text, for example "model not found: cli_routing".
std::string to_string(const ModelProviderError& error);

}  // namespace models

template <>
struct fmt::formatter<models::ModelProviderError> : fmt::formatter<std::string> {
  auto format(const models::ModelProviderError& error, format_context& ctx) const {
    return fmt::formatter<std::string>::format(models::to_string(error), ctx);
  }
};
