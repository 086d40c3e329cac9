// Recordings to 16-bit samples: RIFF/WAVE files with 16-bit PCM, and raw little-endian PCM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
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

// The walk over a WAV file's chunks, which can go on as the file arrives: the same code judges the
// first bytes of a file and decodes the whole, so the two cannot disagree. A format chunk that
// refuses the recording (not 16-bit PCM, no channels, far larger than any real one) refuses it as
// soon as the bytes that decide it have arrived, whatever follows and whatever size it declares; a
// later format chunk replaces an earlier one it would accept.
class WavChunkWalk {
 public:
  // Walks on over the chunks that lie whole in `first_bytes`: all of the file's bytes so far, at
  // each call the same ones and perhaps more. An error is the one the whole file gives, whatever
  // follows; none while only the rest can tell.
  std::expected<void, SpeechError> advance(std::span<const std::uint8_t> first_bytes);

  // Walks to the end of `bytes`, the whole file, and decodes it: a "data" chunk must be there;
  // other chunks are skipped, and a later "data" chunk replaces an earlier one.
  std::expected<WavAudio, SpeechError> finish(std::span<const std::uint8_t> bytes);

 private:
  std::expected<void, SpeechError> walk(std::span<const std::uint8_t> bytes, bool whole);

  struct Format {  // of an accepted format chunk
    std::uint32_t sample_rate;
    std::uint16_t channels;
  };
  // A format chunk of `size` bytes by those of its body that have `arrived`: accepted, refused, or
  // none while the rest can still tell.
  static std::expected<std::optional<Format>, SpeechError> judge_format(std::uint32_t size,
                                                                        std::span<const std::uint8_t> arrived);
  struct Span {  // offsets, as the bytes may move between calls
    std::size_t offset;
    std::size_t size;
  };
  bool header_checked_ = false;
  std::size_t next_chunk_ = wav_header_size;
  std::optional<Format> format_;
  std::optional<Span> data_;
};

// Reads a whole WAV file: its "fmt " chunk must describe 16-bit PCM, plainly or as an extensible
// header whose subtype is PCM (see WavChunkWalk).
std::expected<WavAudio, SpeechError> parse_wav(std::span<const std::uint8_t> bytes);

// Signed 16-bit little-endian samples; the byte count must be even.
std::expected<std::vector<std::int16_t>, SpeechError> decode_pcm16(std::span<const std::uint8_t> bytes);

// One sample per frame: the mean of the frame's channels, truncated toward zero.
std::expected<std::vector<std::int16_t>, SpeechError> downmix_to_mono(WavAudio audio);

}  // namespace speech
