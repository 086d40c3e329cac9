/*
 * Renders each SpeechError alternative as its display text by visiting the variant with one
 * overload per alternative.
 */
#include "speech-whisper/speech_error.hpp"

namespace speech {
namespace {

// std::visit needs an overload for every alternative, so a new SpeechError alternative fails to
// compile until Display handles it.
struct Display {
  std::string operator()(const ModelNotFound& e) const { return fmt::format("whisper model not found: {}", e.model_path); }
  std::string operator()(const ReadAudio& e) const {
    return fmt::format("failed to read audio file {}: {}", e.path, e.io_error);
  }
  std::string operator()(const UnsupportedFormat& e) const {
    // The format is printed by its execution::to_string name, such as "ogg_opus".
    return fmt::format("unsupported audio format for speech-whisper MVP: {}", execution::to_string(e.format));
  }
  std::string operator()(const MissingSampleRate& e) const {
    return fmt::format("sample_rate_hz is required for raw {} audio", execution::to_string(e.format));
  }
  std::string operator()(const InvalidAudio& e) const { return fmt::format("invalid audio: {}", e.message); }
  std::string operator()(const JoinFailed& e) const {
    return fmt::format("blocking transcription task failed: {}", e.message);
  }
  std::string operator()(const Bridge& e) const { return fmt::format("whisper.cpp failed: {}", e.message); }
};

}  // namespace

std::string to_string(const SpeechError& error) { return std::visit(Display{}, error); }

}  // namespace speech
