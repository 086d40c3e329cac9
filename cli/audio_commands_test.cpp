/*
 * Tests the audio commands through the whole command line: how a format is named by the --format
 * option or by a path, how the transcriber's settings come from the arguments and the environment,
 * and the error each failing recording gives. Each case runs the program's entry point on its own
 * one-thread runtime via `run`. The largest test feeds a FIFO from a writer thread, or points at a
 * sparse file. It then compares the process's read counter from /proc/self/io before and after, to
 * show that a recording refused by its header is not read to its end.
 */
#include "cli/audio_commands.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/run_cli.hpp"
#include "speech-whisper/testing/speech_fixtures.hpp"
#include "support/async/runtime.hpp"

namespace cli {
namespace {

using execution::AudioFormat;
using Result = std::expected<std::string, CliError>;
using Bytes = std::vector<std::uint8_t>;

// The option is matched as a whole word, while the path is matched only on the text after its last
// dot. So "clip.WAV" is Unknown as an option but Wav as a path, and "take.Raw_PCM16" is matched on
// "Raw_PCM16" alone.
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
  // Each text goes through both functions, so one table pins the two readings side by side.
  for (const Case& c : cases) {
    EXPECT_EQ(parse_audio_format(c.text), c.from_option) << c.text;
    EXPECT_EQ(audio_format_from_path(c.text), c.from_path) << c.text;
  }
}

// Going by the table, a language is trimmed, lowercased and cut to its primary subtag (" DE-at"
// gives "de", "fr-CA" gives "fr"). "auto" is kept as it is. Text that is not plain ASCII letters
// gives no language at all.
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
    // The model variable is added to every case, so it also shows that the model path is taken
    // from the environment unchanged.
    variables.emplace("SPEECH_WHISPER_MODEL", "/models/tiny.bin");
    const speech::WhisperTranscriber transcriber = whisper_transcriber_from_cli(c.language, environment_of(variables));
    EXPECT_EQ(transcriber.language, c.expected) << ::testing::PrintToString(c.language);
    EXPECT_EQ(transcriber.model_path, "/models/tiny.bin");
    // The exact thread count depends on the machine, so only its range of 1 to 4 is checked.
    EXPECT_GE(transcriber.threads, 1u);
    EXPECT_LE(transcriber.threads, 4u);
    EXPECT_EQ(transcriber.max_concurrent_requests, 1u);
    EXPECT_EQ(transcriber.max_waiting_requests, 0u);
  }
}

// A fresh one-thread runtime for each call, so no state carries over between cases; `block_on`
// waits for the command's whole coroutine and returns its result.
Result run(std::vector<std::string> args, const Environment& env) {
  support::async::Runtime runtime(1);
  return runtime.block_on(run_cli(std::move(args), env));
}

// Each failure comes back as a `CliError::failed` and not as a printed message. Read errors carry
// the system's errno text, and transcriber errors carry the provider prefix.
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
  // In these cases --format wins over the path's extension: "song.mp3" read as OPUS reports
  // ogg_opus, and read as "wave" fails on its header, since the file holds only "ID3".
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
  // The model file never exists here, so a recording that passes every check still fails, on the
  // missing model.
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.args, env), std::unexpected(CliError::failed(c.expected))) << ::testing::PrintToString(c.args);
  }
}

// What this process has read so far (read(2) and its kin, all threads), as the kernel counts it.
std::optional<std::uint64_t> bytes_read_so_far() {
  // rchar counts the bytes handed to read-like calls by every thread in the process. It includes
  // reads that hit the page cache, so it measures what the command consumed and not what the disk
  // delivered.
  std::ifstream io("/proc/self/io");
  for (std::string line; std::getline(io, line);) {
    // The seven characters of "rchar: " are skipped before the number is parsed.
    if (line.starts_with("rchar: ")) return std::stoull(line.substr(7));
  }
  // No such line, or no such file: the caller treats that as having no counter and skips the test.
  return std::nullopt;
}

