// Runs the built program and checks what it writes and how it exits.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>

#include "cli/cli_args.hpp"
#include "speech-whisper/testing/speech_fixtures.hpp"
#include "support/testing/run_program.hpp"
#include "support/text/terminal_text.hpp"
#include "system-limits/testing/run_seeing.hpp"

namespace cli {
namespace {

using ::testing::StartsWith;

using Finished = support::testing::ProgramRun;
using Variables = std::vector<std::string>;  // "NAME=value"

// Runs `argv` with no TOVIK_ or SPEECH_WHISPER_ variable of this process but `variables`,
// standard output and error captured, or standard error sent to `stderr_path` instead.
Finished run(const std::vector<std::string>& argv, const Variables& variables = {},
             const std::optional<std::string>& stderr_path = std::nullopt) {
  return support::testing::run_program(
      argv, {.environment = support::testing::environment_without_prefixes({"TOVIK_", "SPEECH_WHISPER_"}, variables),
             .stderr_path = stderr_path});
}

Finished run_tovik(std::vector<std::string> args, const Variables& variables = {}) {
  args.insert(args.begin(), TOVIK_PROGRAM);
  return run(args, variables);
}

TEST(TovikProgram, PrintsOneResultAndExitsWithItsStatus) {
  const std::string help = render_top_level_help();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // Every text is printed once with one line feed added, even when it ends in one already.
  const std::vector<Case> cases = {
      {{"--version"}, 0, "tovik 0.1.0\n\n", ""},
      {{}, 0, help + "\n", ""},
      {{"help", "--model-url", "x"}, 0, help + "\n", ""},
      {{"foo"}, 2, "", "error: unknown command: foo\n\n" + help + "\n"},
      {{"--"}, 2, "", "error: " + help + "\n"},
      {{"run-text", "--text", " "}, 2, "", "error: run-text requires --text\n"},
      {{"transcribe-audio", "no-such.wav"}, 2, "", "error: failed to read audio file no-such.wav: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    Finished finished = run_tovik(c.args);
    EXPECT_EQ(finished.exit_status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(finished.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(finished.err, c.err) << ::testing::PrintToString(c.args);
  }
}

TEST(TovikProgram, KeepsItsExitStatusWhenStandardErrorCannotBeWritten) {
  Finished finished = run({TOVIK_PROGRAM, "foo"}, {}, "/dev/full");
  EXPECT_EQ(finished.exit_status, 2);
}

TEST(TovikProgram, FailsWhenItsOutputCannotBeWritten) {
  const std::string tovik = TOVIK_PROGRAM;
  // Python ignores SIGPIPE itself but restores it for the programs it starts.
  const std::string into_unread_pipe =
      "import os, subprocess, sys\n"
      "read_end, write_end = os.pipe()\n"
      "os.close(read_end)\n"
      "sys.exit(subprocess.call(sys.argv[1:], stdout=write_end))\n";
  struct Case {
    std::vector<std::string> argv;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{"/bin/sh", "-c", "exec \"$0\" tools >/dev/full", tovik}, "No space left on device"},
      {{"/bin/sh", "-c", "exec \"$0\" run-text --text hello >&-", tovik}, "Bad file descriptor"},
      {{"python3", "-c", into_unread_pipe, tovik, "--version"}, "Broken pipe"},
  };
  for (const Case& c : cases) {
    Finished finished = run(c.argv);
    EXPECT_EQ(finished.exit_status, 1) << c.argv[2];
    EXPECT_EQ(finished.err, "error: failed to write output: " + c.reason + "\n") << c.argv[2];
  }
  // Standard error lost as well: the status alone tells.
  EXPECT_EQ(run({"/bin/sh", "-c", "exec \"$0\" tools >/dev/full", tovik}, {}, "/dev/full").exit_status, 1);
}

TEST(TovikProgram, RunsTheCommandsOnTheDebugRuntimeWhenNoModelIsConfigured) {
  const std::string debug_models =
      "models:\n"
      "- debug_router kind=openai_compatible model_id=debug-router-model enabled=true\n"
      "- debug_default kind=openai model_id=debug-default-model enabled=true\n";
  const std::string bad_kind =
      "error: unsupported model kind 'bogus', expected openai, openai_compatible, claude, or built_in_local\n";
  const std::string category_slot_missing = "plugin action failed: Quorvel Audit category router model slot is missing";
  struct Case {
    std::vector<std::string> args;
    Variables variables;
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"models"}, {}, 0, debug_models, ""},
      // Tokens and switches configure no model, and no secret is ever shown.
      {{"models"}, {"TOVIK_MODEL_TOKEN=sk-secret", "TOVIK_DEBUG_HTTP=1", "TOVIK_LOCAL_LLM_BACKEND=cpu"}, 0,
       debug_models, ""},
      {{"models"}, {"TOVIK_MODEL_URL=http://127.0.0.1:9/v1", "TOVIK_MODEL_ID=m"}, 0,
       "models:\n"
       "- cli_routing kind=openai_compatible model_id=m enabled=true\n"
       "- cli_default kind=openai_compatible model_id=m enabled=true\n",
       ""},
      {{"tools"}, {}, 0,
       "tools:\n"
       "- tovik.event.emit.v1 available=true permissions=event.emit\n"
       "- tovik.http.request.v1 available=true permissions=network.read\n"
       "- tovik.model.chat.v1 available=true permissions=model.use\n",
       ""},
      {{"plugins"}, {}, 0,
       "plugins:\n"
       "- quorvel_audit name=Quorvel Audit description=Quorvel Audit-compatible Wasm plugin for structured "
       "audit flows.\n"
       "  categories=audience, brand, offer, content\n"
       "  public_config=quorvel_audit.public_config.v1\n"
       "  secret_config=quorvel_audit.secret_config.v1\n"
       "  action=quorvel_audit.generate_audit description=Generate structured audit JSON for brand, offer, "
       "content, or audience. input=quorvel_audit.generate.input.v1 output=quorvel_audit.result.output.v1\n"
       "- quorvel_systems name=Quorvel Systems description=Declarative pipeline plugin for Quorvel audience, "
       "brand, offer, content, and design systems.\n"
       "  action=quorvel_systems.run_pipeline description=Run this pipeline-only plugin from its packaged "
       "pipeline.json and skills. input=quorvel_systems.pipeline.input.v1 "
       "output=quorvel_systems.pipeline.output.v1\n",
       ""},
      {{"run-text", "--text", "Please review my coaching offer"}, {}, 0,
       R"({"schema":"quorvel_audit.result.output.v1","category":"offer","summary":"Debug audit generated through )"
       R"(Tovik model flow.","findings":[],"opportunities":[],"risks":[],"recommendations":[],"email_report":)"
       R"("Debug email report.","quality":{"confidence":100,"facts":[],"assumptions":[],"hypotheses":[],)"
       R"("needs_confirmation":[]}})"
       "\n",
       ""},
      {{"run-text", "-t", "  just a fallback question  "}, {}, 0,
       "default model response:   just a fallback question  \n", ""},
      {{"run-text", "-t", "run the launch pipeline"}, {}, 2, "",
       "error: status=failed\n"
       "error=" + category_slot_missing + "\n"
       "events:\n"
       "- run.started\n"
       "- task.created\n"
       "- router.started\n"
       "- router.completed action=quorvel_systems.run_pipeline message=selected by routing model\n"
       "- plugin.action.started plugin=quorvel_systems action=quorvel_systems.run_pipeline\n"
       "- plugin.action.failed plugin=quorvel_systems action=quorvel_systems.run_pipeline message=" +
           category_slot_missing + "\n"
       "- run.failed message=" + category_slot_missing + "\n"},
      {{"run-text", "--action", "quorvel_audit.missing", "-t", "my offer"}, {}, 2, "",
       "error: status=failed\n"
       "error=route action not found: quorvel_audit.missing\n"
       "events:\n"
       "- run.started\n"
       "- task.created\n"
       "- router.started\n"
       "- run.failed message=route action not found: quorvel_audit.missing\n"},
      {{"tools"}, {"TOVIK_MODEL_KIND=bogus"}, 2, "", bad_kind},
      {{"run-text", "-t", "my offer"}, {"TOVIK_MODEL_KIND=bogus"}, 2, "", bad_kind},
      {{"help"}, {"TOVIK_MODEL_KIND=bogus"}, 0, render_top_level_help() + "\n", ""},
  };
  for (const Case& c : cases) {
    Finished finished = run_tovik(c.args, c.variables);
    const std::string label = ::testing::PrintToString(c.args) + " " + ::testing::PrintToString(c.variables);
    EXPECT_EQ(finished.exit_status, c.status) << label;
    EXPECT_EQ(finished.out, c.out) << label;
    EXPECT_EQ(finished.err, c.err) << label;
  }
}

