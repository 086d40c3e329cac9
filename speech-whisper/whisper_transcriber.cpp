/*
 * Turns a transcription request into mono 16-bit samples and hands them to the whisper.cpp bridge
 * on the blocking pool. `transcribe` first decodes the request, refusing bad formats, rates and
 * WAV structure, then builds a job with the chosen language and awaits `run_transcription_job`.
 * That function wraps `execute_transcription_job` so that any exception comes back as a
 * `JoinFailed` error. The job checks the model path and sample count, converts the samples to
 * floats under the process memory limit, then calls the bridge with fixed-size output and error
 * buffers. `RecordingJudge` reuses `format_refusal` and a WAV chunk walk, so streamed bytes are
 * refused with the errors decoding would give.
 */
#include "speech-whisper/whisper_transcriber.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "speech-whisper/audio_decoding.hpp"
#include "speech-whisper/bridge/whisper_bridge.h"
#include "speech-whisper/language.hpp"
#include "speech-whisper/resample.hpp"
#include "support/async/runtime.hpp"
#include "support/text/utf8.hpp"
#include "support/text/white_space.hpp"
#include "system-limits/memory_limit.hpp"

namespace speech {
namespace {

// A transcript longer than this fails in the bridge rather than being cut.
constexpr std::size_t transcript_buffer_size = 256 * 1024;
constexpr std::size_t error_buffer_size = 4096;

struct MonoAudio {
  std::vector<std::int16_t> samples;
  std::uint32_t sample_rate;
};

// What the format and the rate alone refuse, before any byte is looked at.
std::optional<SpeechError> format_refusal(AudioFormat format, std::optional<std::uint32_t> sample_rate_hz) {
  // Shared by `decode_request` and `RecordingJudge`, so both refuse the same format and rate
  // combinations. WAV needs no rate because its header carries one.
  switch (format) {
    case AudioFormat::Wav: return std::nullopt;
    case AudioFormat::Pcm16:
      if (!sample_rate_hz) return MissingSampleRate{format};
      return std::nullopt;
    default: return UnsupportedFormat{format};
  }
}

std::expected<MonoAudio, SpeechError> decode_request(const TranscriptionRequest& request) {
  if (std::optional<SpeechError> refused = format_refusal(request.format, request.sample_rate_hz)) {
    return std::unexpected(std::move(*refused));
  }
  // `format_refusal` has already refused a Pcm16 request without a rate, so `sample_rate_hz` holds
  // a value on this path.
  if (request.format == AudioFormat::Pcm16) {
    std::expected<std::vector<std::int16_t>, SpeechError> samples = decode_pcm16(request.audio);
    if (!samples) return std::unexpected(std::move(samples.error()));
    return MonoAudio{std::move(*samples), *request.sample_rate_hz};
  }
  std::expected<WavAudio, SpeechError> wav = parse_wav(request.audio);
  if (!wav) return std::unexpected(std::move(wav.error()));
  // The rate is copied out before `wav` is moved into `downmix_to_mono`, so it does not depend on
  // the moved-from object.
  const std::uint32_t sample_rate = wav->sample_rate;
  std::expected<std::vector<std::int16_t>, SpeechError> mono = downmix_to_mono(std::move(*wav));
  if (!mono) return std::unexpected(std::move(mono.error()));
  return MonoAudio{std::move(*mono), sample_rate};
}

// Anything the file system can describe passes, a directory included; whisper.cpp reports the
// rest. A path with a NUL byte names no file at all, so it never reaches the bridge.
bool model_file_exists(const std::string& path) {
  struct stat info {};
  // The NUL test must come first, because `c_str()` would end the path at the first NUL and `stat`
  // a shorter, different path.
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &info) == 0;
}

std::string decoded_until_nul(const std::vector<char>& buffer) {
  // The length is bounded by the buffer size, so a buffer the bridge filled without a terminating
  // NUL is read whole and never past its end.
  return support::text::decode_utf8_lossy(std::string_view(buffer.data(), strnlen(buffer.data(), buffer.size())));
}

}  // namespace

asio::awaitable<std::expected<std::string, SpeechError>> WhisperTranscriber::transcribe(
    const TranscriptionRequest& request) const {
  std::expected<MonoAudio, SpeechError> audio = decode_request(request);
  if (!audio) co_return std::unexpected(std::move(audio.error()));
  // The job copies the transcriber's settings, but the samples are only borrowed from `audio`,
  // which stays in this coroutine frame until the await completes.
  const TranscriptionJob job = build_transcription_job(*this, request.language_hint);
  co_return co_await run_transcription_job(job, audio->samples, audio->sample_rate);
}

