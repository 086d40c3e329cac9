// Speech to text on the local machine: a WAV file or raw 16-bit PCM becomes mono 16 kHz samples
// that the whisper.cpp bridge transcribes on the run time's blocking pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "execution/audio_format.hpp"
#include "speech-whisper/audio_decoding.hpp"
#include "speech-whisper/speech_error.hpp"
#include "system-limits/system_roots.hpp"

namespace speech {

struct TranscriptionRequest {
  std::vector<std::uint8_t> audio;
  std::optional<std::string> language_hint;  // used when the transcriber has no language of its own
  std::optional<std::uint32_t> sample_rate_hz;  // pcm16 only: a WAV file carries its own rate
  AudioFormat format = AudioFormat::Unknown;
};

// What one transcription hands to the blocking pool: the transcriber's settings with the
// language chosen for this request.
struct TranscriptionJob {
  std::string model_path;
  std::optional<std::string> language;
  std::size_t threads = 1;
  std::uint32_t max_concurrent_requests = 1;
  std::uint32_t max_waiting_requests = 0;
  system_limits::SystemRoots system_roots{};
  bool operator==(const TranscriptionJob&) const = default;
};

struct WhisperTranscriber {
  std::string model_path;
  std::optional<std::string> language;  // absent, "auto" or a normalised code (see configured_language)
  std::size_t threads = 1;              // CPU threads per transcription
  std::uint32_t max_concurrent_requests = 1;  // transcriptions at once on one model file
  std::uint32_t max_waiting_requests = 0;     // callers that may wait for a free slot
  // Where the memory a recording may take is read (see system_limits::memory_limit).
  system_limits::SystemRoots system_roots{};

  // Decodes the recording, then transcribes it on the blocking pool. Format, sample-rate and
  // structure errors are found before the model file is looked at. The transcript comes back
  // as whisper.cpp gives it, usually with a leading space.
  asio::awaitable<std::expected<std::string, SpeechError>> transcribe(const TranscriptionRequest& request) const;
};

// Judges a recording as its bytes arrive, with the decoding that `transcribe` uses: the error
// `transcribe` gives for every recording of this format and rate that begins with the bytes seen so
// far, whatever follows (an unsupported format, a missing rate, a WAV file without its header or
// with a format chunk it refuses). A reader can thus refuse an endless stream without reading it all.
class RecordingJudge {
 public:
  RecordingJudge(AudioFormat format, std::optional<std::uint32_t> sample_rate_hz);

  // `first_bytes`: all of the recording's bytes so far, at each call the same ones and perhaps
  // more. None while only the rest can tell.
  std::optional<SpeechError> refusal(std::span<const std::uint8_t> first_bytes);

 private:
  AudioFormat format_;
  std::optional<std::uint32_t> sample_rate_hz_;
  WavChunkWalk wav_;
};

// The transcriber's language unless it is absent or "auto"; then the request's normalised hint.
TranscriptionJob build_transcription_job(const WhisperTranscriber& transcriber,
                                         const std::optional<std::string>& language_hint);

// Runs the job on the blocking pool and awaits it; the job and the samples are borrowed until then.
asio::awaitable<std::expected<std::string, SpeechError>> run_transcription_job(const TranscriptionJob& job,
                                                                               std::span<const std::int16_t> samples,
                                                                               std::uint32_t sample_rate);

// The blocking part: the model file must exist, then the samples are brought to 16 kHz floats,
// unless that and whisper.cpp's spectrogram could never fit the memory the process may use, and
// handed to the bridge.
std::expected<std::string, SpeechError> execute_transcription_job(const TranscriptionJob& job,
                                                                  std::span<const std::int16_t> samples,
                                                                  std::uint32_t sample_rate);

}  // namespace speech