TEST(TovikProgram, TranscribesAndRoutesRecordingsWithTheLocalWhisperModel) {
  speech::testing::ScratchDir scratch;
  const std::string model = (scratch / "model.bin").string();
  speech::testing::write_tiny_whisper_model(model);
  const std::string wav = (scratch / "clip.wav").string();
  speech::testing::speak_wav(wav, "please review my coaching offer");
  const std::string stereo = (scratch / "clip-8k-stereo.wav").string();
  speech::testing::convert_audio(wav, stereo, {"-r", "8000", "-c", "2"});
  const Variables with_model = {"SPEECH_WHISPER_MODEL=" + model};

  const Finished transcribed = run_tovik({"transcribe-audio", wav}, with_model);
  ASSERT_EQ(transcribed.exit_status, 0) << transcribed.err;
  EXPECT_EQ(transcribed.err, "");
  EXPECT_THAT(transcribed.out, StartsWith(" "));
  EXPECT_TRUE(transcribed.out.ends_with("\n"));
  // Another process loads the model afresh and hears the same words.
  EXPECT_EQ(run_tovik({"transcribe-audio", wav}, with_model).out, transcribed.out);

  // run-audio describes the recording and the transcript, then routes it like run-text.
  const Finished routed = run_tovik({"run-audio", stereo, "--debug"}, with_model);
  ASSERT_EQ(routed.exit_status, 0) << routed.err;
  const std::string debug_prefix = "audio_debug path=" + stereo +
                                   " bytes=" + std::to_string(std::filesystem::file_size(stereo)) +
                                   " format=wav whisper_model=" + model + " whisper_language=auto whisper_threads=";
  ASSERT_THAT(routed.err, StartsWith(debug_prefix));
  const std::string rest = routed.err.substr(debug_prefix.size());
  ASSERT_TRUE(rest.size() > 2 && rest[0] >= '1' && rest[0] <= '4' && rest[1] == '\n') << rest;
  const std::string transcript_lines = rest.substr(2);
  const std::size_t transcript_at = transcript_lines.find("\ntranscription=");
  ASSERT_NE(transcript_at, std::string::npos) << transcript_lines;
  const std::string transcript =
      transcript_lines.substr(transcript_at + 15, transcript_lines.size() - transcript_at - 16);
  EXPECT_EQ(transcript_lines, "transcription_len=" + std::to_string(transcript.size()) + "\ntranscription=" +
                                  transcript + "\n");
  EXPECT_FALSE(transcript.empty());
  EXPECT_EQ(routed.out, run_tovik({"run-text", "--text", transcript}).out);

  const Finished no_model = run_tovik({"run-audio", wav}, {"SPEECH_WHISPER_MODEL=/nonexistent/model.bin"});
  EXPECT_EQ(no_model.exit_status, 2);
  EXPECT_EQ(no_model.out, "");
  EXPECT_EQ(no_model.err, "error: transcription provider failed: whisper model not found: /nonexistent/model.bin\n");
}

