/*
 * Counts admitted and waiting callers under one mutex. enter admits a caller at once, parks it
 * until a slot frees, or refuses it; leave frees a slot and wakes one parked caller.
 */
#include "model-llama-cpp/bridge/concurrency_gate.hpp"

namespace llama_bridge {

std::expected<void, std::string> ConcurrencyGate::enter(std::uint32_t max_active, std::uint32_t max_waiting) {
  if (max_active == 0) return std::unexpected("local model max_concurrent_requests must be greater than zero");
  std::unique_lock lock(mutex_);
  if (active_ < max_active) {
    active_ += 1;
    return {};
  }
  if (waiting_ < max_waiting) {
    waiting_ += 1;
    // The predicate rechecks the limit after every wake, so a spurious wake, or a slot another
    // caller took first, keeps the caller waiting.
    slot_freed_.wait(lock, [&] { return active_ < max_active; });
    waiting_ -= 1;
    active_ += 1;
    return {};
  }
  return std::unexpected("local model concurrency limit reached");
}

void ConcurrencyGate::leave() {
  {
    std::lock_guard lock(mutex_);
    active_ -= 1;
  }
  slot_freed_.notify_one();
}

std::uint32_t ConcurrencyGate::waiting() {
  std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace llama_bridge