// Writes `pieces` into a FIFO, pausing a little between them, then zeros until the reader closes
// its end or `zeros` bytes have gone. A reader that does not come within five minutes is given up on, so
// that a failing test leaves no thread waiting.
std::jthread feed_fifo(const std::filesystem::path& fifo, std::vector<Bytes> pieces, std::size_t zeros) {
  // The thread keeps its own copies of the path and the pieces, so the caller's vector may go out
  // of scope; the returned jthread joins when destroyed.
  return std::jthread([fifo, pieces = std::move(pieces), zeros] {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // Without this mask, writing to a FIFO whose reader has closed would raise SIGPIPE and end the
    // whole test process.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);  // a closed reader gives EPIPE, and this thread ends
    int fd = -1;
    // A non-blocking open of a FIFO for writing fails while no reader has it open. So this polls
    // every 10 ms, and 30000 tries make the five minutes.
    for (int tries = 0; fd < 0 && tries < 30000; ++tries) {
      fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // No reader came, so nothing is written and the thread ends at once.
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    // A write to a pipe may take fewer bytes than asked, so this loops until all are taken; any
    // error, EPIPE included, gives false.
    auto write_all = [fd](const std::uint8_t* data, std::size_t size) {
      for (std::size_t done = 0; done < size;) {
        const ssize_t wrote = ::write(fd, data + done, size - done);
        if (wrote < 0) return false;
        done += static_cast<std::size_t>(wrote);
      }
      return true;
    };
    // Once the reader has gone, every later write is skipped, but the pauses between pieces still
    // happen.
    bool reader_there = true;
    for (const Bytes& piece : pieces) {
      // The 20 ms pause tends to make each piece arrive as a separate short read, which tests the
      // reader's handling of split headers.
      reader_there = reader_there && write_all(piece.data(), piece.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Zeros go in 64 KiB blocks, so up to one block more than `zeros` may be sent. With `zeros` at
    // 0 no block goes, and closing the pipe gives the reader end-of-file.
    const Bytes block(1 << 16, 0);
    for (std::size_t sent = 0; reader_there && sent < zeros; sent += block.size()) {
      reader_there = write_all(block.data(), block.size());
    }
    ::close(fd);
  });
}

// `bytes` cut into pieces of `size` bytes, the last one perhaps shorter.
std::vector<Bytes> in_pieces(const Bytes& bytes, std::size_t size) {
  // For 10 bytes cut at 3 this gives pieces of 3, 3, 3 and 1 bytes.
  std::vector<Bytes> pieces;
  for (std::size_t at = 0; at < bytes.size(); at += size) {
    pieces.emplace_back(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + size));
  }
  return pieces;
}

// A file of `size` bytes that begins with `head` and holds nothing else: sparse where the file
// system allows it.
void write_sparse(const std::string& path, const Bytes& head, std::uintmax_t size) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the file is resized.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(head.data()), head.size());
  // Growing the file adds zeros after `head`; on most file systems they take no disk blocks, so a
  // 256 MiB file costs little.
  std::filesystem::resize_file(path, size);
}