// run-audio --debug describes a recording before transcribing it. One refused by its first bytes
// is described as before when it is a file, whose size is known; a stream is refused unread and
// undescribed.
TEST(TovikProgram, DescribesARefusedRecordingOnlyWhenItsSizeIsKnown) {
  speech::testing::ScratchDir scratch;
  const std::string zeros = (scratch / "zeros.wav").string();
  std::ofstream(zeros) << std::string(1 << 20, '\0');
  const Variables no_model = {"SPEECH_WHISPER_MODEL=/nonexistent/model.bin"};
  const std::string refused = "error: transcription provider failed: invalid audio: expected RIFF/WAVE header\n";
  const std::string tovik = TOVIK_PROGRAM;

  const Finished file = run_tovik({"run-audio", zeros, "--debug"}, no_model);
  EXPECT_EQ(file.exit_status, 2);
  EXPECT_THAT(file.err, StartsWith("audio_debug path=" + zeros + " bytes=1048576 format=wav "
                                   "whisper_model=/nonexistent/model.bin whisper_language=auto whisper_threads="));
  EXPECT_TRUE(file.err.ends_with("\n" + refused)) << file.err;

  // The path is the user's text: shown escaped, on the one line.
  const std::string odd = (scratch / "zeros\x1B[31m\nerror: forged.wav").string();
  std::filesystem::copy_file(zeros, odd);
  const Finished odd_name = run_tovik({"run-audio", odd, "--debug"}, no_model);
  EXPECT_EQ(odd_name.exit_status, 2);
  EXPECT_THAT(odd_name.err, StartsWith("audio_debug path=" + support::text::escape_for_terminal(odd) + " bytes="));
  EXPECT_EQ(std::ranges::count(odd_name.err, '\n'), 2) << odd_name.err;

  const Finished stream =
      run({"/bin/sh", "-c", "head -c 67108864 /dev/zero | \"$0\" run-audio /dev/stdin --format wav --debug", tovik},
          no_model);
  EXPECT_EQ(stream.exit_status, 2);
  EXPECT_EQ(stream.err, refused);
}

