// WAV and raw PCM decoding, mixing down and resampling to 16 kHz, the road of a recording to
// whisper.cpp. Whatever the bytes, decoding ends in samples or an error; a file whose first bytes,
// arriving one at a time, are refused is refused whole, the same way; decoded samples written as a
// plain WAV file decode the same; the mix and the resampled floats have the lengths the format
// promises and stay within the range of their input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "speech-whisper/audio_decoding.hpp"
#include "speech-whisper/resample.hpp"
#include "support/testing/fuzz_expect.hpp"

namespace {

using support::testing::fuzz_expect;

// Resampling writes n × 16000 ÷ rate floats: a tiny rate turns a few samples into millions. The
// target skips those so that executions stay fast; the length rule is still checked below it.
constexpr std::uint64_t max_resampled = std::uint64_t{1} << 20;

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put_u16(out, static_cast<std::uint16_t>(value));
  put_u16(out, static_cast<std::uint16_t>(value >> 16));
}

void put_tag(std::vector<std::uint8_t>& out, const char (&tag)[5]) { out.insert(out.end(), tag, tag + 4); }

std::vector<std::uint8_t> plain_wav(const speech::WavAudio& audio) {
  const auto data_size = static_cast<std::uint32_t>(audio.samples.size() * 2);
  std::vector<std::uint8_t> out;
  put_tag(out, "RIFF");
  put_u32(out, 36 + data_size);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, audio.channels);
  put_u32(out, audio.sample_rate);
  put_u32(out, audio.sample_rate * audio.channels * 2);
  put_u16(out, static_cast<std::uint16_t>(audio.channels * 2));
  put_u16(out, 16);
  put_tag(out, "data");
  put_u32(out, data_size);
  for (const std::int16_t sample : audio.samples) put_u16(out, static_cast<std::uint16_t>(sample));
  return out;
}

void check_whisper_samples(std::span<const std::int16_t> samples, std::uint32_t rate) {
  if (samples.empty() || rate == 0) return;
  const std::uint64_t expected = rate == speech::whisper_sample_rate
                                     ? samples.size()
                                     : std::uint64_t{samples.size()} * speech::whisper_sample_rate / rate;
  if (expected > max_resampled) return;
  const auto floats = speech::to_whisper_samples(samples, rate);
  fuzz_expect(floats.has_value() == (expected > 0), "only audio that would resample to nothing is refused");
  if (!floats) return;
  fuzz_expect(floats->size() == expected, "16 kHz audio has n × 16000 ÷ rate samples");
  const auto [low, high] = std::ranges::minmax(samples);
  const float scale = 1.0f / 32768.0f;
  for (const float value : *floats) {
    fuzz_expect(value >= static_cast<float>(low) * scale && value <= static_cast<float>(high) * scale,
                "interpolated samples lie within the input's range");
  }
}

void check_wav(std::span<const std::uint8_t> bytes) {
  const auto audio = speech::parse_wav(bytes);
  speech::WavChunkWalk walk;
  for (std::size_t arrived = 0; arrived <= bytes.size(); ++arrived) {
    const auto early = walk.advance(bytes.first(arrived));
    if (early) continue;
    fuzz_expect(!audio && audio.error() == early.error(),
                "a file refused by its first bytes is refused whole, with the same error");
    break;
  }
  if (!audio) return;
  fuzz_expect(audio->channels > 0, "decoded audio has channels");
  const auto again = speech::parse_wav(plain_wav(*audio));
  fuzz_expect(again && *again == *audio, "decoded audio written as a plain WAV file decodes the same");

  const auto mono = speech::downmix_to_mono(*audio);
  fuzz_expect(mono.has_value() == (audio->samples.size() % audio->channels == 0),
              "only audio with a partial frame fails to mix down");
  if (!mono) return;
  fuzz_expect(mono->size() == audio->samples.size() / audio->channels, "the mix has one sample per frame");
  for (std::size_t frame = 0; frame < mono->size(); ++frame) {
    const auto channels = std::span(audio->samples).subspan(frame * audio->channels, audio->channels);
    const auto [low, high] = std::ranges::minmax(channels);
    fuzz_expect((*mono)[frame] >= low && (*mono)[frame] <= high, "a frame's mix lies within its channels");
  }
  check_whisper_samples(*mono, audio->sample_rate);
}

void check_pcm(std::span<const std::uint8_t> bytes) {
  const auto samples = speech::decode_pcm16(bytes);
  fuzz_expect(samples.has_value() == (bytes.size() % 2 == 0), "only an odd byte count is refused");
  if (!samples) return;
  fuzz_expect(samples->size() == bytes.size() / 2, "two bytes make one sample");
  for (std::size_t i = 0; i < samples->size(); ++i) {
    fuzz_expect(static_cast<std::uint16_t>((*samples)[i]) == (bytes[2 * i] | bytes[2 * i + 1] << 8),
                "samples are little-endian");
  }
  check_whisper_samples(*samples, speech::whisper_sample_rate);
  check_whisper_samples(*samples, 44100);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  check_wav(bytes);
  check_pcm(bytes);
  return 0;
}
