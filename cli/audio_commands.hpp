// The audio commands: transcribe-audio prints what a recording says, run-audio routes it like
// the text of run-text. The recording is read whole and transcribed on this machine, unless its
// first bytes (a WAV file's header and format chunk) already show that it cannot be: then the rest
// is not read.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "cli/cli_args.hpp"
#include "cli/cli_error.hpp"
#include "cli/environment.hpp"
#include "cli/model_config.hpp"
#include "execution/audio_format.hpp"
#include "speech-whisper/whisper_transcriber.hpp"

namespace cli {

// A format name, with ASCII letters in any case and the usual synonyms ("wave", "raw", "opus",
// ...); anything else, the empty text included, is unknown.
execution::AudioFormat parse_audio_format(std::string_view text);

// The format named by the text after the path's last "." (the whole path when it has none).
execution::AudioFormat audio_format_from_path(std::string_view path);

// The transcriber the command line uses: the model file from the SPEECH_WHISPER_ variables, the
// language given (else SPEECH_WHISPER_LANGUAGE), up to 4 threads, one transcription at a time.
speech::WhisperTranscriber whisper_transcriber_from_cli(const std::optional<std::string>& language,
                                                        const Environment& env);

// Transcribes the bytes (taken over, not copied); the language given is also the request's hint,
// unchanged. A failure is
// "transcription provider failed: " and the transcriber's message.
asio::awaitable<std::expected<std::string, CliError>> transcribe_for_cli(
    const std::optional<std::string>& language, std::optional<std::uint32_t> sample_rate_hz,
    execution::AudioFormat format, std::vector<std::uint8_t>&& audio, const Environment& env);

// Prints nothing itself and builds no runtime: the transcript is the command's output.
asio::awaitable<std::expected<std::string, CliError>> transcribe_audio(const command::TranscribeAudio& command,
                                                                      const Environment& env);

// Builds the runtime first, then reads, transcribes and routes the transcript without an action
// id. With --debug it describes the recording and the transcript on standard error.
asio::awaitable<std::expected<std::string, CliError>> run_audio(const command::RunAudio& command,
                                                               const CliModelConfig& config, const Environment& env);

}  // namespace cli