// A standard output or error that someone set not to block, full when the program starts and read
// slowly afterwards, receives every answer, message and debug line whole, and the exit status is
// the ordinary one.
TEST(TovikProgram, RepliesAndMessagesWaitForASlowReaderOfAFullNonBlockingPipe) {
  speech::testing::ScratchDir scratch;
  const std::string zeros = (scratch / "zeros.wav").string();
  std::ofstream(zeros) << std::string(4096, '\0');
  const Variables no_model = {"SPEECH_WHISPER_MODEL=/nonexistent/model.bin"};
  struct Case {
    std::vector<std::string> args;
    int stream;  // the one on the full pipe
  };
  const std::vector<Case> cases = {
      {{"run-text", "--text", "hello"}, 1},
      {{"foo"}, 2},
      {{"run-audio", zeros, "--debug"}, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), TOVIK_PROGRAM);
    const support::testing::ProgramOptions options = {
        .environment = support::testing::environment_without_prefixes({"TOVIK_", "SPEECH_WHISPER_"}, no_model)};
    const Finished plain = support::testing::run_program(argv, options);
    ASSERT_FALSE((c.stream == 1 ? plain.out : plain.err).empty()) << c.args[0];
    const support::testing::SlowReaderRun slow = support::testing::run_with_slow_reader(argv, c.stream, options);
    EXPECT_TRUE(slow.filled_first) << c.args[0];
    EXPECT_EQ(slow.run.exit_status, plain.exit_status) << c.args[0];
    EXPECT_EQ(slow.run.out, plain.out) << c.args[0];
    EXPECT_EQ(slow.run.err, plain.err) << c.args[0];
  }
}

