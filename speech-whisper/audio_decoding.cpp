#include "speech-whisper/audio_decoding.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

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

struct FormatChunk {
  std::uint16_t audio_format;
  std::uint16_t channels;
  std::uint32_t sample_rate;
  std::uint16_t bits_per_sample;
};

}  // namespace

std::expected<WavAudio, SpeechError> parse_wav(std::span<const std::uint8_t> bytes) {
  // The RIFF size field is not trusted: the chunks are walked to the real end of the bytes.
  if (bytes.size() < 12 || !has_tag(bytes, 0, "RIFF") || !has_tag(bytes, 8, "WAVE")) {
    return invalid("expected RIFF/WAVE header");
  }
  std::optional<FormatChunk> format;
  std::optional<std::span<const std::uint8_t>> data;
  std::size_t offset = 12;
  while (offset + 8 <= bytes.size()) {
    const std::uint32_t size = read_u32(bytes, offset + 4);
    const std::size_t body = offset + 8;
    if (size > bytes.size() - body) return invalid("wav chunk extends past end of file");
    if (has_tag(bytes, offset, "fmt ")) {
      if (size < 16) return invalid("wav fmt chunk is too small");
      format = FormatChunk{read_u16(bytes, body), read_u16(bytes, body + 2), read_u32(bytes, body + 4),
                           read_u16(bytes, body + 14)};
    } else if (has_tag(bytes, offset, "data")) {
      data = bytes.subspan(body, size);
    }
    offset = body + size + (size % 2);  // chunks of odd size carry one pad byte
  }
  if (!format || format->audio_format != 1) return invalid("only PCM WAV is supported");
  if (format->bits_per_sample != 16) return invalid("only 16-bit PCM WAV is supported");
  if (format->channels == 0) return invalid("wav channel count must be greater than zero");
  if (!data) return invalid("wav data chunk is missing");
  std::expected<std::vector<std::int16_t>, SpeechError> samples = decode_pcm16(*data);
  if (!samples) return std::unexpected(std::move(samples.error()));
  return WavAudio{std::move(*samples), format->sample_rate, format->channels};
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