RecordingJudge::RecordingJudge(AudioFormat format, std::optional<std::uint32_t> sample_rate_hz)
    : format_(format), sample_rate_hz_(sample_rate_hz) {}

std::optional<SpeechError> RecordingJudge::refusal(std::span<const std::uint8_t> first_bytes) {
  if (std::optional<SpeechError> refused = format_refusal(format_, sample_rate_hz_)) return refused;
  if (format_ != AudioFormat::Wav) return std::nullopt;  // raw PCM: only its length at the end can be wrong
  std::expected<void, SpeechError> walked = wav_.advance(first_bytes);
  if (!walked) return std::move(walked.error());
  return std::nullopt;
}

TranscriptionJob build_transcription_job(const WhisperTranscriber& transcriber,
                                         const std::optional<std::string>& language_hint) {
  std::optional<std::string> language = transcriber.language;
  // A configured language other than "auto" always wins; the request's hint is consulted only
  // otherwise.
  if (!language || *language == "auto") language = normalize_language(language_hint);
  return TranscriptionJob{transcriber.model_path, std::move(language), transcriber.threads,
                          transcriber.max_concurrent_requests, transcriber.max_waiting_requests,
                          transcriber.system_roots};
}

asio::awaitable<std::expected<std::string, SpeechError>> run_transcription_job(const TranscriptionJob& job,
                                                                               std::span<const std::int16_t> samples,
                                                                               std::uint32_t sample_rate) {
  // An exception is the one way the job can fail to complete; it must not cross into the caller.
  auto work = [&job, samples, sample_rate]() -> std::expected<std::string, SpeechError> {
    try {
      return execute_transcription_job(job, samples, sample_rate);
    } catch (const std::exception& failure) {
      return std::unexpected(JoinFailed{fmt::format("the transcription job threw: {}", failure.what())});
    } catch (...) {
      return std::unexpected(JoinFailed{"the transcription job threw an unknown exception"});
    }
  };
  co_return co_await support::async::run_blocking(work);
}

std::expected<std::string, SpeechError> execute_transcription_job(const TranscriptionJob& job,
                                                                  std::span<const std::int16_t> samples,
                                                                  std::uint32_t sample_rate) {
  // The model is checked before the samples, so empty but decodable audio reports `ModelNotFound`
  // when the model file is missing.
  if (!model_file_exists(job.model_path)) return std::unexpected(ModelNotFound{job.model_path});
  if (samples.empty()) return std::unexpected(InvalidAudio{"pcm sample buffer is empty"});
  // The memory limit lets oversized input be refused before allocation. For example, 280,000 bytes
  // declared at 1 Hz are 140,000 samples, which would become 2.24 billion samples at 16 kHz.
  std::expected<std::vector<float>, SpeechError> floats =
      to_whisper_samples(samples, sample_rate, system_limits::memory_limit(job.system_roots));
  if (!floats) return std::unexpected(std::move(floats.error()));
  const std::string language = job.language.value_or("auto");
  // `c_str()` would end the language at a NUL, so the bridge would see a different code.
  if (language.find('\0') != std::string::npos) return std::unexpected(Bridge{"language contains a nul byte"});

  std::vector<char> out(transcript_buffer_size, '\0');
  std::vector<char> err(error_buffer_size, '\0');
  // Clamping to the int32 maximum keeps a huge `size_t` thread count from wrapping to a negative
  // value in the cast.
  const auto threads = static_cast<std::int32_t>(
      std::min<std::size_t>(job.threads, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
  const std::int32_t status = speech_whisper_transcribe(
      job.model_path.c_str(), floats->data(), static_cast<std::int32_t>(floats->size()), language.c_str(), threads,
      job.max_concurrent_requests, job.max_waiting_requests, out.data(), out.size(), err.data(), err.size());
  // The transcript is decoded up to its first NUL, with invalid UTF-8 replaced rather than
  // refused.
  if (status == WHISPER_BRIDGE_OK) return decoded_until_nul(out);

  const std::string error_text = decoded_until_nul(err);
  const std::string_view trimmed = support::text::trim_white_space(error_text);
  // When the bridge writes no error text, or only white space, the numeric status is the only
  // detail left to report.
  if (trimmed.empty()) return std::unexpected(Bridge{fmt::format("whisper.cpp bridge failed with status {}", status)});
  return std::unexpected(Bridge{std::string(trimmed)});
}

}  // namespace speech