// A whisper model whose header values whisper.cpp cannot work with is refused before whisper.cpp
// reads it: a 0 head count divided by, file types and shapes asserted on in ggml, sizes that
// overflow. Each copy of the tiny model has one 32-bit value changed; a quantization version in
// the thousands of the file type is whisper.cpp's own and still loads.
TEST(TovikProgram, RefusesWhisperModelsWithUnsoundHeaderValues) {
  speech::testing::ScratchDir scratch;
  const std::string model = (scratch / "model.bin").string();
  speech::testing::write_tiny_whisper_model(model);
  const std::vector<std::uint8_t> sound = speech::testing::read_bytes(model);
  const std::string wav = (scratch / "clip.wav").string();
  speech::testing::speak_wav(wav, "review my offer");

  constexpr std::int32_t huge = std::numeric_limits<std::int32_t>::max();
  struct Case {
    const char* value_name;
    std::size_t offset;
    std::int32_t value;
    bool loads;
  };
  const std::vector<Case> cases = {
      {"n_vocab", 4, 0, false},          {"n_vocab", 4, 51863, false},       {"n_vocab", 4, 51867, false},
      {"n_audio_ctx", 8, 0, false},      {"n_audio_ctx", 8, -1, false},      {"n_audio_ctx", 8, 101, false},
      {"n_audio_ctx", 8, huge, false},   {"n_audio_state", 12, 0, false},    {"n_audio_state", 12, 32, false},
      {"n_audio_state", 12, huge, false}, {"n_audio_head", 16, 0, false},    {"n_audio_head", 16, 3, false},
      {"n_audio_head", 16, -2, false},   {"n_audio_head", 16, huge, false},  {"n_audio_layer", 20, 0, false},
      {"n_audio_layer", 20, 2, false},   {"n_audio_layer", 20, huge, false}, {"n_text_ctx", 24, 0, false},
      {"n_text_ctx", 24, 65, false},     {"n_text_ctx", 24, huge, false},    {"n_text_state", 28, 0, false},
      {"n_text_state", 28, 32, false},   {"n_text_head", 32, 0, false},      {"n_text_head", 32, 3, false},
      {"n_text_head", 32, huge, false},  {"n_text_layer", 36, 0, false},     {"n_text_layer", 36, huge, false},
      {"n_mels", 40, 0, false},          {"n_mels", 40, 81, false},          {"n_mels", 40, huge, false},
      {"ftype", 44, 0, false},           {"ftype", 44, 2, false},            {"ftype", 44, 3, false},
      {"ftype", 44, 4, false},           {"ftype", 44, 100, false},          {"ftype", 44, -1, false},
      {"filter bank bins", 52, 200, false}, {"ftype", 44, 1001, true},
  };
  const std::string refused =
      "error: transcription provider failed: whisper.cpp failed: failed to initialize whisper context\n";
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = sound;
    std::memcpy(bytes.data() + c.offset, &c.value, sizeof c.value);
    const std::string changed = (scratch / "changed.bin").string();
    std::ofstream(changed, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const Finished finished = run_tovik({"transcribe-audio", wav}, {"SPEECH_WHISPER_MODEL=" + changed});
    const std::string label = fmt::format("{} = {}", c.value_name, c.value);
    if (c.loads) {
      EXPECT_EQ(finished.exit_status, 0) << label << ": " << finished.err;
      continue;
    }
    EXPECT_EQ(finished.exit_status, 2) << label;  // -1 for a signal
    EXPECT_EQ(finished.out, "") << label;
    EXPECT_EQ(finished.err, refused) << label;
  }
}

// whisper.cpp loads an all-f32 model (what its converter writes when asked for f32), and ggml then
// aborted in the first convolution; it is refused as any other model whisper.cpp cannot use.
TEST(TovikProgram, RefusesAWhisperModelThatWhisperCppCannotCompute) {
  speech::testing::ScratchDir scratch;
  const std::string model = (scratch / "model.bin").string();
  speech::testing::write_tiny_whisper_model(model, 42, {"--type", "f32"});
  const std::string wav = (scratch / "clip.wav").string();
  speech::testing::speak_wav(wav, "review my offer");

  const Finished finished = run_tovik({"transcribe-audio", wav}, {"SPEECH_WHISPER_MODEL=" + model});
  EXPECT_EQ(finished.exit_status, 2);
  EXPECT_EQ(finished.out, "");
  EXPECT_EQ(finished.err,
            "error: transcription provider failed: whisper.cpp failed: failed to initialize whisper context\n");
}

TEST(TovikProgram, ParserErrorsArePrefixedTwice) {
  Finished finished = run_tovik({"run-text", "--model-context-tokens", "4294967296"});
  EXPECT_EQ(finished.exit_status, 2);
  EXPECT_EQ(finished.out, "");
  EXPECT_THAT(finished.err, StartsWith("error: error: invalid value '4294967296' for '--model-context-tokens "));
  EXPECT_TRUE(finished.err.ends_with("For more information, try '--help'.\n\n"));
}

