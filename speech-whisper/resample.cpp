// Built with floating-point contraction off: the interpolation must round after each operation,
// so that every build yields the same samples.
#include "speech-whisper/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace speech {
namespace {

constexpr float full_scale = 0.000030517578125f;  // 2⁻¹⁵

float scaled(std::int16_t sample) { return static_cast<float>(sample) * full_scale; }

}  // namespace

std::expected<std::vector<float>, SpeechError> to_whisper_samples(std::span<const std::int16_t> samples,
                                                                  std::uint32_t sample_rate) {
  if (sample_rate == 0) return std::unexpected(InvalidAudio{"sample rate must be greater than zero"});
  if (sample_rate != whisper_sample_rate) return resample_to_16k(samples, sample_rate);
  std::vector<float> out(samples.size());
  std::ranges::transform(samples, out.begin(), scaled);
  return out;
}

std::expected<std::vector<float>, SpeechError> resample_to_16k(std::span<const std::int16_t> samples,
                                                               std::uint32_t sample_rate) {
  const std::uint64_t n = samples.size();
  const std::uint64_t count = n * whisper_sample_rate / sample_rate;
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
