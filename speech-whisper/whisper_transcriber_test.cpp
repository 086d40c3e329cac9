#include "speech-whisper/whisper_transcriber.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "speech-whisper/testing/speech_fixtures.hpp"
#include "support/async/runtime.hpp"
#include "system-limits/testing/fake_system_tree.hpp"

namespace speech {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Result = std::expected<std::string, SpeechError>;

// A mono (unless told otherwise) 16 kHz (likewise) WAV file holding the given bytes as its data.
Bytes wav_with_data(const Bytes& data, std::uint16_t channels = 1, std::uint32_t rate = 16000) {
  auto u16 = [](std::uint16_t v) { return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; };
  auto u32 = [&](std::uint32_t v) {
    Bytes out = u16(static_cast<std::uint16_t>(v));
    Bytes high = u16(static_cast<std::uint16_t>(v >> 16));
    out.insert(out.end(), high.begin(), high.end());
    return out;
  };
  Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0};
  for (const Bytes& part : {u16(1), u16(channels), u32(rate), u32(2 * rate * channels), u16(2 * channels), u16(16)}) {
    out.insert(out.end(), part.begin(), part.end());
  }
  for (const Bytes& part : {Bytes{'d', 'a', 't', 'a'}, u32(static_cast<std::uint32_t>(data.size())), data}) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

Result transcribe(const WhisperTranscriber& transcriber, TranscriptionRequest request) {
  support::async::Runtime runtime(1);
  return runtime.block_on(transcriber.transcribe(request));
}

TEST(WhisperTranscriber, RefusesUnusableAudioBeforeLookingForTheModel) {
  const WhisperTranscriber transcriber{"/nonexistent/model.bin", std::nullopt, 1, 1, 0};
  const Bytes two_samples = {1, 0, 2, 0};
  struct Case {
    TranscriptionRequest request;
    SpeechError expected;
  };
  std::vector<Case> cases;
  for (AudioFormat format : {AudioFormat::M4a, AudioFormat::Mp3, AudioFormat::Flac, AudioFormat::OggOpus,
                             AudioFormat::WebmOpus, AudioFormat::Unknown}) {
    cases.push_back({{wav_with_data(two_samples), std::nullopt, 16000, format}, UnsupportedFormat{format}});
  }
  const std::vector<Case> more = {
      // The rate is asked for before the bytes are looked at.
      {{{1, 2, 3}, std::nullopt, std::nullopt, AudioFormat::Pcm16}, MissingSampleRate{AudioFormat::Pcm16}},
      {{{1, 2, 3}, std::nullopt, 16000, AudioFormat::Pcm16}, InvalidAudio{"pcm16 byte length must be even"}},
      {{two_samples, std::nullopt, 16000, AudioFormat::Wav}, InvalidAudio{"expected RIFF/WAVE header"}},
      {{wav_with_data({1, 0, 2, 0, 3, 0}, 2), std::nullopt, std::nullopt, AudioFormat::Wav},
       InvalidAudio{"interleaved wav sample count is not divisible by channel count"}},
      // Decodable audio reaches the model test first, even when it is empty.
      {{{}, std::nullopt, 16000, AudioFormat::Pcm16}, ModelNotFound{"/nonexistent/model.bin"}},
      {{wav_with_data(two_samples), std::nullopt, std::nullopt, AudioFormat::Wav},
       ModelNotFound{"/nonexistent/model.bin"}},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  for (const Case& c : cases) {
    EXPECT_EQ(transcribe(transcriber, c.request), std::unexpected(c.expected)) << fmt::format("{}", c.expected);
  }
}

TEST(WhisperTranscriber, ChecksTheSamplesOnceTheModelFileExists) {
  // Anything that exists passes the model test, a folder included; whisper.cpp then refuses it.
  testing::ScratchDir scratch;
  const WhisperTranscriber transcriber{scratch.path().string(), std::nullopt, 1, 1, 0};
  struct Case {
    TranscriptionRequest request;
    SpeechError expected;
  };
  const std::vector<Case> cases = {
      {{{}, std::nullopt, 16000, AudioFormat::Pcm16}, InvalidAudio{"pcm sample buffer is empty"}},
      {{wav_with_data({}), std::nullopt, std::nullopt, AudioFormat::Wav}, InvalidAudio{"pcm sample buffer is empty"}},
      {{{1, 0}, std::nullopt, 0, AudioFormat::Pcm16}, InvalidAudio{"sample rate must be greater than zero"}},
      {{{1, 0, 2, 0}, std::nullopt, 48000, AudioFormat::Pcm16}, InvalidAudio{"resampled audio would be empty"}},
      // 280 KB declaring 1 Hz would resample to 2.24 billion samples (8.96 GB).
      {{wav_with_data(Bytes(280'000, 1), 1, 1), std::nullopt, std::nullopt, AudioFormat::Wav},
       InvalidAudio{"pcm sample buffer is too large"}},
      {{{1, 0, 2, 0}, std::nullopt, 16000, AudioFormat::Pcm16}, Bridge{"failed to initialize whisper context"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(transcribe(transcriber, c.request), std::unexpected(c.expected)) << fmt::format("{}", c.expected);
  }
}

// A spoken sentence, as espeak-ng writes it (22,050 Hz mono) and as sox reshapes it.
struct SpokenRecordings {
  testing::ScratchDir scratch;
  std::filesystem::path model = scratch / "model.bin";
  Bytes wav_22k;
  Bytes wav_16k_stereo;
  Bytes wav_16k_three_channels;  // sox writes the extensible header for more than two
  Bytes raw_16k_mono;

  SpokenRecordings() {
    testing::write_tiny_whisper_model(model);
    testing::speak_wav(scratch / "speech.wav", "please review my coaching offer");
    testing::convert_audio(scratch / "speech.wav", scratch / "stereo.wav", {"-r", "16000", "-c", "2"});
    testing::convert_audio(scratch / "speech.wav", scratch / "three.wav", {"-r", "16000", "-c", "3"});
    testing::convert_audio(scratch / "speech.wav", scratch / "mono.raw",
                           {"-r", "16000", "-c", "1", "-t", "raw", "-e", "signed-integer", "-b", "16", "-L"});
    wav_22k = testing::read_bytes(scratch / "speech.wav");
    wav_16k_stereo = testing::read_bytes(scratch / "stereo.wav");
    wav_16k_three_channels = testing::read_bytes(scratch / "three.wav");
    raw_16k_mono = testing::read_bytes(scratch / "mono.raw");
  }
};

// Little-endian 16-bit samples of a 440 Hz tone at the given rate.
Bytes tone_pcm16(std::size_t count, std::uint32_t rate) {
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) {
    const auto sample = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / rate));
    out.push_back(static_cast<std::uint8_t>(sample));
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8));
  }
  return out;
}

TEST(WhisperTranscriber, TranscribesRecordingsShorterThanWhisperCppsWindow) {
  testing::ScratchDir scratch;
  testing::write_tiny_whisper_model(scratch / "model.bin");
  const WhisperTranscriber transcriber{(scratch / "model.bin").string(), std::string("en"), 2, 1, 0};
  struct Case {
    std::size_t samples;
    std::uint32_t rate;
  };
  // Counts as whisper.cpp receives them: 5 samples at 8 kHz are 10 at 16 kHz. 1,799 is one short
  // of the least that whisper.cpp transcribes rather than skips.
  for (const Case c : {Case{1, 16000}, Case{10, 16000}, Case{200, 16000}, Case{5, 8000}, Case{1799, 16000}}) {
    const Result result =
        transcribe(transcriber, {tone_pcm16(c.samples, c.rate), std::nullopt, c.rate, AudioFormat::Pcm16});
    ASSERT_TRUE(result.has_value()) << c.samples << " samples: " << fmt::format("{}", result.error());
    EXPECT_FALSE(result->empty()) << c.samples << " samples were skipped, not transcribed";
  }
}

TEST(WhisperTranscriber, TranscribesSpokenRecordingsWithTheRealBridge) {
  SpokenRecordings audio;
  const WhisperTranscriber transcriber{audio.model.string(), std::nullopt, 2, 1, 0};
  const Result first = transcribe(transcriber, {audio.wav_22k, "en-GB", std::nullopt, AudioFormat::Wav});
  ASSERT_TRUE(first.has_value()) << fmt::format("{}", first.error());
  EXPECT_GT(first->size(), 1u);
  EXPECT_EQ(first->front(), ' ') << "whisper.cpp's segment texts begin with a space, and it is kept";
  // The same recording on the same cached context gives the same text.
  EXPECT_EQ(transcribe(transcriber, {audio.wav_22k, "en-GB", std::nullopt, AudioFormat::Wav}), first);

  // sox copies the mono signal into every channel, so the mix-down gives back the raw samples.
  const Result mono = transcribe(transcriber, {audio.raw_16k_mono, std::nullopt, 16000, AudioFormat::Pcm16});
  ASSERT_TRUE(mono.has_value()) << fmt::format("{}", mono.error());
  for (const Bytes& wav : {audio.wav_16k_stereo, audio.wav_16k_three_channels}) {
    EXPECT_EQ(transcribe(transcriber, {wav, std::nullopt, 44100, AudioFormat::Wav}), mono);
  }
}

// How far this process's resident memory rose above its level before `work`, in KiB. The kernel's
// record of the peak is reset first.
template <typename Work>
long resident_growth_kib(Work work) {
  auto status_kib = [](const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    }
    return -1L;
  };
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = status_kib("VmRSS:");
  work();
  return status_kib("VmHWM:") - before;
}

// Under a memory limit of 64 MiB (a fake cgroup tree), a small file that declares 8 Hz would
// become 2.1 billion samples at 16 kHz and a spectrogram of them, 21 GB in all: it is refused
// before any of it is allocated. A recording that fits is transcribed under the same limit.
TEST(WhisperTranscriber, RefusesARecordingThatCouldNeverFitTheMemoryItMayUse) {
  system_limits::testing::FakeSystemTree tree;
  tree.write("proc/meminfo", "MemTotal:       16777216 kB\nSwapTotal:             0 kB\n");
  tree.write("proc/self/cgroup", "0::/job\n");
  tree.write("sys/fs/cgroup/job/memory.max", "67108864\n");
  testing::ScratchDir scratch;
  testing::write_tiny_whisper_model(scratch / "model.bin");
  const WhisperTranscriber transcriber{.model_path = (scratch / "model.bin").string(),
                                      .language = std::string("en"),
                                      .threads = 1,
                                      .max_concurrent_requests = 1,
                                      .max_waiting_requests = 0,
                                      .system_roots = tree.roots()};

  const Bytes two_megabytes_at_8_hz = wav_with_data(Bytes(2'000'000, 1), 1, 8);
  Result refused;
  const long growth = resident_growth_kib(
      [&] { refused = transcribe(transcriber, {two_megabytes_at_8_hz, std::nullopt, std::nullopt, AudioFormat::Wav}); });
  EXPECT_EQ(refused, std::unexpected(SpeechError{InvalidAudio{"pcm sample buffer is too large"}}));
  EXPECT_LT(growth, 16 * 1024) << "KiB";

  const Result fits = transcribe(transcriber, {tone_pcm16(8000, 8000), std::nullopt, 8000, AudioFormat::Pcm16});
  ASSERT_TRUE(fits.has_value()) << fmt::format("{}", fits.error());
}

}  // namespace
}  // namespace speech
