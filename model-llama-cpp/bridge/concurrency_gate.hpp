// How many generations may run on one loaded model at once, and how many may wait for a turn.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>

namespace llama_bridge {

class ConcurrencyGate {
 public:
  // Takes a slot: at once when fewer than `max_active` hold one, else by waiting when fewer than
  // `max_waiting` already wait. The refusal text otherwise (also for a `max_active` of 0).
  std::expected<void, std::string> enter(std::uint32_t max_active, std::uint32_t max_waiting);

  // Gives a slot back and wakes one waiter.
  void leave();

  // How many callers wait for a slot now.
  std::uint32_t waiting();

 private:
  std::mutex mutex_;
  std::condition_variable slot_freed_;
  std::uint32_t active_ = 0;
  std::uint32_t waiting_ = 0;
};

}  // namespace llama_bridge
