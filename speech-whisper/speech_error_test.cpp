/*
 * Checks the display text of every SpeechError alternative, formatted through fmt.
 */
#include "speech-whisper/speech_error.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace speech {
namespace {

TEST(SpeechError, DisplayTexts) {
  struct Case {
    SpeechError error;
    std::string expected;
  };
  // Both a named format and AudioFormat::Unknown are covered, so the fallback name prints as well.
  const std::vector<Case> cases = {
      {ModelNotFound{"/m/x.bin"}, "whisper model not found: /m/x.bin"},
      {ReadAudio{"a.wav", "No such file or directory"}, "failed to read audio file a.wav: No such file or directory"},
      {UnsupportedFormat{AudioFormat::OggOpus}, "unsupported audio format for speech-whisper MVP: ogg_opus"},
      {UnsupportedFormat{AudioFormat::Unknown}, "unsupported audio format for speech-whisper MVP: unknown"},
      {MissingSampleRate{AudioFormat::Pcm16}, "sample_rate_hz is required for raw pcm16 audio"},
      {InvalidAudio{"wav data chunk is missing"}, "invalid audio: wav data chunk is missing"},
      {JoinFailed{"cancelled"}, "blocking transcription task failed: cancelled"},
      {Bridge{"whisper_full failed"}, "whisper.cpp failed: whisper_full failed"},
  };
  for (const Case& c : cases) {
    // Formatting with "{}" goes through the fmt::formatter specialisation, which calls to_string,
    // instead of calling to_string directly.
    EXPECT_EQ(fmt::format("{}", c.error), c.expected);
  }
}

}  // namespace
}  // namespace speech
