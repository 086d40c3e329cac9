// Shows on standard error that one step of the packer runs: a plain "[*] label" line when
// standard error is not a terminal, else an animated bar drawn by a thread of its own, replaced
// by a full bar and the label when the step finishes. Standard output is never touched.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace bundra {

inline constexpr std::size_t PROGRESS_FRAME_COUNT = 24;

// SGR codes: the brackets, the filled part, the empty part, the label.
inline constexpr std::string_view BRACKET_COLOUR = "36";
inline constexpr std::string_view FILLED_COLOUR = "34";
inline constexpr std::string_view EMPTY_COLOUR = "90";
inline constexpr std::string_view LABEL_COLOUR = "32";

// The text wrapped in the escape sequences of `code` when `colour` is set, else the bare text.
std::string paint(std::string_view code, std::string_view text, bool colour);

// Frame `index` (0 to 23): index + 1 "=" and 23 - index spaces between the brackets.
std::string progress_frame(std::size_t index, bool colour);

// The full bar of 24 "=", a space and the label.
std::string final_progress_line(std::string_view label, bool colour);

class StepProgress {
 public:
  // Prints the plain line or starts drawing at once.
  static StepProgress start(std::string label);

  // Stops drawing and returns once the final line is written. Called however the step ended.
  static void finish(StepProgress progress);

  StepProgress(StepProgress&&) = default;
  StepProgress& operator=(StepProgress&&) = delete;
  ~StepProgress();

 private:
  StepProgress() = default;
  void stop_drawing();

  std::shared_ptr<std::atomic<bool>> stop_;
  std::optional<std::thread> thread_;  // absent when standard error is not a terminal
};

// The drawing thread: a frame every 90 ms until `stop` is seen after a sleep, then the final
// line. Errors of writing are ignored.
void progress_bar_loop(std::string label, std::shared_ptr<std::atomic<bool>> stop);

}  // namespace bundra
