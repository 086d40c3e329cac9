#include "support/async/detached.hpp"

namespace support::async::detail {

bool Lifeline::hold(PendingCompletion& waiter) {
  const std::lock_guard lock(mutex);
  if (closed_) return false;
  pending_.insert(&waiter);
  return true;
}

void Lifeline::close() {
  const std::lock_guard lock(mutex);
  closed_ = true;
  // Only a context torn down while a task still waits has any: a handler destroyed here hands
  // its coroutine's frames to the context, which destroys them with its own pending work.
  for (PendingCompletion* waiter : pending_) waiter->abandon();
  pending_.clear();
}

}  // namespace support::async::detail
