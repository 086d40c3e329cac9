/*
 * Checks that a default Registry holds nothing, and that every run event kind formats to its own
 * dotted name through the kind's fmt formatter.
 */
#include "plugins/registry.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace plugins {
namespace {

TEST(Registry, StartsEmptyWithoutModelSelection) {
  const Registry registry;
  EXPECT_TRUE(registry.runs.empty());
  EXPECT_TRUE(registry.tasks.empty());
  EXPECT_TRUE(registry.events.empty());
  EXPECT_TRUE(registry.model_endpoints.empty());
  EXPECT_FALSE(registry.model_selection.has_value());
  EXPECT_TRUE(registry.slot_bindings.empty());
  EXPECT_TRUE(registry.tools.empty());
  EXPECT_TRUE(registry.plugins.empty());
}

TEST(RunJournal, EveryEventKindHasItsOwnDottedName) {
  std::set<std::string> names;
  // The kinds are numbered from zero with PipelineFailed last, so this counts them; a kind
  // declared after PipelineFailed would fall outside the loop.
  constexpr int kinds = static_cast<int>(RunEventKind::PipelineFailed) + 1;
  for (int i = 0; i < kinds; ++i) {
    const std::string name = fmt::format("{}", static_cast<RunEventKind>(i));
    EXPECT_NE(name.find('.'), std::string::npos) << name;
    names.insert(name);
  }
  // The set drops repeats, so 24 means no two kinds share a name.
  EXPECT_EQ(names.size(), 24u);
  EXPECT_EQ(fmt::format("{}", RunEventKind::RunStarted), "run.started");
  EXPECT_EQ(fmt::format("{}", RunEventKind::PipelineFailed), "pipeline.failed");
}

}  // namespace
}  // namespace plugins
