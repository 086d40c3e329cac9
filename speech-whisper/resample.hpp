// 16-bit samples to the 32-bit floats at 16 kHz that whisper.cpp transcribes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "speech-whisper/speech_error.hpp"

namespace speech {

inline constexpr std::uint32_t whisper_sample_rate = 16000;

// What transcribing this many 16 kHz samples holds at once, at the least: the float samples,
// whisper.cpp's copy of them with 30 seconds of silence added, and its spectrogram of that copy
// (80 mel bins of 4 bytes for every 10 ms).
std::uint64_t transcription_working_bytes(std::uint64_t samples_at_16k);

// Scales to full scale 1.0 (s × 2⁻¹⁵) and, unless the rate is already 16 kHz, resamples. More
// than 2³¹ − 1 samples at 16 kHz, or a transcription whose working memory exceeds `memory_limit`
// (the most the process could ever be given, when known), is refused before anything is
// allocated. `samples` must not be empty.
std::expected<std::vector<float>, SpeechError> to_whisper_samples(std::span<const std::int16_t> samples,
                                                                  std::uint32_t sample_rate,
                                                                  std::optional<std::uint64_t> memory_limit = {});

// Linear interpolation from `sample_rate` (neither 0 nor 16 kHz) to 16 kHz; the output has
// n × 16000 ÷ rate samples, truncated, and the last input sample is paired with itself.
std::expected<std::vector<float>, SpeechError> resample_to_16k(std::span<const std::int16_t> samples,
                                                               std::uint32_t sample_rate);

}  // namespace speech
