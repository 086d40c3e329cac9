#include "speech-whisper/bridge/whisper_bridge.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ggml.h"
#include "speech-whisper/testing/speech_fixtures.hpp"

namespace {

using speech::testing::ScratchDir;

struct Outcome {
  int32_t status;
  std::string out;
  std::string err;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "status=" << o.status << " out=\"" << o.out << "\" err=\"" << o.err << "\"";
}

// A warbling tone: something for the encoder to look at, without any external program.
std::vector<float> tone(double seconds) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / 16000;
    samples[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 300 * t) * std::sin(2 * M_PI * 3 * t));
  }
  return samples;
}

struct Call {
  std::string model_path;
  std::vector<float> samples = tone(0.5);
  const char* language = "en";
  std::int32_t threads = 2;
  std::uint32_t max_concurrent = 1;
  std::uint32_t max_waiting = 0;
  std::size_t out_len = 1024;

  Outcome run() const {
    std::vector<char> out(out_len + 1, '#');  // one guard byte past the length the bridge is told
    std::vector<char> err(256, '#');
    const int32_t status =
        speech_whisper_transcribe(model_path.c_str(), samples.data(), static_cast<int32_t>(samples.size()), language,
                                  threads, max_concurrent, max_waiting, out.data(), out_len, err.data(), err.size());
    EXPECT_EQ(out.back(), '#') << "written past the output buffer";
    return {status, status == 0 ? std::string(out.data()) : std::string(out.begin(), out.end() - 1),
            status == 0 ? std::string(err.begin(), err.end()) : std::string(err.data())};
  }
};

TEST(WhisperBridge, RefusesEmptyArgumentsBeforeLoadingAnything) {
  const std::vector<float> samples = tone(0.1);
  char out[16];
  struct Case {
    const char* model_path;
    const float* samples;
    int32_t count;
    char* out;
    std::size_t out_len;
    std::string expected;
  };
  // The model path names no file: a check made after loading would report the context instead.
  const char* missing = "/nonexistent/model.bin";
  const std::vector<Case> cases = {
      {nullptr, samples.data(), 10, out, sizeof out, "model path is empty"},
      {"", samples.data(), 10, out, sizeof out, "model path is empty"},
      {missing, nullptr, 10, out, sizeof out, "pcm sample buffer is empty"},
      {missing, samples.data(), 0, out, sizeof out, "pcm sample buffer is empty"},
      {missing, samples.data(), -5, out, sizeof out, "pcm sample buffer is empty"},
      {missing, samples.data(), 10, nullptr, sizeof out, "output buffer is empty"},
      {missing, samples.data(), 10, out, 0, "output buffer is empty"},
  };
  for (const Case& c : cases) {
    char err[64];
    EXPECT_EQ(speech_whisper_transcribe(c.model_path, c.samples, c.count, nullptr, 1, 1, 0, c.out, c.out_len, err,
                                        sizeof err),
              WHISPER_BRIDGE_INVALID_ARGUMENT);
    EXPECT_EQ(std::string(err), c.expected);
  }

  // The error text is cut to the buffer and always ends with a NUL; without a buffer it is dropped.
  char small[5] = {'#', '#', '#', '#', '#'};
  EXPECT_EQ(speech_whisper_transcribe("", samples.data(), 10, nullptr, 1, 1, 0, out, sizeof out, small, sizeof small),
            1);
  EXPECT_EQ(std::string(small, sizeof small), std::string("mode\0", 5));
  char untouched = '#';
  EXPECT_EQ(speech_whisper_transcribe("", samples.data(), 10, nullptr, 1, 1, 0, out, sizeof out, &untouched, 0), 1);
  EXPECT_EQ(untouched, '#');
  EXPECT_EQ(speech_whisper_transcribe("", samples.data(), 10, nullptr, 1, 1, 0, out, sizeof out, nullptr, 64), 1);
}

TEST(WhisperBridge, ReportsContextFailuresWithoutRememberingThem) {
  ScratchDir scratch;
  const std::string model = (scratch / "model.bin").string();
  std::ofstream(model) << "not a whisper model";
  const Outcome context_failed{WHISPER_BRIDGE_CONTEXT_FAILED, std::string(1024, '#'),
                               "failed to initialize whisper context"};
  EXPECT_EQ(Call{.model_path = (scratch / "missing.bin").string()}.run(), context_failed);
  EXPECT_EQ(Call{.model_path = model}.run(), context_failed);
  EXPECT_EQ((Call{.model_path = model, .max_concurrent = 0}.run()),
            (Outcome{WHISPER_BRIDGE_NO_CONCURRENCY, std::string(1024, '#'),
                     "whisper max_concurrent_requests must be greater than zero"}));

  // The next call tries the file again.
  speech::testing::write_tiny_whisper_model(model);
  EXPECT_EQ(Call{.model_path = model}.run().status, WHISPER_BRIDGE_OK);
}

