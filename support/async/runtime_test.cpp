#include "support/async/runtime.hpp"

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace support::async {
namespace {

asio::awaitable<std::thread::id> blocking_thread_id() {
  co_return co_await run_blocking([] { return std::this_thread::get_id(); });
}

TEST(Runtime, BlockOnReturnsTheTaskResult) {
  Runtime runtime(2);
  auto task = []() -> asio::awaitable<std::string> { co_return "done"; };
  EXPECT_EQ(runtime.block_on(task()), "done");
}

TEST(Runtime, BlockingWorkRunsOffTheCallingThreadAndResumesWithItsResult) {
  Runtime runtime(1);
  EXPECT_EQ(Runtime::current(), &runtime);
  std::thread::id blocking_id = runtime.block_on(blocking_thread_id());
  EXPECT_NE(blocking_id, std::this_thread::get_id());

  // Several blocking steps in one sequential task, each awaited at once.
  auto sum = []() -> asio::awaitable<int> {
    int total = 0;
    for (int i = 1; i <= 5; ++i) total += co_await run_blocking([i] { return i * i; });
    co_return total;
  };
  EXPECT_EQ(runtime.block_on(sum()), 55);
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
