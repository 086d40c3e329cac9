/*
 * Declares the errors of routing and execution as std::variant alternatives, each a small struct
 * holding only the ids or message its text needs, plus to_string and fmt formatters for both
 * variants. RouteError sits inside ExecutionError through RouteFailure, and ModelFailure carries a
 * models-layer error, so both layers report through one type. Every struct defaults operator==,
 * which lets tests compare an ExecutionResult with an expected error directly.
 */
#pragma once

#include <string>
#include <variant>

#include <fmt/format.h>

#include "execution/audio_format.hpp"
#include "models/model_provider_error.hpp"

// Why a route does not resolve (RouteError) and why a run or a plugin action's model call
// failed (ExecutionError). Wrapping variants show the wrapped error's text unchanged.
namespace execution {

struct EmptyInput {
  bool operator==(const EmptyInput&) const = default;
};
struct ActionNotFound {
  std::string action_id;
  bool operator==(const ActionNotFound&) const = default;
};
struct ModelSlotNotFound {
  std::string plugin_id;
  std::string action_id;
  std::string slot_id;
  bool operator==(const ModelSlotNotFound&) const = default;
};
using RouteError = std::variant<EmptyInput, ActionNotFound, ModelSlotNotFound>;

struct TranscriptionNotConfigured {
  // Shown through the AudioFormat to_string, for example "wav".
  AudioFormat format;
  bool operator==(const TranscriptionNotConfigured&) const = default;
};
struct TranscriptionFailed {
  std::string message;
  bool operator==(const TranscriptionFailed&) const = default;
};
struct RouteFailure {
  RouteError error;
  bool operator==(const RouteFailure&) const = default;
};
struct UnsupportedRouteTarget {
  std::string target;
  bool operator==(const UnsupportedRouteTarget&) const = default;
};
struct RoutedActionMissing {
  std::string plugin_id;
  std::string action_id;
  bool operator==(const RoutedActionMissing&) const = default;
};
struct ModelSelectionNotConfigured {
  bool operator==(const ModelSelectionNotConfigured&) const = default;
};
struct UnknownModelFallback {
  std::string fallback;
  bool operator==(const UnknownModelFallback&) const = default;
};
struct ModelFailure {
  models::ModelProviderError error;
  bool operator==(const ModelFailure&) const = default;
};
struct PluginActionFailed {
  std::string message;
  bool operator==(const PluginActionFailed&) const = default;
};
using ExecutionError =
    std::variant<TranscriptionNotConfigured, TranscriptionFailed, RouteFailure, UnsupportedRouteTarget,
                 RoutedActionMissing, ModelSelectionNotConfigured, UnknownModelFallback, ModelFailure,
                 PluginActionFailed>;

// The display texts, for example "route action not found: x.y" or "plugin action failed: ...".
std::string to_string(const RouteError& error);
std::string to_string(const ExecutionError& error);

}  // namespace execution

// Lets fmt::format("{}", error) print the to_string text. Inheriting the string formatter keeps
// its format specifications, such as width.
template <>
struct fmt::formatter<execution::RouteError> : fmt::formatter<std::string> {
  auto format(const execution::RouteError& error, format_context& ctx) const {
    return fmt::formatter<std::string>::format(execution::to_string(error), ctx);
  }
};

template <>
struct fmt::formatter<execution::ExecutionError> : fmt::formatter<std::string> {
  auto format(const execution::ExecutionError& error, format_context& ctx) const {
    return fmt::formatter<std::string>::format(execution::to_string(error), ctx);
  }
};
