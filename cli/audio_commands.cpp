#include "cli/audio_commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "cli/runtime_setup.hpp"
#include "execution/route_and_run_text.hpp"
#include "speech-whisper/language.hpp"
#include "speech-whisper/model_path.hpp"
#include "speech-whisper/speech_error.hpp"
#include "support/async/runtime.hpp"
#include "support/io/debug_line.hpp"
#include "support/io/system_error.hpp"
#include "support/text/case.hpp"
#include "support/text/terminal_text.hpp"
#include "system-limits/available_processors.hpp"

namespace cli {
namespace {

using execution::AudioFormat;
using CliResult = std::expected<std::string, CliError>;
using Bytes = std::vector<std::uint8_t>;

// More threads than this buy a transcription little and take them from everything else.
constexpr std::size_t max_transcription_threads = 4;

// A recording as read: all of it, or its first bytes alone when they showed that the transcriber
// would refuse it whatever follows.
struct Recording {
  Bytes bytes;
  std::optional<speech::SpeechError> refusal;
  // All that was read; for a refused recording, the length of a regular file, and unknown for a
  // stream, whose rest is not read.
  std::optional<std::uint64_t> size;
};

std::optional<std::uint64_t> regular_file_size(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

// Reads the file to its end, or only until its first bytes show a refusal (its header, its format
// chunk), so that an endless stream (/dev/zero) or a huge file that cannot be transcribed is refused
// at once. Each read(2) takes what a pipe holds, so a slow writer's bytes are judged as soon as they
// are there. A recording that is not refused is bounded only by memory, as before.
std::expected<Recording, std::string> read_recording(const std::string& path, AudioFormat format,
                                                     std::optional<std::uint32_t> sample_rate_hz) {
  // The stream owns the descriptor and closes it; its buffer is never used.
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::unexpected(support::io::system_error_text(errno));
  const int fd = fileno(file.get());
  Recording recording;
  speech::RecordingJudge judge(format, sample_rate_hz);
  std::uint8_t buffer[1 << 16];
  try {
    while (true) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::unexpected(support::io::system_error_text(errno));
      if (got == 0) break;
      recording.bytes.insert(recording.bytes.end(), buffer, buffer + got);
      recording.refusal = judge.refusal(recording.bytes);
      if (recording.refusal) {
        recording.size = regular_file_size(fd);
        return recording;
      }
    }
  } catch (const std::bad_alloc&) {
    // A recording larger than memory is a read failure like any other, not a crash of the pool.
    return std::unexpected(support::io::system_error_text(ENOMEM));
  } catch (const std::length_error&) {
    return std::unexpected(support::io::system_error_text(ENOMEM));
  }
  recording.size = recording.bytes.size();
  return recording;
}

asio::awaitable<std::expected<Recording, CliError>> read_audio_file(const std::string& path, AudioFormat format,
                                                                    std::optional<std::uint32_t> sample_rate_hz) {
  auto read = [&] { return read_recording(path, format, sample_rate_hz); };
  std::expected<Recording, std::string> recording = co_await support::async::run_blocking(read);
  if (!recording) {
    const speech::SpeechError error = speech::ReadAudio{path, std::move(recording.error())};
    // One line: the path is the user's, and may hold anything.
    co_return std::unexpected(CliError::failed(support::text::escape_for_terminal(fmt::format("{}", error))));
  }
  co_return std::move(*recording);
}

CliError provider_failed(const speech::SpeechError& error) {
  return CliError::failed(support::text::escape_for_terminal(fmt::format("transcription provider failed: {}", error)));
}

AudioFormat chosen_format(const std::optional<std::string>& format, const std::string& path) {
  return format ? parse_audio_format(*format) : audio_format_from_path(path);
}

}  // namespace

AudioFormat parse_audio_format(std::string_view text) {
  const std::string name = support::text::to_ascii_lower(text);
  if (name == "wav" || name == "wave") return AudioFormat::Wav;
  if (name == "pcm" || name == "raw" || name == "pcm16" || name == "raw_pcm16") return AudioFormat::Pcm16;
  if (name == "m4a" || name == "aac") return AudioFormat::M4a;
  if (name == "mp3") return AudioFormat::Mp3;
  if (name == "flac") return AudioFormat::Flac;
  if (name == "ogg" || name == "opus" || name == "ogg_opus") return AudioFormat::OggOpus;
  if (name == "webm" || name == "webm_opus") return AudioFormat::WebmOpus;
  return AudioFormat::Unknown;
}

AudioFormat audio_format_from_path(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  return parse_audio_format(dot == std::string_view::npos ? path : path.substr(dot + 1));
}

speech::WhisperTranscriber whisper_transcriber_from_cli(const std::optional<std::string>& language,
                                                        const Environment& env) {
  std::optional<std::string> chosen = language ? language : env_text(env, "SPEECH_WHISPER_LANGUAGE");
  return speech::WhisperTranscriber{
      .model_path = speech::resolve_whisper_model_path(env),
      .language = chosen ? speech::configured_language(std::move(*chosen)) : std::nullopt,
      .threads = std::min(system_limits::available_processors(), max_transcription_threads),
      .max_concurrent_requests = 1,
      .max_waiting_requests = 0,
  };
}

asio::awaitable<CliResult> transcribe_for_cli(const std::optional<std::string>& language,
                                              std::optional<std::uint32_t> sample_rate_hz, AudioFormat format,
                                              Bytes&& audio, const Environment& env) {
  const speech::WhisperTranscriber transcriber = whisper_transcriber_from_cli(language, env);
  const speech::TranscriptionRequest request{std::move(audio), language, sample_rate_hz, format};
  std::expected<std::string, speech::SpeechError> transcript = co_await transcriber.transcribe(request);
  if (!transcript) co_return std::unexpected(provider_failed(transcript.error()));
  co_return std::move(*transcript);
}

asio::awaitable<CliResult> transcribe_audio(const command::TranscribeAudio& command, const Environment& env) {
  const AudioFormat format = chosen_format(command.format, command.path);
  std::expected<Recording, CliError> audio = co_await read_audio_file(command.path, format, command.sample_rate_hz);
  if (!audio) co_return std::unexpected(std::move(audio.error()));
  if (audio->refusal) co_return std::unexpected(provider_failed(*audio->refusal));
  co_return co_await transcribe_for_cli(command.language, command.sample_rate_hz, format, std::move(audio->bytes),
                                        env);
}

asio::awaitable<CliResult> run_audio(const command::RunAudio& command, const CliModelConfig& config,
                                     const Environment& env) {
  const execution::CliRuntime runtime = build_cli_runtime(config);
  const AudioFormat format = chosen_format(command.format, command.path);
  std::expected<Recording, CliError> audio = co_await read_audio_file(command.path, format, command.sample_rate_hz);
  if (!audio) co_return std::unexpected(std::move(audio.error()));

  // A stream refused by its first bytes has no known size to describe.
  if (command.debug && audio->size) {
    // The same settings as the transcription below will use.
    const speech::WhisperTranscriber transcriber = whisper_transcriber_from_cli(command.language, env);
    support::io::write_debug_line(
        fmt::format("audio_debug path={} bytes={} format={} whisper_model={} whisper_language={} whisper_threads={}",
                    command.path, *audio->size, execution::to_string(format), transcriber.model_path,
                    transcriber.language.value_or("auto"), transcriber.threads));
  }
  if (audio->refusal) co_return std::unexpected(provider_failed(*audio->refusal));
  CliResult transcript = co_await transcribe_for_cli(command.language, command.sample_rate_hz, format,
                                                     std::move(audio->bytes), env);
  if (!transcript) co_return transcript;
  if (command.debug) {
    support::io::write_debug_line(fmt::format("transcription_len={}", transcript->size()));
    // The speech model's text, quoted as any model's text is: tokens hidden, escaped and bounded.
    support::io::write_debug_line(fmt::format("transcription={}", runtime.secrets.server_text_for_error(*transcript)));
  }

  const std::optional<std::string> no_action;  // the routing model always chooses
  execution::RunTextResult routed = co_await execution::route_and_run_text(runtime, no_action, *transcript);
  if (!routed) co_return std::unexpected(CliError::failed(std::move(routed.error())));
  co_return std::move(*routed);
}

}  // namespace cli