TEST(WhisperBridge, RefusesAModelFileCutShort) {
  ScratchDir scratch;
  const std::string model = (scratch / "model.bin").string();
  speech::testing::write_tiny_whisper_model(model);
  const std::vector<std::uint8_t> whole = speech::testing::read_bytes(model);
  ASSERT_GT(whole.size(), 1'000'000u);

  // Cut in the header (whisper.cpp aborted in ggml), in the mel filters, in the vocabulary (an
  // empty transcript), among the tensors, and one byte short of the end (the last tensor loaded
  // in part, and the transcription "succeeded").
  for (const std::size_t size : {std::size_t{3}, std::size_t{20}, std::size_t{1'000}, std::size_t{100'000},
                                 std::size_t{1'000'000}, whole.size() - 1}) {
    const std::string cut = (scratch / fmt::format("cut-{}.bin", size)).string();
    std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(whole.data()), std::streamsize(size));
    const Outcome outcome = Call{.model_path = cut}.run();
    EXPECT_EQ(outcome.status, WHISPER_BRIDGE_CONTEXT_FAILED) << size << " bytes: " << outcome;
    EXPECT_EQ(outcome.err, "failed to initialize whisper context") << size << " bytes";
  }
  EXPECT_EQ(Call{.model_path = model}.run().status, WHISPER_BRIDGE_OK);
}

TEST(WhisperBridge, WritesTheTranscriptOnlyWhenItFits) {
  ScratchDir scratch;
  const std::string model = (scratch / "model.bin").string();
  speech::testing::write_tiny_whisper_model(model);

  const Outcome full = Call{.model_path = model}.run();
  ASSERT_EQ(full.status, WHISPER_BRIDGE_OK) << full;
  ASSERT_GT(full.out.size(), 1u);
  EXPECT_EQ(full.out.front(), ' ');
  // A null or empty language means auto.
  const Outcome detected = Call{.model_path = model, .language = "auto"}.run();
  ASSERT_EQ(detected.status, WHISPER_BRIDGE_OK) << detected;
  EXPECT_EQ((Call{.model_path = model, .language = nullptr}.run()), detected);
  EXPECT_EQ((Call{.model_path = model, .language = ""}.run()), detected);

  EXPECT_EQ((Call{.model_path = model, .out_len = full.out.size() + 1}.run().out), full.out);
  EXPECT_EQ((Call{.model_path = model, .out_len = full.out.size()}.run()),
            (Outcome{WHISPER_BRIDGE_OUTPUT_TOO_SMALL, std::string(full.out.size(), '#'),
                     "transcript output buffer is too small"}));
  // The context went back to the pool: with one slot and no waiting place, the next call runs.
  EXPECT_EQ(Call{.model_path = model}.run(), full);
}

TEST(WhisperBridge, RefusesACallerBeyondTheSlotAndWaitingLimits) {
  ScratchDir scratch;
  const std::string model = (scratch / "model.bin").string();
  speech::testing::write_tiny_whisper_model(model);
  ASSERT_EQ(Call{.model_path = model}.run().status, WHISPER_BRIDGE_OK);  // loads the context once

  // A long recording holds the one slot (it may wait for it) while short calls with no waiting
  // place keep asking: at least one of them must be turned away.
  std::atomic<bool> long_done = false;
  Outcome long_outcome;
  std::thread long_call([&] {
    long_outcome = Call{.model_path = model, .samples = tone(60.0), .max_waiting = 1}.run();
    long_done = true;
  });
  std::vector<Outcome> refused;
  while (!long_done && refused.empty()) {
    Outcome quick = Call{.model_path = model, .samples = tone(0.2)}.run();
    if (quick.status != WHISPER_BRIDGE_OK) refused.push_back(quick);
  }
  long_call.join();
  EXPECT_EQ(long_outcome.status, WHISPER_BRIDGE_OK) << long_outcome;
  ASSERT_EQ(refused.size(), 1u) << "the long transcription ended before any refusal";
  EXPECT_EQ(refused[0].status, WHISPER_BRIDGE_BUSY);
  EXPECT_EQ(refused[0].err, "whisper concurrency limit reached");

  // Callers within the waiting limit take turns on the one slot and all succeed.
  const Outcome expected = Call{.model_path = model}.run();
  std::vector<Outcome> outcomes(3);
  std::vector<std::thread> callers;
  for (Outcome& outcome : outcomes) {
    callers.emplace_back([&] { outcome = Call{.model_path = model, .max_waiting = 2}.run(); });
  }
  for (std::thread& caller : callers) caller.join();
  for (const Outcome& outcome : outcomes) EXPECT_EQ(outcome, expected);
}

