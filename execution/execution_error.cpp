/*
 * Turns route and execution errors into the display texts used in journals and failure reports,
 * with one std::visit per variant over a set of lambdas.
 */
#include "execution/execution_error.hpp"

#include <fmt/format.h>

namespace execution {

namespace {

// Merges the lambdas' call operators into one overload set. std::visit refuses at compile time any
// alternative with no matching lambda, so every new error variant needs a text here.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

}  // namespace

std::string to_string(const RouteError& error) {
  // A lambda that returns a literal declares std::string, because every handler given to
  // std::visit must return the same type.
  return std::visit(
      Overloaded{
          [](const EmptyInput&) -> std::string { return "route input is empty"; },
          [](const ActionNotFound& e) { return fmt::format("route action not found: {}", e.action_id); },
          [](const ModelSlotNotFound& e) {
            return fmt::format("model slot {} not found for action {} in plugin {}", e.slot_id,
                               e.action_id, e.plugin_id);
          },
      },
      error);
}

std::string to_string(const ExecutionError& error) {
  // A route failure shows the route error's own text with no prefix, such as "route input is
  // empty". A model failure uses models::to_string, such as "model provider failed: timeout".
  return std::visit(
      Overloaded{
          [](const TranscriptionNotConfigured& e) {
            return fmt::format("transcription provider is not configured for audio format: {}",
                               to_string(e.format));
          },
          [](const TranscriptionFailed& e) {
            return fmt::format("transcription provider failed: {}", e.message);
          },
          [](const RouteFailure& e) { return to_string(e.error); },
          [](const UnsupportedRouteTarget& e) {
            return fmt::format("unsupported execution route target: {}", e.target);
          },
          [](const RoutedActionMissing& e) {
            return fmt::format("routed action {} for plugin {} is missing from registry", e.action_id,
                               e.plugin_id);
          },
          [](const ModelSelectionNotConfigured&) -> std::string {
            return "model selection is not configured";
          },
          [](const UnknownModelFallback& e) {
            return fmt::format("unknown tovik model fallback: {}", e.fallback);
          },
          [](const ModelFailure& e) { return models::to_string(e.error); },
          [](const PluginActionFailed& e) { return fmt::format("plugin action failed: {}", e.message); },
      },
      error);
}

}  // namespace execution
