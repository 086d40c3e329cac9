#pragma once

#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "execution/execution_input.hpp"

namespace execution {

struct Transcript {
  std::string text;
  std::optional<std::string> language;  // whatever else the service reports; runs ignore it
};

// The failure is the service's own message.
using TranscriptionResult = std::expected<Transcript, std::string>;

// A speech-to-text service that a run can use for audio input. The command line transcribes
// recordings itself before routing, so no run is given one today.
class Transcriber {
 public:
  virtual ~Transcriber() = default;

  // The input is borrowed until the operation completes.
  virtual asio::awaitable<TranscriptionResult> transcribe(const AudioInput& input) const = 0;
};

}  // namespace execution
