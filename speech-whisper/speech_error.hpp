// Why a recording could not be transcribed.
#pragma once

#include <string>
#include <variant>

#include <fmt/format.h>

#include "execution/audio_format.hpp"

namespace speech {

using execution::AudioFormat;

struct ModelNotFound {
  std::string model_path;
  bool operator==(const ModelNotFound&) const = default;
};
// For callers that read the recording from a file; `transcribe` itself is given bytes.
struct ReadAudio {
  std::string path;
  std::string io_error;
  bool operator==(const ReadAudio&) const = default;
};
struct UnsupportedFormat {
  AudioFormat format;
  bool operator==(const UnsupportedFormat&) const = default;
};
struct MissingSampleRate {
  AudioFormat format;
  bool operator==(const MissingSampleRate&) const = default;
};
struct InvalidAudio {
  std::string message;
  bool operator==(const InvalidAudio&) const = default;
};
struct JoinFailed {
  std::string message;
  bool operator==(const JoinFailed&) const = default;
};
struct Bridge {
  std::string message;
  bool operator==(const Bridge&) const = default;
};

using SpeechError =
    std::variant<ModelNotFound, ReadAudio, UnsupportedFormat, MissingSampleRate, InvalidAudio, JoinFailed, Bridge>;

// The display text, such as "whisper model not found: /models/x.bin".
std::string to_string(const SpeechError& error);

}  // namespace speech

template <>
struct fmt::formatter<speech::SpeechError> : fmt::formatter<std::string> {
  auto format(const speech::SpeechError& error, format_context& ctx) const {
    return fmt::formatter<std::string>::format(speech::to_string(error), ctx);
  }
};
