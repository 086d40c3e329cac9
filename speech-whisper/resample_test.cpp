#include "speech-whisper/resample.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace speech {
namespace {

std::unexpected<SpeechError> invalid(std::string message) {
  return std::unexpected<SpeechError>(InvalidAudio{std::move(message)});
}

TEST(ToWhisperSamples, ScalesAt16kAndInterpolatesOtherRates) {
  struct Case {
    std::vector<std::int16_t> samples;
    std::uint32_t rate;
    std::expected<std::vector<float>, SpeechError> expected;
  };
  const std::vector<Case> cases = {
      {{-32768, 0, 16384, 32767}, 16000, std::vector<float>{-1.0f, 0.0f, 0.5f, 0.999969482421875f}},
      // Positions 0, 0.5, 1, 1.5, 2, 2.5: the last two pair the last sample with itself.
      {{0, 16384, -16384}, 8000, std::vector<float>{0.0f, 0.25f, 0.5f, 0.0f, -0.5f, -0.5f}},
      // Positions 0 and 1.5.
      {{0, 16384, 32767}, 24000, std::vector<float>{0.0f, 0.7499847412109375f}},
      {{16384, 0, 0}, 48000, std::vector<float>{0.5f}},
      {{16384, 0}, 48000, invalid("resampled audio would be empty")},
      {{1}, 16001, invalid("resampled audio would be empty")},
      {{1, 2}, 0, invalid("sample rate must be greater than zero")},
      // 134,218 × 16000 ÷ 1 is just over 2³¹ − 1: refused before 8.6 GB are allocated.
      {std::vector<std::int16_t>(134'218, 1), 1, invalid("pcm sample buffer is too large")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_whisper_samples(c.samples, c.rate), c.expected) << c.rate << " Hz";
  }
}

// One second at 8 kHz is 16,000 samples at 16 kHz; whisper.cpp adds 480,000 of silence and makes
// 80 mel bins for each of the 3,100 frames of 160 samples.
TEST(ToWhisperSamples, RefusesWhatCouldNeverFitTheMemoryLimit) {
  const std::vector<std::int16_t> one_second(8000, 1);
  const std::uint64_t working = transcription_working_bytes(16000);
  EXPECT_EQ(working, (16'000 + 496'000 + 80 * 3'100) * 4u);
  EXPECT_EQ(to_whisper_samples(one_second, 8000, working)->size(), 16'000u);
  EXPECT_EQ(to_whisper_samples(one_second, 8000, working - 1), invalid("pcm sample buffer is too large"));
}

TEST(ResampleTo16k, TruncatesTheOutputCount) {
  const std::vector<std::int16_t> samples(100, 1000);
  EXPECT_EQ(resample_to_16k(samples, 44100)->size(), 36u);  // 100 × 16000 ÷ 44100 = 36.28
  EXPECT_EQ(resample_to_16k(samples, 15999)->size(), 100u);
  EXPECT_EQ(resample_to_16k(samples, 1)->size(), 1'600'000u);
}

}  // namespace
}  // namespace speech