// A recording whose first bytes (a WAV file's header and format chunk) show that it cannot be
// transcribed is refused without reading the rest: an endless stream (here a FIFO writer that
// keeps writing zeros, as /dev/zero does) or a huge file would otherwise be read into memory
// first. One that can be is read whole, however its writer splits it.
TEST(AudioCommands, RefuseARecordingByItsFirstBytesWithoutReadingTheRest) {
  // Without the counter the test's main check cannot be made, so it is skipped rather than failed.
  if (!bytes_read_so_far()) GTEST_SKIP() << "no /proc/self/io to count the bytes read";
  speech::testing::ScratchDir scratch;
  const std::string fifo = (scratch / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string sparse = (scratch / "sparse.wav").string();
  // 256 << 20 is 268435456 bytes, all zeros, so not even the "RIFF" tag is there.
  write_sparse(sparse, {}, 256 << 20);
  const std::string wav = (scratch / "clip.wav").string();
  speech::testing::speak_wav(wav, "hello");
  const Bytes spoken = speech::testing::read_bytes(wav);
  // Only the 12-byte RIFF/WAVE header comes one byte at a time, and then the rest comes in one
  // piece.
  std::vector<Bytes> spoken_byte_by_byte = in_pieces(Bytes(spoken.begin(), spoken.begin() + 12), 1);
  spoken_byte_by_byte.emplace_back(spoken.begin() + 12, spoken.end());
  // What sox writes for 32-bit float and for 8-bit samples: a format chunk of 18 bytes and a
  // "fact" chunk before the data for the first; the data is left out, the zeros stand for it.
  const std::string float_wav = (scratch / "float.wav").string();
  speech::testing::convert_audio(wav, float_wav, {"-e", "floating-point", "-b", "32"});
  const Bytes float_head = speech::testing::read_bytes(float_wav);
  const std::string eight_bit_wav = (scratch / "8-bit.wav").string();
  speech::testing::convert_audio(wav, eight_bit_wav, {"-b", "8"});
  Bytes eight_bit_head = speech::testing::read_bytes(eight_bit_wav);
  // 44 bytes keep the RIFF header, a 16-byte format chunk and the data chunk's header, and drop
  // the samples.
  eight_bit_head.resize(44);
  const Bytes riff_wave(spoken.begin(), spoken.begin() + 12);
  Bytes list_before_float = riff_wave;
  // The length is given because the text holds NUL bytes. It is a LIST chunk declaring 5 bytes
  // ("INFOx") plus one pad byte, 14 bytes in all.
  for (const char c : std::string_view("LIST\x05\0\0\0INFOx\0", 14)) list_before_float.push_back(c);
  // The float file's chunks from offset 12 follow, so the reader must skip the LIST chunk to reach
  // the format chunk.
  list_before_float.insert(list_before_float.end(), float_head.begin() + 12, float_head.begin() + 80);
  Bytes no_channels(spoken.begin(), spoken.begin() + 44);
  ASSERT_EQ(std::string(no_channels.begin() + 12, no_channels.begin() + 16), "fmt ");
  // Bytes 22 and 23 of a WAV file hold the channel count in the format chunk, checked above to
  // start at 12.
  no_channels[22] = no_channels[23] = 0;
  const std::string sparse_float = (scratch / "sparse-float.wav").string();
  write_sparse(sparse_float, Bytes(float_head.begin(), float_head.begin() + 80), 256 << 20);
  // Format chunks that declare 0x7ffffff0 bytes, more than the file or the stream holds.
  auto declaring_2_gib = [](Bytes head) {
    constexpr std::uint32_t size = 0x7ffffff0;
    // Bytes 16 to 19 hold the format chunk's size field, written low byte first.
    for (std::size_t i = 0; i < 4; ++i) head[16 + i] = static_cast<std::uint8_t>(size >> (8 * i));  // little-endian
    return head;
  };
  const Bytes huge_float_fmt = declaring_2_gib(Bytes(float_head.begin(), float_head.begin() + 36));
  const std::string sparse_huge_pcm_fmt = (scratch / "sparse-huge-pcm-fmt.wav").string();
  write_sparse(sparse_huge_pcm_fmt, declaring_2_gib(Bytes(spoken.begin(), spoken.begin() + 36)), 256 << 20);
  const std::string model = (scratch / "no-model.bin").string();
  const Environment env = environment_of({{"SPEECH_WHISPER_MODEL", model}});

  const std::string provider_failed = "transcription provider failed: ";
  // 64 << 20 is 64 MiB, well above the 1 MiB a refusal may read below. A reader that read to the
  // end would show far more than that.
  constexpr std::size_t endless = 64 << 20;  // far more than a refusal may read
  struct Case {
    std::string label;
    std::vector<std::string> args;
    std::vector<Bytes> fifo_pieces;  // what a writer feeds the FIFO before its zeros
    std::size_t fifo_zeros;
    std::string expected;
    bool read_whole;
  };
  // For the float chunk declaring 2 GiB, the expected error is still "only PCM", while the PCM
  // chunk declaring 2 GiB hits the 4096-byte limit. In the oversized case, then, the format code
  // is judged before the declared size.
  const std::vector<Case> cases = {
      {"endless zeros as wav", {"transcribe-audio", fifo, "--format", "wav"}, {}, endless,
       provider_failed + "invalid audio: expected RIFF/WAVE header", false},
      {"endless zeros as raw without a rate", {"run-audio", fifo, "--format", "raw"}, {}, endless,
       provider_failed + "sample_rate_hz is required for raw pcm16 audio", false},
      {"endless zeros as mp3", {"transcribe-audio", fifo, "--format", "mp3"}, {}, endless,
       provider_failed + "unsupported audio format for speech-whisper MVP: mp3", false},
      {"256 MiB sparse file", {"transcribe-audio", sparse}, {}, 0,
       provider_failed + "invalid audio: expected RIFF/WAVE header", false},
      {"256 MiB sparse file with a float format chunk", {"transcribe-audio", sparse_float}, {}, 0,
       provider_failed + "invalid audio: only PCM WAV is supported", false},
      {"a float format chunk three bytes at a time", {"run-audio", fifo, "--format", "wav"},
       in_pieces(Bytes(float_head.begin(), float_head.begin() + 60), 3), endless,
       provider_failed + "invalid audio: only PCM WAV is supported", false},
      {"256 MiB sparse file with a PCM format chunk declaring 2 GiB", {"transcribe-audio", sparse_huge_pcm_fmt}, {},
       0, provider_failed + "invalid audio: wav fmt chunk is too large: 2147483632 bytes, more than 4096", false},
      {"a float format chunk declaring 2 GiB", {"transcribe-audio", fifo, "--format", "wav"}, {huge_float_fmt},
       endless, provider_failed + "invalid audio: only PCM WAV is supported", false},
      {"a LIST chunk before a float format chunk", {"transcribe-audio", fifo, "--format", "wav"},
       {list_before_float}, endless, provider_failed + "invalid audio: only PCM WAV is supported", false},
      {"an 8-bit format chunk", {"transcribe-audio", fifo, "--format", "wav"}, {eight_bit_head}, endless,
       provider_failed + "invalid audio: only 16-bit PCM WAV is supported", false},
      {"a format chunk of no channels", {"transcribe-audio", fifo, "--format", "wav"}, {no_channels}, endless,
       provider_failed + "invalid audio: wav channel count must be greater than zero", false},
      {"a WAV file whose header comes a byte at a time", {"transcribe-audio", fifo, "--format", "wav"},
       spoken_byte_by_byte, 0, provider_failed + "whisper model not found: " + model, true},
  };
  for (const Case& c : cases) {
    std::jthread writer;
    // The sparse-file cases name no FIFO, so no writer is started; the empty jthread joins
    // nothing.
    if (!c.fifo_pieces.empty() || c.fifo_zeros > 0) writer = feed_fifo(fifo, c.fifo_pieces, c.fifo_zeros);
    // The counter is read just around the command, so bytes read while the fixtures were made are
    // left out.
    const std::uint64_t before = bytes_read_so_far().value();
    EXPECT_EQ(run(c.args, env), std::unexpected(CliError::failed(c.expected))) << c.label;
    // The writer thread only writes, so the difference is what the command read.
    const std::uint64_t read = bytes_read_so_far().value() - before;
    if (c.read_whole) {
      EXPECT_GE(read, spoken.size()) << c.label;
    } else {
      // A refused recording reads under 1 MiB, far less than the 64 MiB fed or the 256 MiB file.
      EXPECT_LT(read, 1u << 20) << c.label;
    }
  }
}

// Uses a real tiny model, so the transcription succeeds and the routed output can be compared.
TEST(AudioCommands, RunAudioRoutesTheTranscriptLikeRunText) {
  speech::testing::ScratchDir scratch;
  const std::string model = (scratch / "model.bin").string();
  speech::testing::write_tiny_whisper_model(model);
  const std::string wav = (scratch / "clip.wav").string();
  speech::testing::speak_wav(wav, "please review my coaching offer");
  const Environment env = environment_of({{"SPEECH_WHISPER_MODEL", model}});

  const Result transcript = run({"transcribe-audio", wav, "--language", "en"}, env);
  ASSERT_TRUE(transcript.has_value()) << transcript.error().message;
  // The transcript is passed on untrimmed, so the space the transcriber puts before the first word
  // shows.
  EXPECT_EQ(transcript->front(), ' ');
  // On the debug runtime: the routing model answers every text, so the two outputs agree only
  // when run-audio routed exactly the transcript.
  const Result routed = run({"run-audio", wav, "--language", "en"}, env);
  ASSERT_TRUE(routed.has_value()) << routed.error().message;
  // The same transcript given to run-text yields the same routed output.
  EXPECT_EQ(routed, run({"run-text", "--text", *transcript}, env));
  // The routed output differs from the plain transcript, so run-audio did route it and did not
  // merely print it.
  EXPECT_NE(*routed, *transcript);
}

}  // namespace
}  // namespace cli
