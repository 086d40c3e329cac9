#include "support/async/runtime.hpp"

#include <atomic>

#include "system-limits/available_processors.hpp"

namespace support::async {
namespace {
std::atomic<Runtime*> current_runtime{nullptr};
}

Runtime::Runtime(std::size_t workers)
    : keep_running_(asio::make_work_guard(io_)) {
  try {
    for (std::size_t i = 0; i < (workers == 0 ? 1 : workers); ++i) {
      workers_.emplace_back([this] { io_.run(); });
    }
  } catch (...) {
    shut_down();
    throw;
  }
  current_runtime.store(this);
}

Runtime::~Runtime() {
  Runtime* self = this;
  current_runtime.compare_exchange_strong(self, nullptr);
  shut_down();
}

void Runtime::shut_down() noexcept {
  keep_running_.reset();
  io_.stop();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  if (blocking_) {
    blocking_->stop();
    blocking_->join();
  }
}

asio::thread_pool& Runtime::blocking_pool() {
  std::call_once(blocking_started_, [this] { blocking_ = std::make_unique<asio::thread_pool>(default_worker_count()); });
  return *blocking_;
}

Runtime* Runtime::current() { return current_runtime.load(); }

std::size_t Runtime::default_worker_count() { return system_limits::available_processors(); }

}  // namespace support::async