// espeak-ng's words as sox hands them to whisper.cpp: mono 16 kHz floats.
std::vector<float> spoken_samples(const ScratchDir& scratch, std::string_view text) {
  speech::testing::speak_wav(scratch / "speech.wav", text);
  speech::testing::convert_audio(scratch / "speech.wav", scratch / "speech.f32",
                                 {"-r", "16000", "-c", "1", "-t", "raw", "-e", "floating-point", "-b", "32", "-L"});
  const std::vector<std::uint8_t> bytes = speech::testing::read_bytes(scratch / "speech.f32");
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// A tiny model of one file type, at the smallest state its blocks tile.
struct FileTypeCase {
  std::string type;
  int state;
  bool accepted;
  // Made without ggml's quantizer: at the width that blocks of 256 need, the vocabulary alone is
  // 13 million weights, which take it seconds (most i-quants first build a search grid). Zero
  // weights go through the same kernels; a text context of 8 leaves whisper.cpp room for its
  // prompt alone, so that it computes every weight once and samples no noise from them.
  bool zero_weights = false;
};

std::ostream& operator<<(std::ostream& os, const FileTypeCase& c) { return os << c.type; }

class WhisperFileTypes : public testing::TestWithParam<FileTypeCase> {};

// Each file type whisper.cpp's loader has a weight type for: what the model check accepts runs a
// whole transcription of a spoken sentence through its kernels, and what it refuses is refused as
// any model whisper.cpp cannot use, before whisper.cpp computes anything. Random weights also
// hear a word; all-zero weights have none to say, so their transcript is empty.
TEST_P(WhisperFileTypes, TranscribeToTheEndOrAreRefusedAsUnusable) {
  const FileTypeCase& c = GetParam();
  ScratchDir scratch;
  const std::string model = (scratch / "model.bin").string();
  std::vector<std::string> options = {"--type", c.type, "--state", std::to_string(c.state)};
  if (c.zero_weights) options.insert(options.end(), {"--zero-weights", "--text-context", "8"});
  speech::testing::write_tiny_whisper_model(model, 42, options);

  const Outcome outcome =
      Call{.model_path = model, .samples = spoken_samples(scratch, "review my offer"), .threads = 1}.run();
  if (c.accepted) {
    EXPECT_EQ(outcome.status, WHISPER_BRIDGE_OK) << outcome;
    EXPECT_EQ(outcome.out.empty(), c.zero_weights) << outcome;
  } else {
    EXPECT_EQ(outcome, (Outcome{WHISPER_BRIDGE_CONTEXT_FAILED, std::string(1024, '#'),
                                "failed to initialize whisper context"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllLoaderTypes, WhisperFileTypes,
    testing::Values(
        // whisper.cpp's encoder convolves by unfolding its input into f16 columns (ggml's im2col),
        // which ggml's CPU backend does only for f16 kernels: an all-f32 file aborted there.
        FileTypeCase{"f32", 16, false},
        FileTypeCase{"f16", 16, true}, FileTypeCase{"bf16", 16, true}, FileTypeCase{"q4_0", 32, true},
        FileTypeCase{"q4_1", 32, true}, FileTypeCase{"q5_0", 32, true}, FileTypeCase{"q5_1", 32, true},
        FileTypeCase{"q8_0", 32, true}, FileTypeCase{"q1_0", 128, true}, FileTypeCase{"mxfp4", 32, true},
        FileTypeCase{"nvfp4", 64, true}, FileTypeCase{"iq4_nl", 32, true}, FileTypeCase{"q2_K", 256, true, true},
        FileTypeCase{"q3_K", 256, true, true}, FileTypeCase{"q4_K", 256, true, true},
        FileTypeCase{"q5_K", 256, true, true}, FileTypeCase{"q6_K", 256, true, true},
        FileTypeCase{"iq4_xs", 256, true, true}, FileTypeCase{"iq2_xxs", 256, true, true},
        FileTypeCase{"iq2_xs", 256, true, true}, FileTypeCase{"iq2_s", 256, true, true},
        FileTypeCase{"iq3_xxs", 256, true, true}, FileTypeCase{"iq3_s", 256, true, true},
        FileTypeCase{"iq1_s", 256, true, true}, FileTypeCase{"iq1_m", 256, true, true}),
    [](const testing::TestParamInfo<FileTypeCase>& info) { return info.param.type; });

// What whisper.cpp or ggml still aborts on ends the process with one line on standard error, once
// the bridge has been used, and nothing on standard output, where ggml's debugger wrote.
TEST(WhisperBridgeDeathTest, AnAbortInsideGgmlWritesOneLine) {
  // A plain fork, so that the child writes where this process reads; no thread runs here yet.
  GTEST_FLAG_SET(death_test_style, "fast");
  ScratchDir scratch;
  const std::string model = (scratch / "model.bin").string();
  speech::testing::write_tiny_whisper_model(model);
  const std::string standard_output = (scratch / "stdout").string();
  EXPECT_EXIT(
      {
        const int out = open(standard_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0) std::_Exit(1);
        if (Call{.model_path = model}.run().status != WHISPER_BRIDGE_OK) std::_Exit(1);
        GGML_ABORT("tensor %d is broken", 7);
      },
      testing::KilledBySignal(SIGABRT), "^error: ggml aborted: [^\n]*: tensor 7 is broken\n$");
  EXPECT_TRUE(std::filesystem::exists(standard_output));
  EXPECT_EQ(std::filesystem::file_size(standard_output), 0u);
}

}  // namespace
