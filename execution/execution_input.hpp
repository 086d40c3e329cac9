#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "execution/audio_format.hpp"

// What a run is given to work on: a text, or a recording that a transcriber turns into one.
namespace execution {

struct TextInput {
  std::string text;  // used as given, untrimmed
  std::optional<std::string> language;  // carried for future callers; nothing reads it yet

  bool operator==(const TextInput&) const = default;
};

struct AudioInput {
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> language;
  std::optional<std::uint32_t> sample_rate_hz;
  AudioFormat format = AudioFormat::Unknown;

  bool operator==(const AudioInput&) const = default;
};

using ExecutionInput = std::variant<TextInput, AudioInput>;

}  // namespace execution
