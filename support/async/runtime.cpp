#include "support/async/runtime.hpp"

#include <atomic>
#include <vector>

#include <asio/executor_work_guard.hpp>

namespace support::async {
namespace {
std::atomic<Runtime*> current_runtime{nullptr};
}

Runtime::Runtime(std::size_t workers) : blocking_(default_worker_count()), workers_(workers == 0 ? 1 : workers) {
  current_runtime.store(this);
}

Runtime::~Runtime() {
  blocking_.join();
  Runtime* self = this;
  current_runtime.compare_exchange_strong(self, nullptr);
}

Runtime* Runtime::current() { return current_runtime.load(); }

std::size_t Runtime::default_worker_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

void Runtime::drive() {
  // The calling thread is one of the workers; the others join it until the task completes.
  // The guard keeps the workers alive while the task waits on the blocking pool; completion stops them.
  auto guard = asio::make_work_guard(io_);
  std::vector<std::thread> helpers;
  helpers.reserve(workers_ - 1);
  for (std::size_t i = 1; i < workers_; ++i) helpers.emplace_back([this] { io_.run(); });
  io_.run();
  for (std::thread& helper : helpers) helper.join();
  // Releasing the guard ends the context's outstanding work, which stops it; restart only after that.
  guard.reset();
  io_.restart();
}

}  // namespace support::async
