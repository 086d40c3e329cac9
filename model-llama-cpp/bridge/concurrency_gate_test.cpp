/*
 * Checks admit-and-refuse order from one thread, then parks a second thread in enter until leave
 * frees the only slot.
 */
#include "model-llama-cpp/bridge/concurrency_gate.hpp"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace llama_bridge {
namespace {

using namespace std::chrono_literals;

std::string refusal(const std::expected<void, std::string>& entered) {
  return entered ? std::string("entered") : entered.error();
}

TEST(ConcurrencyGate, AdmitsUpToTheLimitAndRefusesBeyondIt) {
  ConcurrencyGate gate;
  EXPECT_EQ(refusal(gate.enter(0, 5)), "local model max_concurrent_requests must be greater than zero");
  EXPECT_EQ(refusal(gate.enter(2, 0)), "entered");
  EXPECT_EQ(refusal(gate.enter(2, 0)), "entered");
  EXPECT_EQ(refusal(gate.enter(2, 0)), "local model concurrency limit reached");
  gate.leave();
  EXPECT_EQ(refusal(gate.enter(2, 0)), "entered");
}

TEST(ConcurrencyGate, AWaiterRunsWhenTheSlotIsGivenBack) {
  ConcurrencyGate gate;
  ASSERT_TRUE(gate.enter(1, 1));
  auto waiter = std::async(std::launch::async, [&gate] { return refusal(gate.enter(1, 1)); });
  // Polls up to 30000 times at 10 ms until the async caller counts as waiting, so the checks below
  // see it parked.
  for (int i = 0; i < 30000 && gate.waiting() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(gate.waiting(), 1u);
  // A 20 ms wait that times out shows the waiter is still blocked while the slot is held.
  EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout) << "entered while the slot was taken";
  // The one waiting place is taken (asked only then: a free place would make this call wait).
  if (gate.waiting() == 1) {
    EXPECT_EQ(refusal(gate.enter(1, 1)), "local model concurrency limit reached");
  }
  gate.leave();
  EXPECT_EQ(waiter.get(), "entered");
  // The waiter took the freed slot, so the gate is full again, and with no waiting places a new
  // caller is refused at once.
  EXPECT_EQ(refusal(gate.enter(1, 0)), "local model concurrency limit reached");
}

}  // namespace
}  // namespace llama_bridge
