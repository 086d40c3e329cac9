// Blocking work that may never return, such as a host-name lookup that a stalled resolver keeps
// waiting: awaited only until a deadline, then left behind.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace support::async {

template <typename Work>
using DetachedOutcome = std::expected<std::invoke_result_t<Work&>, std::error_code>;

namespace detail {

// The completion of one piece of detached work, shared by its thread and the awaiting side:
// whichever finishes first takes the handler and resumes the waiter; the other finds it gone.
template <typename Handler, typename Outcome>
class DetachedCompletion {
 public:
  explicit DetachedCompletion(Handler handler) : handler_(std::move(handler)) {}

  void complete(Outcome outcome) {
    std::optional<Handler> taken;
    {
      const std::lock_guard lock(mutex_);
      if (!handler_) return;
      taken.emplace(std::move(*handler_));
      handler_.reset();
    }
    auto resume_on = asio::get_associated_executor(*taken);
    asio::post(resume_on, [handler = std::move(*taken), outcome = std::move(outcome)]() mutable {
      std::move(handler)(std::move(outcome));
    });
  }

 private:
  std::mutex mutex_;
  std::optional<Handler> handler_;
};

// Starts a copy of `work` on a detached thread of its own. Cancelling the await completes it at
// once with `timed_out`; the thread runs on until the work returns and then finds nobody waiting.
template <typename Work>
asio::awaitable<DetachedOutcome<Work>> detached_call(const Work& work) {
  using Outcome = DetachedOutcome<Work>;
  return asio::async_initiate<decltype(asio::use_awaitable), void(Outcome)>(
      [&work](auto handler) {
        auto cancel = asio::get_associated_cancellation_slot(handler);
        auto completion = std::make_shared<DetachedCompletion<decltype(handler), Outcome>>(std::move(handler));
        if (cancel.is_connected()) {
          cancel.assign([completion](asio::cancellation_type) {
            completion->complete(std::unexpected(std::make_error_code(std::errc::timed_out)));
          });
        }
        try {
          std::thread([completion, job = work]() mutable { completion->complete(job()); }).detach();
        } catch (const std::system_error& failure) {
          completion->complete(std::unexpected(failure.code()));
        }
      },
      asio::use_awaitable);
}

template <typename Work>
asio::awaitable<DetachedOutcome<Work>> race_deadline(const Work& work, std::chrono::steady_clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto outcome = co_await (detached_call(work) || timer.async_wait(asio::use_awaitable));
  if (outcome.index() == 1) co_return std::unexpected(std::make_error_code(std::errc::timed_out));
  co_return std::get<0>(std::move(outcome));
}

}  // namespace detail

// Runs a copy of `work` on a thread of its own and awaits its result until `deadline`; after the
// deadline the result is `std::errc::timed_out`, and when no thread can be started, the system's
// error. Work that cannot be cancelled is left behind at the deadline: its thread is detached,
// so neither the run time nor the process waits for it, and the copy owns all that it uses.
// (The blocking pool would not do: the run time joins it when it shuts down.)
template <typename Work>
asio::awaitable<DetachedOutcome<Work>> run_detached_until(const Work& work,
                                                          std::chrono::steady_clock::time_point deadline) {
  // The race runs on a strand, so the work's completion and the timer never meet on two threads.
  const auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, detail::race_deadline(work, deadline), asio::use_awaitable);
}

}  // namespace support::async
