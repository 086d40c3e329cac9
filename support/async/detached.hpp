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
#include <unordered_set>
#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/co_spawn.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/query.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace support::async {

template <typename Work>
using DetachedOutcome = std::expected<std::invoke_result_t<Work&>, std::error_code>;

namespace detail {

// A waiter that detached work has not resumed yet.
class PendingCompletion {
 public:
  // Destroys the waiter's handler unresumed, as the context destroys its own pending operations.
  virtual void abandon() noexcept = 0;

 protected:
  ~PendingCompletion() = default;
};

// What detached work shares with the execution context that its waiters run on, and what lets it
// outlive that context. Whatever touches the context's executors does so under `mutex` while the
// lifeline is open; closing it, as the context shuts down, waits for that and abandons every
// waiter still pending, so that work which ends later finds nothing to resume and touches nothing.
class Lifeline {
 public:
  std::mutex mutex;

  // Enters a waiter; false once the lifeline is closed.
  bool hold(PendingCompletion& waiter);
  // Takes a waiter out; `mutex` is held by the caller.
  void let_go(PendingCompletion& waiter) { pending_.erase(&waiter); }
  void close();

 private:
  bool closed_ = false;
  std::unordered_set<PendingCompletion*> pending_;
};

// The lifeline of one execution context, closed when the context shuts down: before any of its
// services is destroyed, and before the scheduler and the strands that the waiters use (services
// shut down newest first, and those exist before any detached work can be awaited).
class LifelineService final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit LifelineService(asio::execution_context& context)
      : asio::execution_context::service(context), lifeline_(std::make_shared<Lifeline>()) {}

  const std::shared_ptr<Lifeline>& lifeline() const { return lifeline_; }

 private:
  void shutdown() override { lifeline_->close(); }

  std::shared_ptr<Lifeline> lifeline_;
};

// The completion of one piece of detached work, shared by its thread and the awaiting side:
// whichever finishes first takes the handler and resumes the waiter; the other finds it gone.
template <typename Handler, typename Outcome>
class DetachedCompletion final : public PendingCompletion {
 public:
  DetachedCompletion(Handler handler, std::shared_ptr<Lifeline> lifeline)
      : handler_(std::move(handler)), lifeline_(std::move(lifeline)) {}

  bool hold() { return lifeline_->hold(*this); }

  void complete(Outcome outcome) {
    // The handler, its executor and the post that resumes it all use the context: the lock keeps
    // the context from shutting down until they are done with it, the moved-from handler and the
    // executor's copy released too.
    const std::lock_guard lock(lifeline_->mutex);
    if (!handler_) return;
    lifeline_->let_go(*this);
    Handler handler = std::move(*handler_);
    handler_.reset();
    const auto resume_on = asio::get_associated_executor(handler);
    asio::post(resume_on, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
      std::move(handler)(std::move(outcome));
    });
  }

  void abandon() noexcept override { handler_.reset(); }

 private:
  std::optional<Handler> handler_;  // guarded by the lifeline's mutex
  std::shared_ptr<Lifeline> lifeline_;
};

// Starts a copy of `work` on a detached thread of its own. Cancelling the await completes it at
// once with `timed_out`; the thread runs on until the work returns and then finds nobody waiting.
template <typename Work>
asio::awaitable<DetachedOutcome<Work>> detached_call(const Work& work) {
  using Outcome = DetachedOutcome<Work>;
  return asio::async_initiate<decltype(asio::use_awaitable), void(Outcome)>(
      [&work](auto handler) {
        asio::execution_context& context = asio::query(asio::get_associated_executor(handler), asio::execution::context);
        std::shared_ptr<Lifeline> lifeline = asio::use_service<LifelineService>(context).lifeline();
        auto cancel = asio::get_associated_cancellation_slot(handler);
        auto completion =
            std::make_shared<DetachedCompletion<decltype(handler), Outcome>>(std::move(handler), std::move(lifeline));
        if (!completion->hold()) return;  // the context is shutting down: the handler goes with it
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
// so neither the run time nor the process waits for it, and the copy owns all that it uses. Once
// the run time is gone, the thread touches nothing of it (see Lifeline).
// (The blocking pool would not do: the run time joins it when it shuts down.)
template <typename Work>
asio::awaitable<DetachedOutcome<Work>> run_detached_until(const Work& work,
                                                          std::chrono::steady_clock::time_point deadline) {
  // The race runs on a strand, so the work's completion and the timer never meet on two threads.
  const auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, detail::race_deadline(work, deadline), asio::use_awaitable);
}

}  // namespace support::async
