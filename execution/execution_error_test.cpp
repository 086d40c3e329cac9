/*
 * Checks that every ExecutionError alternative shown renders one fixed message, both through
 * to_string and through the fmt formatter, so the two paths must stay in agreement.
 */
#include "execution/execution_error.hpp"

#include <gtest/gtest.h>

namespace execution {
namespace {

TEST(ExecutionError, DisplayTexts) {
  struct Case {
    ExecutionError error;
    std::string text;
  };
  // Nested RouteFailure and ModelFailure take the inner error's text with no prefix of their own,
  // and each audio format is rendered by its lowercase name.
  const Case cases[] = {
      {TranscriptionNotConfigured{AudioFormat::Wav},
       "transcription provider is not configured for audio format: wav"},
      {TranscriptionNotConfigured{AudioFormat::OggOpus},
       "transcription provider is not configured for audio format: ogg_opus"},
      {TranscriptionFailed{"decoder gave up"}, "transcription provider failed: decoder gave up"},
      {RouteFailure{EmptyInput{}}, "route input is empty"},
      {RouteFailure{ActionNotFound{"x.y"}}, "route action not found: x.y"},
      {RouteFailure{ModelSlotNotFound{.plugin_id = "p", .action_id = "p.a", .slot_id = "s"}},
       "model slot s not found for action p.a in plugin p"},
      {UnsupportedRouteTarget{"tool:t"}, "unsupported execution route target: tool:t"},
      {RoutedActionMissing{.plugin_id = "p", .action_id = "p.a"},
       "routed action p.a for plugin p is missing from registry"},
      {ModelSelectionNotConfigured{}, "model selection is not configured"},
      {UnknownModelFallback{"tovik.other"}, "unknown tovik model fallback: tovik.other"},
      {ModelFailure{models::ModelNotFound{"cli_default"}}, "model not found: cli_default"},
      {PluginActionFailed{"no slot"}, "plugin action failed: no slot"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_string(c.error), c.text);
    // A mismatch here, with the line above passing, means the fmt formatter has drifted away from
    // to_string.
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
}

}  // namespace
}  // namespace execution
