// 16-bit samples to the 32-bit floats at 16 kHz that whisper.cpp transcribes.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "speech-whisper/speech_error.hpp"

namespace speech {

inline constexpr std::uint32_t whisper_sample_rate = 16000;

// Scales to full scale 1.0 (s × 2⁻¹⁵) and, unless the rate is already 16 kHz, resamples. More
// than 2³¹ − 1 samples at 16 kHz is refused before anything is allocated.
// `samples` must not be empty.
std::expected<std::vector<float>, SpeechError> to_whisper_samples(std::span<const std::int16_t> samples,
                                                                  std::uint32_t sample_rate);

// Linear interpolation from `sample_rate` (neither 0 nor 16 kHz) to 16 kHz; the output has
// n × 16000 ÷ rate samples, truncated, and the last input sample is paired with itself.
std::expected<std::vector<float>, SpeechError> resample_to_16k(std::span<const std::int16_t> samples,
                                                               std::uint32_t sample_rate);

}  // namespace speech
