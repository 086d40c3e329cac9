/*
 * Turns each ModelProviderError alternative into display text by visiting it with DisplayText,
 * which adds a fixed prefix for each kind of failure.
 */
#include "models/model_provider_error.hpp"

#include <fmt/format.h>

namespace models {
namespace {

// One overload per variant alternative; an alternative added without one makes the visit fail to
// compile.
struct DisplayText {
  std::string operator()(const ModelNotFound& error) const {
    return fmt::format("model not found: {}", error.endpoint_id);
  }
  std::string operator()(const ModelDisabled& error) const {
    return fmt::format("model is disabled: {}", error.endpoint_id);
  }
  std::string operator()(const ProviderUnavailable& error) const {
    // Formatting the kind relies on a fmt formatter for ModelProviderKind.
    return fmt::format("model provider unavailable: {}", error.kind);
  }
  std::string operator()(const InvalidRequest& error) const {
    return fmt::format("invalid model request: {}", error.message);
  }
  std::string operator()(const ProviderFailed& error) const {
    return fmt::format("model provider failed: {}", error.message);
  }
};

}  // namespace

std::string to_string(const ModelProviderError& error) { return std::visit(DisplayText{}, error); }

}  // namespace models
