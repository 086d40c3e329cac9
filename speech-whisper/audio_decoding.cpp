#include "speech-whisper/audio_decoding.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace speech {
namespace {

std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

bool has_tag(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view tag) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data() + at), tag.size()) == tag;
}

std::unexpected<SpeechError> invalid(std::string message) {
  return std::unexpected<SpeechError>(InvalidAudio{std::move(message)});
}

constexpr std::uint16_t format_pcm = 1;
constexpr std::uint16_t format_extensible = 0xfffe;
// The extensible header's subtype for PCM, 00000001-0000-0010-8000-00aa00389b71, as it is stored.
constexpr std::array<std::uint8_t, 16> pcm_subtype = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                      0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

// Real format chunks hold a few dozen bytes (the extensible header 40); one that declares more
// than this is refused rather than waited for.
constexpr std::uint32_t max_format_chunk_size = 4096;

// The bytes that hold a format chunk's plain fields, and those of a whole extensible header.
constexpr std::size_t plain_format_size = 16;
constexpr std::size_t extensible_format_size = 40;

struct FormatChunk {
  bool pcm;          // plain PCM, or an extensible header whose subtype is PCM
  bool sixteen_bit;  // each sample in 16 bits
  std::uint16_t channels;
  std::uint32_t sample_rate;
};

// The body of a "fmt " chunk of 16 bytes or more: format code (at 0), channels (2), sample rate
// (4), bits per sample (14); an extensible header adds its own size (16), the valid bits of each
// sample (18), the channel mask (20) and the subtype (24).
FormatChunk read_format(std::span<const std::uint8_t> body) {
  const std::uint16_t code = read_u16(body, 0);
  const std::uint16_t bits = read_u16(body, 14);
  FormatChunk format{code == format_pcm, bits == 16, read_u16(body, 2), read_u32(body, 4)};
  // An extension shorter than its 22 bytes holds no subtype to trust, and the samples stay refused.
  if (code == format_extensible && body.size() >= extensible_format_size && read_u16(body, 16) >= 22 &&
      std::ranges::equal(body.subspan(24, pcm_subtype.size()), pcm_subtype)) {
    // Fewer valid bits sit left-justified in their 16-bit container, so the container read as a
    // 16-bit sample is the signal at full scale; 0 leaves the count unsaid. More than the
    // container holds is no 16-bit PCM.
    format.pcm = true;
    format.sixteen_bit = format.sixteen_bit && read_u16(body, 18) <= 16;
  }
  return format;
}

}  // namespace

// Only the bytes that decide the format are waited for: the size it declares may be more than
// the file holds, or than a stream will ever send.
std::expected<std::optional<WavChunkWalk::Format>, SpeechError> WavChunkWalk::judge_format(
    std::uint32_t size, std::span<const std::uint8_t> arrived) {
  if (size < plain_format_size) {
    if (arrived.size() < size) return std::nullopt;  // a cut chunk is reported as cut
    return invalid("wav fmt chunk is too small");
  }
  if (arrived.size() < plain_format_size) return std::nullopt;
  const bool extensible = read_u16(arrived, 0) == format_extensible && size >= extensible_format_size;
  if (extensible && arrived.size() < extensible_format_size) return std::nullopt;
  const FormatChunk format = read_format(arrived);
  if (!format.pcm) return invalid("only PCM WAV is supported");
  if (!format.sixteen_bit) return invalid("only 16-bit PCM WAV is supported");
  if (format.channels == 0) return invalid("wav channel count must be greater than zero");
  if (size > max_format_chunk_size) {
    return invalid(fmt::format("wav fmt chunk is too large: {} bytes, more than {}", size, max_format_chunk_size));
  }
  return Format{format.sample_rate, format.channels};
}

std::expected<void, SpeechError> WavChunkWalk::advance(std::span<const std::uint8_t> first_bytes) {
  return walk(first_bytes, false);
}

std::expected<WavAudio, SpeechError> WavChunkWalk::finish(std::span<const std::uint8_t> bytes) {
  if (std::expected<void, SpeechError> walked = walk(bytes, true); !walked) {
    return std::unexpected(std::move(walked.error()));
  }
  if (!format_) return invalid("only PCM WAV is supported");
  if (!data_) return invalid("wav data chunk is missing");
  std::expected<std::vector<std::int16_t>, SpeechError> samples =
      decode_pcm16(bytes.subspan(data_->offset, data_->size));
  if (!samples) return std::unexpected(std::move(samples.error()));
  return WavAudio{std::move(*samples), format_->sample_rate, format_->channels};
}

// Of a file that is not whole, a chunk (or the header) that has not fully arrived is waited for:
// only the end of the file can say that it is cut short.
std::expected<void, SpeechError> WavChunkWalk::walk(std::span<const std::uint8_t> bytes, bool whole) {
  if (!header_checked_) {
    if (bytes.size() < wav_header_size && !whole) return {};
    // The RIFF size field is not trusted: the chunks are walked to the real end of the bytes.
    if (bytes.size() < wav_header_size || !has_tag(bytes, 0, "RIFF") || !has_tag(bytes, 8, "WAVE")) {
      return invalid("expected RIFF/WAVE header");
    }
    header_checked_ = true;
  }
  while (next_chunk_ + 8 <= bytes.size()) {
    const std::uint32_t size = read_u32(bytes, next_chunk_ + 4);
    const std::size_t body = next_chunk_ + 8;
    const std::span<const std::uint8_t> arrived = bytes.subspan(body, std::min<std::size_t>(size, bytes.size() - body));
    std::optional<Format> format;
    if (has_tag(bytes, next_chunk_, "fmt ")) {
      std::expected<std::optional<Format>, SpeechError> judged = judge_format(size, arrived);
      if (!judged) return std::unexpected(std::move(judged.error()));
      format = *judged;  // decided once the chunk is whole, perhaps before
    }
    if (arrived.size() < size) {
      if (!whole) return {};
      return invalid("wav chunk extends past end of file");
    }
    if (format) {
      format_ = format;
    } else if (has_tag(bytes, next_chunk_, "data")) {
      data_ = Span{body, size};
    }
    next_chunk_ = body + size + (size % 2);  // chunks of odd size carry one pad byte
  }
  return {};
}

std::expected<WavAudio, SpeechError> parse_wav(std::span<const std::uint8_t> bytes) {
  return WavChunkWalk{}.finish(bytes);
}

std::expected<std::vector<std::int16_t>, SpeechError> decode_pcm16(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 2 != 0) return invalid("pcm16 byte length must be even");
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(read_u16(bytes, 2 * i));
  return samples;
}

std::expected<std::vector<std::int16_t>, SpeechError> downmix_to_mono(WavAudio audio) {
  if (audio.channels == 0) return invalid("wav channel count must be greater than zero");
  if (audio.channels == 1) return std::move(audio.samples);
  if (audio.samples.size() % audio.channels != 0) {
    return invalid("interleaved wav sample count is not divisible by channel count");
  }
  std::vector<std::int16_t> mono(audio.samples.size() / audio.channels);
  for (std::size_t frame = 0; frame < mono.size(); ++frame) {
    std::int32_t sum = 0;
    for (std::size_t channel = 0; channel < audio.channels; ++channel) {
      sum += audio.samples[frame * audio.channels + channel];
    }
    mono[frame] = static_cast<std::int16_t>(sum / static_cast<std::int32_t>(audio.channels));  // C++ truncates
  }
  return mono;
}

}  // namespace speech
