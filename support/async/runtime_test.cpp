#include "support/async/runtime.hpp"

#include <sched.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace support::async {
namespace {

// The worker thread that runs the task, and the thread that ran its blocking work.
asio::awaitable<std::pair<std::thread::id, std::thread::id>> worker_and_blocking_ids() {
  std::thread::id worker = std::this_thread::get_id();
  std::thread::id blocking = co_await run_blocking([] { return std::this_thread::get_id(); });
  co_return std::pair{worker, blocking};
}

TEST(Runtime, BlockOnReturnsTheTaskResult) {
  Runtime runtime(2);
  auto task = []() -> asio::awaitable<std::string> { co_return "done"; };
  EXPECT_EQ(runtime.block_on(task()), "done");
}

TEST(Runtime, BlockingWorkRunsOffTheCallingThreadAndResumesWithItsResult) {
  Runtime runtime(1);
  EXPECT_EQ(Runtime::current(), &runtime);
  auto [worker, blocking] = runtime.block_on(worker_and_blocking_ids());
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_NE(blocking, worker);

  // Several blocking steps in one sequential task, each awaited at once.
  auto sum = []() -> asio::awaitable<int> {
    int total = 0;
    for (int i = 1; i <= 5; ++i) total += co_await run_blocking([i] { return i * i; });
    co_return total;
  };
  EXPECT_EQ(runtime.block_on(sum()), 55);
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

// On one allowed processor (the first this thread may use) the run time starts one worker, and
// its blocking pool waits for the first blocking work.
TEST(Runtime, StartsOneWorkerForEachProcessorTheProcessMayUse) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  cpu_set_t first;
  CPU_ZERO(&first);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &first);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof first, &first), 0);
  const long before = thread_count();
  std::optional<Runtime> runtime(std::in_place);
  const long started = thread_count() - before;
  runtime.reset();
  ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(started, 1);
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
