// The process's async run time: a worker pool that drives the coroutines and a separate pool
// for blocking work (whole-file reads, name resolution, local generation, transcription).
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace support::async {

class Runtime {
 public:
  // A run time of `workers` threads (at least 1), a count the caller chooses, usually the
  // processors the process may use: the thread that calls block_on is one of them while it
  // waits, so `workers - 1` threads are started here. The blocking pool gets as many threads and
  // starts on first use, so commands that never block pay nothing for it. Throws
  // std::system_error when a thread cannot be started (after stopping the ones that did); `main`
  // reports that.
  explicit Runtime(std::size_t workers);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on the run time, starting on the calling thread, and returns once it completes.
  // One caller at a time: the task's completion stops the event loop, and with it any other
  // block_on that is waiting.
  template <typename T>
  T block_on(asio::awaitable<T> task) {
    std::promise<T> done;
    bool returned = false;
    asio::co_spawn(io_, noting_return(std::move(task), returned), [this, &done](std::exception_ptr error, auto value) {
      if (error) {
        done.set_exception(error);
      } else {
        done.set_value(std::move(value));
      }
      io_.stop();
    });
    drive(returned);
    return done.get_future().get();
  }

  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool();

  // The run time of the process, if one exists; blocking helpers use its pool.
  static Runtime* current();

 private:
  // Runs the event loop on the calling thread and on every helper until the task stops it.
  // `returned` tells whether the task has returned (see noting_return).
  void drive(const bool& returned);

  // The task, noting in `returned` when it has returned its value.
  template <typename T>
  static asio::awaitable<T> noting_return(asio::awaitable<T> task, bool& returned) {
    T value = co_await std::move(task);
    returned = true;
    co_return value;
  }

  // The body of a helper thread: one pass of the event loop for each call of drive.
  void help();
  void shut_down() noexcept;

  std::size_t workers_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
  std::once_flag blocking_started_;
  std::unique_ptr<asio::thread_pool> blocking_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t round_ = 0;       // how many times drive has started the helpers
  std::size_t helping_ = 0;       // helpers still in the event loop of this round
  bool closing_ = false;
  // Plain POSIX threads: std::thread frees its start record on the new thread, and that one
  // free makes the C library set up a whole malloc arena for a thread that never allocates.
  std::vector<pthread_t> helpers_;
};

// Runs `work` on the current run time's blocking pool and resumes the caller on its own executor
// with the result. `work` is borrowed until then. Outside a run time the work runs inline.
//
// g++ 12 destroys an aggregate temporary that owns resources twice when it is created inside a
// co_await expression: a lambda capturing a std::string by value, or `co_await f(Request{...})`.
// Everywhere in this code base such values are named before the co_await. For work given to
// this function the assertion below refuses the dangerous form at compile time
// (`auto job = [text] { ... }; co_await run_blocking(job);` is the way); temporaries that own
// nothing remain welcome.
template <typename F>
auto run_blocking(F&& work) -> asio::awaitable<std::invoke_result_t<F&>> {
  static_assert(std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<std::remove_cvref_t<F>>,
                "name work that owns resources before awaiting it (see the comment on run_blocking)");
  using Result = std::invoke_result_t<F&>;
  Runtime* runtime = Runtime::current();
  if (runtime == nullptr) co_return work();
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(
      [runtime, &work](auto handler) {
        asio::post(runtime->blocking_pool(), [&work, handler = std::move(handler)]() mutable {
          Result result = work();
          auto resume_on = asio::get_associated_executor(handler);
          asio::dispatch(resume_on, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      asio::use_awaitable);
}

}  // namespace support::async
