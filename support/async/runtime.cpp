#include "support/async/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>

namespace support::async {
namespace {
std::atomic<Runtime*> current_runtime{nullptr};
}

Runtime::Runtime(std::size_t workers)
    : workers_(std::max<std::size_t>(workers, 1)), keep_running_(asio::make_work_guard(io_)) {
  helpers_.reserve(workers_ - 1);
  for (std::size_t i = 1; i < workers_; ++i) {
    pthread_t helper;
    auto body = [](void* runtime) -> void* {
      static_cast<Runtime*>(runtime)->help();
      return nullptr;
    };
    if (int error = pthread_create(&helper, nullptr, body, this); error != 0) {
      shut_down();
      throw std::system_error(error, std::generic_category(), "failed to start a worker thread");
    }
    helpers_.push_back(helper);
  }
  current_runtime.store(this);
}

Runtime::~Runtime() {
  Runtime* self = this;
  current_runtime.compare_exchange_strong(self, nullptr);
  shut_down();
}

void Runtime::drive(const bool& returned) {
  // The task's first step runs here, so it starts on the calling thread. A task that returns in
  // that step has its result delivered by one more step (asio posts it), run here as well: the
  // helpers are then not woken at all. Until they are, only this thread touches `returned`.
  io_.poll_one();
  if (returned && !io_.stopped()) io_.poll_one();
  if (io_.stopped()) {
    io_.restart();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    ++round_;
    helping_ = helpers_.size();
  }
  changed_.notify_all();
  io_.run();
  // The loop may only be restarted once no helper is left in it; a helper that wakes late
  // finds it stopped and leaves at once.
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return helping_ == 0; });
  io_.restart();
}

void Runtime::help() {
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return closing_ || round_ != seen; });
      if (closing_) return;
      seen = round_;
    }
    io_.run();
    {
      std::lock_guard lock(mutex_);
      --helping_;
    }
    changed_.notify_all();
  }
}

void Runtime::shut_down() noexcept {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  keep_running_.reset();
  io_.stop();
  for (pthread_t helper : helpers_) pthread_join(helper, nullptr);
  helpers_.clear();
  if (blocking_) {
    blocking_->stop();
    blocking_->join();
  }
}

asio::thread_pool& Runtime::blocking_pool() {
  std::call_once(blocking_started_, [this] { blocking_ = std::make_unique<asio::thread_pool>(workers_); });
  return *blocking_;
}

Runtime* Runtime::current() { return current_runtime.load(); }

}  // namespace support::async
