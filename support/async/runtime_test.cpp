#include "support/async/runtime.hpp"

#include "support/async/detached.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <gtest/gtest.h>

namespace support::async {
namespace {

// The thread that runs the task, and the thread that ran its blocking work.
asio::awaitable<std::pair<std::thread::id, std::thread::id>> task_and_blocking_ids() {
  std::thread::id task = std::this_thread::get_id();
  std::thread::id blocking = co_await run_blocking([] { return std::this_thread::get_id(); });
  co_return std::pair{task, blocking};
}

TEST(Runtime, BlockOnReturnsTheTaskResult) {
  Runtime runtime(2);
  auto task = []() -> asio::awaitable<std::string> { co_return "done"; };
  EXPECT_EQ(runtime.block_on(task()), "done");
}

TEST(Runtime, TheTaskStartsOnTheCallingThreadAndItsBlockingWorkRunsOnThePool) {
  Runtime runtime(2);
  EXPECT_EQ(Runtime::current(), &runtime);
  auto [task, blocking] = runtime.block_on(task_and_blocking_ids());
  EXPECT_EQ(task, std::this_thread::get_id());
  EXPECT_NE(blocking, task);

  // Several blocking steps in one sequential task, each awaited at once.
  auto sum = []() -> asio::awaitable<int> {
    int total = 0;
    for (int i = 1; i <= 5; ++i) total += co_await run_blocking([i] { return i * i; });
    co_return total;
  };
  EXPECT_EQ(runtime.block_on(sum()), 55);
}

// Two handlers that each wait for the other can only both finish when two threads run the
// event loop: the calling thread and the one helper of a two-worker run time. Each call of
// block_on brings the helper back.
TEST(Runtime, TheCallingThreadAndTheHelpersRunTheEventLoopTogether) {
  Runtime runtime(2);
  auto meet = [](asio::any_io_executor executor) -> asio::awaitable<bool> {
    std::atomic<int> arrived = 0;
    std::atomic<int> met = 0;
    std::atomic<int> finished = 0;
    auto wait_for_the_other = [&] {
      ++arrived;
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (arrived.load() < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
      if (arrived.load() == 2) ++met;
      ++finished;
    };
    asio::post(executor, wait_for_the_other);
    asio::post(executor, wait_for_the_other);
    // Both handlers borrow this frame: it waits until both are done.
    asio::steady_timer timer(executor);
    while (finished.load() < 2) {
      timer.expires_after(std::chrono::milliseconds(1));
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return met.load() == 2;
  };
  EXPECT_TRUE(runtime.block_on(meet(runtime.executor())));
  EXPECT_TRUE(runtime.block_on(meet(runtime.executor())));
}

// Named work that owns memory is borrowed, run once and released once (ASan builds catch a
// double release here).
TEST(Runtime, NamedWorkThatOwnsMemoryRunsOnTheBlockingPool) {
  Runtime runtime(2);
  auto task = []() -> asio::awaitable<std::string> {
    std::string text(100, 'x');
    auto job = [text] { return text + "y"; };
    co_return co_await run_blocking(job);
  };
  EXPECT_EQ(runtime.block_on(task()), std::string(100, 'x') + "y");
}

long thread_count() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
}

// A run time of N workers starts N - 1 threads: the calling thread is the other one. Its
// blocking pool waits for the first blocking work.
TEST(Runtime, StartsOneThreadLessThanItHasWorkers) {
  for (const std::size_t workers : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    const long before = thread_count();
    std::optional<Runtime> runtime(std::in_place, workers);
    const long started = thread_count() - before;
    runtime.reset();
    EXPECT_EQ(started, static_cast<long>(workers) - 1) << workers << " workers";
  }
}

// Detached work that ends on its own thread as the run time that awaited it is torn down, or
// after it: nothing of the run time may be touched once it is gone (the sanitizer build sees it).
// A run time of one worker and many rounds, since which side comes first is up to the scheduler.
TEST(RunDetachedUntil, WorkThatEndsAsTheRunTimeEndsTouchesNothingOfIt) {
  struct Case {
    std::string name;
    bool held_until_the_run_time_is_gone;
    std::chrono::seconds deadline;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a failure that comes at once", false, std::chrono::seconds(60), "no address"},
      {"work left behind at the deadline", true, std::chrono::seconds(0), "timed out"},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 200; ++round) {
      std::promise<void> release;
      std::optional<Runtime> runtime(std::in_place, 1);
      const auto lookup = [held = c.held_until_the_run_time_is_gone, released = release.get_future().share()] {
        if (held) released.wait();
        return std::string("no address");
      };
      auto task = [&]() -> asio::awaitable<std::string> {
        const auto outcome = co_await run_detached_until(lookup, std::chrono::steady_clock::now() + c.deadline);
        co_return outcome ? *outcome : std::string("timed out");
      };
      ASSERT_EQ(runtime->block_on(task()), c.expected) << c.name << ", round " << round;
      runtime.reset();
      release.set_value();
    }
  }
}

// A context torn down while its task still waits for detached work destroys that task with its
// other pending work; the work, ending afterwards, finds nothing to resume.
TEST(RunDetachedUntil, AContextTornDownWhileItsTaskWaitsLeavesTheWorkNothingToResume) {
  std::promise<void> release;
  std::promise<void> work_gone;  // set when the thread's copy of the work is released
  std::future<void> work_ended = work_gone.get_future();
  bool resumed = false;
  {
    const auto signal_when_gone = std::shared_ptr<std::promise<void>>(&work_gone, [](std::promise<void>* gone) {
      gone->set_value();
    });
    const auto work = [released = release.get_future().share(), signal_when_gone] {
      released.wait();
      return 1;
    };
    asio::io_context context;
    auto task = [&]() -> asio::awaitable<void> {
      co_await run_detached_until(work, std::chrono::steady_clock::now() + std::chrono::seconds(60));
      resumed = true;
    };
    asio::co_spawn(context, task(), asio::detached);
    context.poll();  // the task starts the work and waits for it
  }
  release.set_value();
  work_ended.wait();
  EXPECT_FALSE(resumed);
}

TEST(Runtime, ExceptionsOfTheTaskReachTheCaller) {
  Runtime runtime(1);
  auto failing = []() -> asio::awaitable<int> {
    throw std::runtime_error("boom");
    co_return 0;
  };
  EXPECT_THROW(runtime.block_on(failing()), std::runtime_error);
}

}  // namespace
}  // namespace support::async
