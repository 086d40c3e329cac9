#include "bundra/step_progress.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "bundra/signal_cleanup.hpp"
#include "support/io/stream_write.hpp"

namespace bundra {
namespace {

constexpr auto FRAME_PERIOD = std::chrono::milliseconds(90);

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

// Painted for standard error as it is at the moment of painting.
std::string paint_for_stderr(std::string_view code, std::string_view text) {
  return paint(code, text, stderr_is_terminal());
}

// Waits for a slow reader, as every message does; a line that cannot be written is only decoration.
void write_stderr(std::string_view text) { (void)support::io::write_and_flush(stderr, text); }

void write_plain_line(std::string_view label) {
  write_stderr(fmt::format("{} {}\n", paint_for_stderr(BRACKET_COLOUR, "[*]"), label));
}

}  // namespace

std::string paint(std::string_view code, std::string_view text, bool colour) {
  if (!colour) return std::string(text);
  return fmt::format("\x1b[{}m{}\x1b[0m", code, text);
}

std::string progress_frame(std::size_t index, bool colour) {
  return fmt::format("{}{}{}{}", paint(BRACKET_COLOUR, "[", colour),
                     paint(FILLED_COLOUR, std::string(index + 1, '='), colour),
                     paint(EMPTY_COLOUR, std::string(PROGRESS_FRAME_COUNT - 1 - index, ' '), colour),
                     paint(BRACKET_COLOUR, "]", colour));
}

std::string final_progress_line(std::string_view label, bool colour) {
  return fmt::format("{}{}{} {}", paint(BRACKET_COLOUR, "[", colour),
                     paint(FILLED_COLOUR, std::string(PROGRESS_FRAME_COUNT, '='), colour),
                     paint(BRACKET_COLOUR, "]", colour), paint(LABEL_COLOUR, label, colour));
}

void progress_bar_loop(std::string label, std::shared_ptr<std::atomic<bool>> stop) {
  try {
    std::vector<std::string> frames;
    for (std::size_t i = 0; i < PROGRESS_FRAME_COUNT; ++i) frames.push_back(progress_frame(i, stderr_is_terminal()));
    for (std::size_t n = 0; !stop->load(); ++n) {
      write_stderr(fmt::format("\r{}", frames[n % PROGRESS_FRAME_COUNT]));
      std::this_thread::sleep_for(FRAME_PERIOD);
    }
    write_stderr(fmt::format("\r{}\n", final_progress_line(label, stderr_is_terminal())));
  } catch (...) {
    // Drawing is decoration: a fault here must not take the step down with it.
  }
}

StepProgress StepProgress::start(std::string label) {
  StepProgress progress;
  progress.stop_ = std::make_shared<std::atomic<bool>>(true);
  if (!stderr_is_terminal()) {
    write_plain_line(label);
    return progress;
  }
  progress.stop_->store(false);
  try {
    // The drawing thread never takes the stopping signals: they go to the main thread, which holds
    // them back while a temporary file is not yet covered by their handler. A thread starts with
    // its creator's mask.
    const SignalsHeld held;
    progress.thread_.emplace(progress_bar_loop, label, progress.stop_);
  } catch (const std::system_error&) {
    // No thread to draw with: the plain line still tells which step runs.
    progress.stop_->store(true);
    write_plain_line(label);
  }
  return progress;
}

void StepProgress::finish(StepProgress progress) { progress.stop_drawing(); }

StepProgress::~StepProgress() { stop_drawing(); }

void StepProgress::stop_drawing() {
  if (!thread_ || !thread_->joinable()) return;
  stop_->store(true);
  try {
    thread_->join();
  } catch (const std::system_error&) {
    // A thread that cannot be joined is left to end on its own; the step's result stands.
    thread_->detach();
  }
}

}  // namespace bundra
