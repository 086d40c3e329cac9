// The journal operations and the endpoint store of the per-call registry.
#include <gtest/gtest.h>

#include "execution/execution_test_support.hpp"
#include "plugins/registry.hpp"

namespace plugins {
namespace {

// The task id and the message default to absent, matching the events that carry neither.
RunEvent event(RunEventKind kind, std::string run_id, std::optional<std::string> task_id = std::nullopt,
               std::optional<std::string> message = std::nullopt) {
  RunEvent result;
  result.run_id = std::move(run_id);
  result.task_id = std::move(task_id);
  result.message = std::move(message);
  result.kind = kind;
  return result;
}

TEST(RunJournal, RecordsRunsTasksAndTheirEvents) {
  Registry registry;
  // The selection is set before any run starts, so each run record copies it.
  registry.model_selection = ModelSelection{"r", "d"};
  registry.record_run_started("run-1");
  registry.record_task_created("run-1", "task-1");
  registry.record_run_started("run-2");
  registry.record_run_completed("run-1");
  registry.record_run_failed("run-2", "broke");

  // Completing a run changes only the run's status; task-1 stays Running below.
  EXPECT_EQ(registry.runs.at("run-1"),
            (RunRecord{"run-1", ModelSelection{"r", "d"}, RunStatus::Completed}));
  EXPECT_EQ(registry.runs.at("run-2").status, RunStatus::Failed);
  EXPECT_EQ(registry.tasks.at("task-1"), (TaskRecord{"task-1", "run-1", RunStatus::Running}));
  // Each of the five calls appends exactly one event, in call order, and only the failure carries
  // a message.
  EXPECT_EQ(registry.events, (std::vector<RunEvent>{
                                 event(RunEventKind::RunStarted, "run-1"),
                                 event(RunEventKind::TaskCreated, "run-1", "task-1"),
                                 event(RunEventKind::RunStarted, "run-2"),
                                 event(RunEventKind::RunCompleted, "run-1"),
                                 event(RunEventKind::RunFailed, "run-2", std::nullopt, "broke"),
                             }));
}

TEST(RunJournal, UnknownRunsOnlyGetTheirEvent) {
  Registry registry;
  // Completing or failing a run that never started creates no run record, but its event is still
  // appended.
  registry.record_run_completed("ghost");
  registry.record_run_failed("ghost", "why");
  EXPECT_TRUE(registry.runs.empty());
  EXPECT_EQ(registry.events, (std::vector<RunEvent>{
                                 event(RunEventKind::RunCompleted, "ghost"),
                                 event(RunEventKind::RunFailed, "ghost", std::nullopt, "why"),
                             }));
}

TEST(RunJournal, RestartingARunReplacesItsRecordAndKeepsTheEvents) {
  Registry registry;
  registry.record_run_started("run");
  registry.record_task_created("run", "task");
  registry.record_run_completed("run");
  registry.set_task_status("task", RunStatus::Completed);
  // Starting the same id again replaces the completed record, and creating the same task again
  // resets it to Running. The journal keeps all five events.
  registry.record_run_started("run");
  registry.record_task_created("run", "task");

  ASSERT_EQ(registry.runs.size(), 1u);
  EXPECT_EQ(registry.runs.at("run").status, RunStatus::Running);
  EXPECT_EQ(registry.tasks.at("task").status, RunStatus::Running);
  EXPECT_EQ(registry.events.size(), 5u);
  EXPECT_EQ(registry.events.back().kind, RunEventKind::TaskCreated);
}

TEST(RunJournal, RunKeepsTheSelectionItStartedWith) {
  Registry registry;
  registry.record_run_started("without");
  registry.model_selection = ModelSelection{"r1", "d1"};
  registry.record_run_started("with");
  // Changing the registry's selection after a run starts does not reach that run, because its
  // record holds its own copy.
  registry.model_selection->routing_model = "r2";

  EXPECT_EQ(registry.runs.at("without").model_selection, std::nullopt);
  EXPECT_EQ(registry.runs.at("with").model_selection, (ModelSelection{"r1", "d1"}));
}

TEST(EndpointStore, SameIdReplacesTheEndpoint) {
  Registry registry;
  auto first = execution::testing::endpoint("a", models::ModelProviderKind::OpenAi);
  auto second = execution::testing::endpoint("a", models::ModelProviderKind::Claude);
  registry.register_model_endpoint(first);
  registry.register_model_endpoint(execution::testing::endpoint("b", models::ModelProviderKind::OpenAi));
  // Registering the same id again replaces its endpoint, so the count stays at two.
  registry.register_model_endpoint(second);

  EXPECT_EQ(registry.model_endpoints.size(), 2u);
  EXPECT_EQ(registry.model_endpoints.at("a"), second);
}

TEST(EndpointStore, FindsOnlyBoundSlots) {
  Registry registry;
  EXPECT_EQ(registry.find_model_binding("p", "s"), std::nullopt);
  // A binding is found by plugin id and then slot id, and both must match.
  registry.slot_bindings["p"]["s"] = "e";
  EXPECT_EQ(registry.find_model_binding("p", "s"), "e");
  EXPECT_EQ(registry.find_model_binding("p", "other"), std::nullopt);
  EXPECT_EQ(registry.find_model_binding("other", "s"), std::nullopt);
}

}  // namespace
}  // namespace plugins
