// Recordings to 16-bit samples: RIFF/WAVE files with 16-bit PCM, and raw little-endian PCM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "speech-whisper/speech_error.hpp"

namespace speech {

struct WavAudio {
  std::vector<std::int16_t> samples;  // interleaved by channel, in file order
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  bool operator==(const WavAudio&) const = default;
};

// "RIFF", a size that is not trusted, "WAVE": how every WAV file begins.
inline constexpr std::size_t wav_header_size = 12;

// Whether a file that begins with `bytes` (at least wav_header_size of them, or all of a shorter
// file) can be a WAV file: "expected RIFF/WAVE header" otherwise, whatever follows.
std::expected<void, SpeechError> check_wav_header(std::span<const std::uint8_t> bytes);

// Reads a whole WAV file: its "fmt " chunk must describe 16-bit PCM, plainly or as an extensible
// header whose subtype is PCM, and a "data" chunk must be there; other chunks are skipped, and a
// later "fmt " or "data" chunk replaces an earlier one.
std::expected<WavAudio, SpeechError> parse_wav(std::span<const std::uint8_t> bytes);

// Signed 16-bit little-endian samples; the byte count must be even.
std::expected<std::vector<std::int16_t>, SpeechError> decode_pcm16(std::span<const std::uint8_t> bytes);

// One sample per frame: the mean of the frame's channels, truncated toward zero.
std::expected<std::vector<std::int16_t>, SpeechError> downmix_to_mono(WavAudio audio);

}  // namespace speech
