/*
 * Removes one covered temporary file when SIGINT, SIGTERM or SIGHUP arrives, then lets the signal
 * end the process with its default action. cover_on_signal copies the folder descriptor and name
 * into static storage before setting the flag the handler reads, and installs the handler on each
 * signal not ignored; uncover_on_signal clears the flag and restores the saved actions.
 */
#include "bundra/signal_cleanup.hpp"

#include <algorithm>
#include <array>
#include <atomic>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace bundra {
namespace {

constexpr std::array<int, 3> STOPPING_SIGNALS = {SIGINT, SIGTERM, SIGHUP};

// Read by the handler, so plain data that a signal may interrupt the writing of only while
// `covered` is 0.
volatile std::sig_atomic_t covered = 0;
int covered_folder = -1;
std::array<char, 256> covered_name{};
std::array<struct sigaction, STOPPING_SIGNALS.size()> previous_actions{};
std::array<bool, STOPPING_SIGNALS.size()> replaced{};

sigset_t stopping_signals() {
  sigset_t set;
  ::sigemptyset(&set);
  for (const int signal : STOPPING_SIGNALS) ::sigaddset(&set, signal);
  return set;
}

extern "C" void remove_covered_and_stop(int signal) {
  if (covered != 0) ::unlinkat(covered_folder, covered_name.data(), 0);
  // Ended by the signal itself, as the caller expects; it is held until this handler returns.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

SignalsHeld::SignalsHeld() {
  const sigset_t held = stopping_signals();
  ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

SignalsHeld::~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void cover_on_signal(int folder, std::string_view name) {
  covered = 0;
  covered_folder = folder;
  // A name longer than 255 bytes is cut short, which keeps one byte free for the terminating zero.
  const std::size_t size = std::min(name.size(), covered_name.size() - 1);
  std::copy_n(name.data(), size, covered_name.begin());
  covered_name[size] = '\0';
  // The fence keeps the name's writes from moving past covered = 1, so the handler never reads a
  // half-copied name.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  covered = 1;
  struct sigaction action {};
  action.sa_handler = remove_covered_and_stop;
  ::sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < STOPPING_SIGNALS.size(); ++i) {
    // A signal handled since an earlier cover keeps its first saved action, so the action restored
    // later is the one from before any cover.
    if (replaced[i]) continue;
    struct sigaction current {};
    ::sigaction(STOPPING_SIGNALS[i], nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;
    replaced[i] = ::sigaction(STOPPING_SIGNALS[i], &action, &previous_actions[i]) == 0;
  }
}

void uncover_on_signal() {
  covered = 0;
  for (std::size_t i = 0; i < STOPPING_SIGNALS.size(); ++i) {
    if (replaced[i]) ::sigaction(STOPPING_SIGNALS[i], &previous_actions[i], nullptr);
    replaced[i] = false;
  }
}

}  // namespace bundra
