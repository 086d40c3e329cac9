// Built with floating-point contraction off: the interpolation must round after each operation,
// so that every build yields the same samples.
#include "speech-whisper/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace speech {
namespace {

constexpr float full_scale = 0.000030517578125f;  // 2⁻¹⁵
// whisper.cpp's spectrogram: 30 seconds of silence after the samples, a 400-sample window that
// moves 160 samples a frame, and at least 80 mel bins.
constexpr std::uint64_t padding_samples = 30 * whisper_sample_rate;
constexpr std::uint64_t frame_step = 160;
constexpr std::uint64_t fewest_mel_bins = 80;

float scaled(std::int16_t sample) { return static_cast<float>(sample) * full_scale; }

// n × 16000 ÷ rate, truncated; exact in 64 bits for any count of 16-bit samples a file can hold.
std::uint64_t resampled_count(std::uint64_t n, std::uint32_t sample_rate) {
  return n * whisper_sample_rate / sample_rate;
}

}  // namespace

std::uint64_t transcription_working_bytes(std::uint64_t samples_at_16k) {
  const std::uint64_t padded = samples_at_16k + padding_samples;
  return (samples_at_16k + padded + fewest_mel_bins * (padded / frame_step)) * sizeof(float);
}

std::expected<std::vector<float>, SpeechError> to_whisper_samples(std::span<const std::int16_t> samples,
                                                                  std::uint32_t sample_rate,
                                                                  std::optional<std::uint64_t> memory_limit) {
  if (sample_rate == 0) return std::unexpected(InvalidAudio{"sample rate must be greater than zero"});
  // Checked before anything is allocated: a small file declaring a very low rate would otherwise
  // grow to gigabytes, and the kernel would end the process rather than fail an allocation. The
  // bridge counts samples in 32 bits (over 37 hours at 16 kHz).
  constexpr auto bridge_limit = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  const std::uint64_t count = resampled_count(samples.size(), sample_rate);
  if (count > bridge_limit || (memory_limit && transcription_working_bytes(count) > *memory_limit)) {
    return std::unexpected(InvalidAudio{"pcm sample buffer is too large"});
  }
  if (sample_rate != whisper_sample_rate) return resample_to_16k(samples, sample_rate);
  std::vector<float> out(samples.size());
  std::ranges::transform(samples, out.begin(), scaled);
  return out;
}

std::expected<std::vector<float>, SpeechError> resample_to_16k(std::span<const std::int16_t> samples,
                                                               std::uint32_t sample_rate) {
  const std::uint64_t count = resampled_count(samples.size(), sample_rate);
  if (count == 0) return std::unexpected(InvalidAudio{"resampled audio would be empty"});
  const double ratio = static_cast<double>(sample_rate) / static_cast<double>(whisper_sample_rate);
  std::vector<float> out(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const double position = static_cast<double>(i) * ratio;
    // Below n by construction; the bound only guards against rounding at the very end.
    const std::size_t k = std::min(static_cast<std::size_t>(std::floor(position)), samples.size() - 1);
    const float a = scaled(samples[k]);
    const float b = scaled(samples[std::min(k + 1, samples.size() - 1)]);
    const float fraction = static_cast<float>(position - static_cast<double>(k));
    out[i] = (b - a) * fraction + a;
  }
  return out;
}

}  // namespace speech
