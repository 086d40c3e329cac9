#include "cli/audio_commands.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/run_cli.hpp"
#include "speech-whisper/testing/speech_fixtures.hpp"
#include "support/async/runtime.hpp"

namespace cli {
namespace {

using execution::AudioFormat;
using Result = std::expected<std::string, CliError>;

TEST(AudioFormatNames, ReadTheFormatOptionAndThePathTheSameWay) {
  struct Case {
    std::string text;
    AudioFormat from_option;
    AudioFormat from_path;
  };
  const std::vector<Case> cases = {
      {"wav", AudioFormat::Wav, AudioFormat::Wav},
      {"clip.WAV", AudioFormat::Unknown, AudioFormat::Wav},
      {"WaVe", AudioFormat::Wav, AudioFormat::Wav},
      {"take.Raw_PCM16", AudioFormat::Unknown, AudioFormat::Pcm16},
      {"PCM", AudioFormat::Pcm16, AudioFormat::Pcm16},
      {"raw", AudioFormat::Pcm16, AudioFormat::Pcm16},
      {"pcm16", AudioFormat::Pcm16, AudioFormat::Pcm16},
      {"a.b.aac", AudioFormat::Unknown, AudioFormat::M4a},
      {"m4a", AudioFormat::M4a, AudioFormat::M4a},
      {"song.mp3", AudioFormat::Unknown, AudioFormat::Mp3},
      {"FLAC", AudioFormat::Flac, AudioFormat::Flac},
      {"voice.ogg", AudioFormat::Unknown, AudioFormat::OggOpus},
      {"opus", AudioFormat::OggOpus, AudioFormat::OggOpus},
      {"ogg_opus", AudioFormat::OggOpus, AudioFormat::OggOpus},
      {"x.webm", AudioFormat::Unknown, AudioFormat::WebmOpus},
      {"webm_opus", AudioFormat::WebmOpus, AudioFormat::WebmOpus},
      {"clip", AudioFormat::Unknown, AudioFormat::Unknown},
      {"dir.old/clip", AudioFormat::Unknown, AudioFormat::Unknown},  // the text after the dot is "old/clip"
      {"clip.", AudioFormat::Unknown, AudioFormat::Unknown},
      {"", AudioFormat::Unknown, AudioFormat::Unknown},
      {" wav", AudioFormat::Unknown, AudioFormat::Unknown},  // no trimming
      {"WAV\u0130", AudioFormat::Unknown, AudioFormat::Unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_audio_format(c.text), c.from_option) << c.text;
    EXPECT_EQ(audio_format_from_path(c.text), c.from_path) << c.text;
  }
}

TEST(WhisperTranscriberFromCli, TakesTheLanguageGivenElseTheEnvironment) {
  struct Case {
    std::optional<std::string> language;
    std::map<std::string, std::string, std::less<>> variables;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {" DE-at", {{"SPEECH_WHISPER_LANGUAGE", "fr"}}, "de"},
      {"", {{"SPEECH_WHISPER_LANGUAGE", "fr"}}, std::nullopt},  // given, even blank, wins
      {"Auto", {}, "auto"},
      {std::nullopt, {{"SPEECH_WHISPER_LANGUAGE", "fr-CA"}}, "fr"},
      {std::nullopt, {{"SPEECH_WHISPER_LANGUAGE", " AUTO "}}, "auto"},
      {std::nullopt, {{"SPEECH_WHISPER_LANGUAGE", "fr\xff"}}, std::nullopt},
      {std::nullopt, {{"SPEECH_WHISPER_LANGUAGE", "fran\u00e7ais"}}, std::nullopt},
      {std::nullopt, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string, std::less<>> variables = c.variables;
    variables.emplace("SPEECH_WHISPER_MODEL", "/models/tiny.bin");
    const speech::WhisperTranscriber transcriber = whisper_transcriber_from_cli(c.language, environment_of(variables));
    EXPECT_EQ(transcriber.language, c.expected) << ::testing::PrintToString(c.language);
    EXPECT_EQ(transcriber.model_path, "/models/tiny.bin");
    EXPECT_GE(transcriber.threads, 1u);
    EXPECT_LE(transcriber.threads, 4u);
    EXPECT_EQ(transcriber.max_concurrent_requests, 1u);
    EXPECT_EQ(transcriber.max_waiting_requests, 0u);
  }
}

Result run(std::vector<std::string> args, const Environment& env) {
  support::async::Runtime runtime(1);
  return runtime.block_on(run_cli(std::move(args), env));
}

TEST(AudioCommands, ReportReadAndTranscriptionFailures) {
  speech::testing::ScratchDir scratch;
  const std::string wav = (scratch / "clip.wav").string();
  speech::testing::speak_wav(wav, "hello");
  const std::string song = (scratch / "song.mp3").string();
  std::ofstream(song) << "ID3";
  const std::string missing = (scratch / "missing.wav").string();
  const std::string model = (scratch / "no-model.bin").string();
  const Environment env = environment_of({{"SPEECH_WHISPER_MODEL", model}});
  const std::string provider_failed = "transcription provider failed: ";
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"transcribe-audio", missing}, "failed to read audio file " + missing + ": No such file or directory"},
      {{"run-audio", missing}, "failed to read audio file " + missing + ": No such file or directory"},
      {{"transcribe-audio", scratch.path().string()},
       "failed to read audio file " + scratch.path().string() + ": Is a directory"},
      {{"transcribe-audio", song}, provider_failed + "unsupported audio format for speech-whisper MVP: mp3"},
      {{"run-audio", song, "--format", "OPUS"},
       provider_failed + "unsupported audio format for speech-whisper MVP: ogg_opus"},
      {{"transcribe-audio", wav, "--format", "Raw"}, provider_failed + "sample_rate_hz is required for raw pcm16 audio"},
      {{"transcribe-audio", song, "--format", "wave"}, provider_failed + "invalid audio: expected RIFF/WAVE header"},
      {{"transcribe-audio", wav}, provider_failed + "whisper model not found: " + model},
      {{"run-audio", wav, "--sample-rate-hz", "8000", "--language", "de"},
       provider_failed + "whisper model not found: " + model},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.args, env), std::unexpected(CliError::failed(c.expected))) << ::testing::PrintToString(c.args);
  }
}

TEST(AudioCommands, RunAudioRoutesTheTranscriptLikeRunText) {
  speech::testing::ScratchDir scratch;
  const std::string model = (scratch / "model.bin").string();
  speech::testing::write_tiny_whisper_model(model);
  const std::string wav = (scratch / "clip.wav").string();
  speech::testing::speak_wav(wav, "please review my coaching offer");
  const Environment env = environment_of({{"SPEECH_WHISPER_MODEL", model}});

  const Result transcript = run({"transcribe-audio", wav, "--language", "en"}, env);
  ASSERT_TRUE(transcript.has_value()) << transcript.error().message;
  EXPECT_EQ(transcript->front(), ' ');
  // On the debug runtime: the routing model answers every text, so the two outputs agree only
  // when run-audio routed exactly the transcript.
  const Result routed = run({"run-audio", wav, "--language", "en"}, env);
  ASSERT_TRUE(routed.has_value()) << routed.error().message;
  EXPECT_EQ(routed, run({"run-text", "--text", *transcript}, env));
  EXPECT_NE(*routed, *transcript);
}

}  // namespace
}  // namespace cli