// What tovik prints on its own behalf quotes arguments, variables and models' words: none of
// them may act on the terminal or break a message into a line of its own. The line breaks of
// the message itself stay.
TEST(TovikProgram, ShowsOutsideTextInItsMessagesEscaped) {
  const std::string help = render_top_level_help();
  struct Case {
    std::vector<std::string> args;
    Variables variables;
    std::string shown;  // part of standard error
  };
  const std::string esc = "\x1B[31m";
  const std::string rlo = "\u202E";
  const std::vector<Case> cases = {
      {{"--model-context-tokens", "1" + esc, "tools"}, {}, R"(invalid value '1\u{1b}[31m' for '--model-context-tokens)"},
      {{"run-text", "--routing-context-tokens", "7\nerror: forged" + rlo}, {},
       R"(invalid value '7\nerror: forged\u{202e}' for '--routing-context-tokens)"},
      {{"tools", "x" + esc + rlo + "\r\nerror: forged"}, {}, R"(unexpected argument 'x\u{1b}[31m\u{202e}\r\nerror: forged' found)"},
      {{"foo" + esc + "\nerror: forged"}, {}, "error: unknown command: foo\\u{1b}[31m\\nerror: forged\n\n" + help},
      {{"tools"}, {"TOVIK_MODEL_BACKEND=cpu" + esc + rlo},
       "error: unsupported local LLM backend 'cpu\\u{1b}[31m\\u{202e}', expected auto, cpu, or metal\n"},
      {{"tools"}, {"TOVIK_MODEL_KIND=x\nerror: forged\xC2\x85"},
       "error: unsupported model kind 'x\\nerror: forged\\u{85}', expected openai"},
      {{"run-text", "--action", "a" + esc + "\n- run.completed", "-t", "hi"}, {},
       "error=route action not found: a\\u{1b}[31m\\n- run.completed\nevents:\n"},
      {{"transcribe-audio", "no-such" + esc + "\nerror: forged.wav"}, {},
       "error: failed to read audio file no-such\\u{1b}[31m\\nerror: forged.wav: No such file or directory\n"},
      {{"--model-kind", "local", "--model-path", "gone\nerror: forged" + rlo, "--model-id", "m", "run-text", "-t", "hi"},
       {}, "error: routing model failed: model provider failed: local model file not found: gone\\nerror: forged\\u{202e}\n"},
  };
  for (const Case& c : cases) {
    const std::string label = ::testing::PrintToString(c.args) + " " + ::testing::PrintToString(c.variables);
    const Finished finished = run_tovik(c.args, c.variables);
    EXPECT_EQ(finished.exit_status, 2) << label;
    EXPECT_THAT(finished.err, ::testing::HasSubstr(c.shown)) << label;
    std::istringstream lines(finished.err);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_EQ(support::text::escape_for_terminal(line), line) << label;
      EXPECT_FALSE(line.starts_with("error: forged") || line.starts_with("- run.completed")) << label;
    }
  }
}

// A host name that fails to resolve at once, while the run time ends: the lookup's thread may
// still be finishing, and must touch nothing of the run time (the sanitizer build sees it). One
// processor makes that order likely (two runs in five failed before it was mended), and several
// runs make it all but certain.
TEST(TovikProgram, EndsCleanlyAfterAFailedHostLookup) {
  for (const std::string url : {"http://-:9/v1", "http://exa%20mple:9/v1", "http://no_such_host.invalid.:9/v1"}) {
    for (int run = 0; run < 4; ++run) {
      const Finished finished = support::testing::run_program(
          {TOVIK_PROGRAM, "--model-id", "m", "--model-url", url, "run-text", "-t", "hello"},
          {.environment = support::testing::environment_without_prefixes({"TOVIK_"}), .one_cpu = true});
      EXPECT_EQ(finished.exit_status, 2) << url;
      EXPECT_THAT(finished.err, StartsWith("error: ")) << url;
      EXPECT_EQ(std::ranges::count(finished.err, '\n'), 1) << url << ":\n" << finished.err;
    }
  }
}

TEST(TovikProgram, ReportsARunTimeThatCannotStart) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot reserve its shadow memory under the address-space limit";
#endif
  // Thread stacks larger than the address space allowed: no worker thread beside the caller can
  // start. The program sees no CPU quota, so that it wants a thread for each processor it may run on;
  // with one processor the caller is the only worker.
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "one processor: the run time starts no thread";
  if (!system_limits::testing::can_run_seeing()) GTEST_SKIP() << "no mount namespace can be made here";
  const system_limits::testing::FakeSystemTree no_quota;
  Finished finished = run(system_limits::testing::seeing_command(no_quota, {TOVIK_PROGRAM, "--version"},
                                                                 "ulimit -v 200000 && ulimit -s 1000000"));
  EXPECT_EQ(finished.exit_status, 1);
  EXPECT_EQ(finished.out, "");
  EXPECT_THAT(finished.err, StartsWith("Failed building the Runtime: "));
  EXPECT_GT(finished.err.size(), std::string("Failed building the Runtime: \n").size());
}

}  // namespace
}  // namespace cli
