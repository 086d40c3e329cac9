// The generation bridge through its C entry point, with real llama.cpp on the tiny models.
#include "model-llama-cpp/bridge/llama_bridge.h"

#include <csignal>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ggml-abort-hook/ggml_abort_hook.hpp"
#include "ggml.h"
#include "model-llama-cpp/bridge/model_runner.hpp"
#include "model-llama-cpp/test_models.hpp"
#include "support/io/debug_line.hpp"

namespace model_llama_cpp::test {
namespace {

using ::testing::HasSubstr;

struct Call {
  std::string path = tiny_model("plain-text");
  std::string prompt = "hello";
  std::uint32_t context_tokens = 0;
  std::uint32_t max_output_tokens = 8;
  std::uint32_t max_concurrent = 1;
  std::uint32_t max_waiting = 0;
  std::uint32_t backend = LLAMA_BRIDGE_BACKEND_AUTO;
  std::uint64_t memory_limit = std::uint64_t{1} << 30;
  bool traced = false;  // the trace lines collected in the reply
  std::size_t out_length = 1 << 20;
};

struct Reply {
  std::int32_t status = -1;
  std::string text;
  std::string error;
  std::string trace;  // the trace lines, each ended by a line feed here
};

void collect_trace_line(const char* line, void* trace) {
  *static_cast<std::string*>(trace) += std::string(line) + "\n";
}

Reply generate(const Call& call) {
  std::vector<char> out(call.out_length + 1, 'x');
  std::vector<char> err(4096, '\0');
  Reply reply;
  reply.status = model_llama_cpp_generate(call.path.c_str(), call.prompt.c_str(), call.context_tokens,
                                          call.max_output_tokens, call.max_concurrent, call.max_waiting, call.backend,
                                          1, call.memory_limit, call.traced ? collect_trace_line : nullptr,
                                          &reply.trace, out.data(), call.out_length, err.data(), err.size());
  if (reply.status == LLAMA_BRIDGE_OK) {
    reply.text = out.data();
  } else {
    // The output buffer is never written on failure.
    EXPECT_EQ(std::string(out.begin(), out.end()), std::string(out.size(), 'x'));
    reply.error = err.data();
  }
  return reply;
}

TEST(LlamaBridge, ChecksArgumentsInOrderBeforeTouchingTheModel) {
  char out[8];
  char err[64];
  struct Case {
    const char* path;
    const char* prompt;
    char* out;
    std::size_t out_length;
    std::int32_t status;
    const char* error;
  } cases[] = {
      {nullptr, nullptr, nullptr, 0, LLAMA_BRIDGE_EMPTY_MODEL_PATH, "model path is empty"},
      {"", "hi", out, sizeof out, LLAMA_BRIDGE_EMPTY_MODEL_PATH, "model path is empty"},
      {"/missing.gguf", nullptr, nullptr, 0, LLAMA_BRIDGE_EMPTY_PROMPT, "prompt is empty"},
      {"/missing.gguf", "", out, sizeof out, LLAMA_BRIDGE_EMPTY_PROMPT, "prompt is empty"},
      {"/missing.gguf", "hi", nullptr, 8, LLAMA_BRIDGE_EMPTY_OUTPUT_BUFFER, "output buffer is empty"},
      {"/missing.gguf", "hi", out, 0, LLAMA_BRIDGE_EMPTY_OUTPUT_BUFFER, "output buffer is empty"},
  };
  for (const Case& c : cases) {
    std::memset(err, 'x', sizeof err);
    EXPECT_EQ(model_llama_cpp_generate(c.path, c.prompt, 0, 0, 1, 0, 0, 1, 0, nullptr, nullptr, c.out, c.out_length,
                                       err, sizeof err),
              c.status);
    EXPECT_STREQ(err, c.error);
  }
}

TEST(LlamaBridge, CutsTheErrorTextToTheCallersBuffer) {
  struct Case {
    std::size_t length;
    std::string written;  // before the NUL
  } cases[] = {{1, ""}, {6, "model"}, {19, "model path is empt"}, {20, "model path is empty"}, {64, "model path is empty"}};
  for (const Case& c : cases) {
    std::vector<char> err(c.length + 1, 'x');
    EXPECT_EQ(model_llama_cpp_generate("", "hi", 0, 0, 1, 0, 0, 1, 0, nullptr, nullptr, nullptr, 0, err.data(),
                                       c.length),
              LLAMA_BRIDGE_EMPTY_MODEL_PATH);
    EXPECT_EQ(std::string(err.data()), c.written) << c.length;
    EXPECT_EQ(err[c.length], 'x') << "wrote past the buffer of " << c.length;
  }
  char untouched = 'x';
  EXPECT_EQ(model_llama_cpp_generate("", "hi", 0, 0, 1, 0, 0, 1, 0, nullptr, nullptr, nullptr, 0, &untouched, 0), 1);
  EXPECT_EQ(untouched, 'x');
  EXPECT_EQ(model_llama_cpp_generate("", "hi", 0, 0, 1, 0, 0, 1, 0, nullptr, nullptr, nullptr, 0, nullptr, 64), 1);
}

// The plain-text model gives one byte per token and never ends by itself, so the text's length
// is the number of tokens generated.
TEST(LlamaBridge, GeneratesGreedilyUpToTheOutputLimit) {
  const Reply longest = generate({.max_output_tokens = 40});
  ASSERT_EQ(longest.status, LLAMA_BRIDGE_OK) << longest.error;
  ASSERT_EQ(longest.text.size(), 40u);
  for (std::uint32_t limit : {1u, 5u, 40u}) {
    const Reply reply = generate({.max_output_tokens = limit});
    ASSERT_EQ(reply.status, LLAMA_BRIDGE_OK) << reply.error;
    // Greedy decoding: a shorter run is the start of a longer one.
    EXPECT_EQ(reply.text, longest.text.substr(0, limit));
  }
  EXPECT_EQ(generate({.max_output_tokens = 0}).text.size(), 512u);
  EXPECT_NE(generate({.prompt = "a different prompt", .max_output_tokens = 40}).text, "");
}

TEST(LlamaBridge, StopsAtTheEndOfGenerationAndGrowsThePieceBuffer) {
  const Reply ended = generate({.path = tiny_model("end-of-generation"), .max_output_tokens = 10});
  EXPECT_EQ(ended.status, LLAMA_BRIDGE_OK) << ended.error;
  EXPECT_EQ(ended.text, "");

  const Reply long_pieces = generate({.path = tiny_model("long-piece"), .max_output_tokens = 2});
  EXPECT_EQ(long_pieces.status, LLAMA_BRIDGE_OK) << long_pieces.error;
  EXPECT_EQ(long_pieces.text, std::string(600, '#'));
}

TEST(LlamaBridge, WritesTheTextOnlyWhenItFitsWithItsNul) {
  const std::string text = generate({.max_output_tokens = 10}).text;
  ASSERT_EQ(text.size(), 10u);
  EXPECT_EQ(generate({.max_output_tokens = 10, .out_length = 11}).text, text);
  const Reply too_small = generate({.max_output_tokens = 10, .out_length = 10});
  EXPECT_EQ(too_small.status, LLAMA_BRIDGE_OUTPUT_TOO_SMALL);
  EXPECT_EQ(too_small.error, "generation output buffer is too small");
}

// "abcd" is six tokens: the start token, the word boundary and one byte token per letter.
TEST(LlamaBridge, KeepsPromptAndOutputInsideTheContext) {
  struct Case {
    std::uint32_t context;
    std::int32_t status;
    std::size_t generated;
    std::string error;
  } cases[] = {
      {5, LLAMA_BRIDGE_PROMPT_TOO_LONG, 0, "prompt tokens exceed context window: prompt=6 context=5"},
      {6, LLAMA_BRIDGE_PROMPT_TOO_LONG, 0, "prompt tokens exceed context window: prompt=6 context=6"},
      {7, LLAMA_BRIDGE_OK, 1, ""},
      {10, LLAMA_BRIDGE_OK, 4, ""},
      {100, LLAMA_BRIDGE_OK, 50, ""},
  };
  for (const Case& c : cases) {
    const Reply reply = generate({.prompt = "abcd", .context_tokens = c.context, .max_output_tokens = 50});
    EXPECT_EQ(reply.status, c.status) << c.context;
    EXPECT_EQ(reply.text.size(), c.generated) << c.context;
    EXPECT_EQ(reply.error, c.error);
  }
}

TEST(LlamaBridge, NeedsAContextSizeFromTheCallerOrTheModel) {
  const Reply unknown = generate({.path = tiny_model("no-context")});
  EXPECT_EQ(unknown.status, LLAMA_BRIDGE_UNKNOWN_CONTEXT_SIZE);
  EXPECT_EQ(unknown.error, "context tokens could not be inferred from model metadata");
  const Reply given = generate({.path = tiny_model("no-context"), .context_tokens = 64, .max_output_tokens = 3});
  EXPECT_EQ(given.status, LLAMA_BRIDGE_OK) << given.error;
  EXPECT_EQ(given.text.size(), 3u);
}

// A context taken from the model is allocated only as far as the call can reach; the checks, the
// stop and the trace still use the training context.
TEST(LlamaBridge, AllocatesOnlyTheContextThatTheCallCanUse) {
  const Reply reply = generate({.path = tiny_model("huge-context"), .max_output_tokens = 5, .traced = true});
  EXPECT_EQ(reply.status, LLAMA_BRIDGE_OK) << reply.error;
  EXPECT_EQ(reply.text.size(), 5u);
  EXPECT_THAT(reply.trace, HasSubstr(" context=999999999 prompt_tokens=7 max_output_tokens=5\n"));
}

// A context the caller asks for is allocated as asked, so one whose key and value cache could
// never fit the memory the process may be given is refused before anything is allocated. The
// tiny model keeps 512 bytes a token: 2 layers of 4 heads, 16 wide for keys and 16 for values.
TEST(LlamaBridge, RefusesOnlyAContextWhoseCacheCouldNeverFit) {
  constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
  const std::string refused = "auto backend failed: failed to initialize llama context; cpu fallback failed: failed "
                              "to initialize llama context";
  struct Case {
    std::uint32_t context_tokens;
    std::uint64_t memory_limit;
    std::int32_t status;
  } cases[] = {
      {2147483647, std::uint64_t{1} << 30, LLAMA_BRIDGE_CONTEXT_FAILED},
      {4096, 2 * MiB, LLAMA_BRIDGE_OK},
      {4352, 2 * MiB, LLAMA_BRIDGE_CONTEXT_FAILED},
      {4096, 0, LLAMA_BRIDGE_CONTEXT_FAILED},
      {4096, LLAMA_BRIDGE_MEMORY_LIMIT_UNKNOWN, LLAMA_BRIDGE_OK},
  };
  for (const Case& c : cases) {
    const Reply reply =
        generate({.context_tokens = c.context_tokens, .max_output_tokens = 5, .memory_limit = c.memory_limit});
    EXPECT_EQ(reply.status, c.status) << c.context_tokens << " tokens in " << c.memory_limit << " bytes";
    if (c.status == LLAMA_BRIDGE_CONTEXT_FAILED) {
      EXPECT_EQ(reply.error, refused);
    }
  }
}

// ggml here has its CPU backend only: no GPU backend is ever available.
TEST(LlamaBridge, FallsBackToAnotherBackendAndReportsBothFailures) {
  const std::string not_a_model = unloadable_model();
  const std::string load_failed = "failed to load llama model";
  struct Case {
    std::uint32_t backend;
    std::string error;
  } cases[] = {
      {LLAMA_BRIDGE_BACKEND_AUTO, "auto backend failed: " + load_failed + "; cpu fallback failed: " + load_failed},
      {7, "auto backend failed: " + load_failed + "; cpu fallback failed: " + load_failed},
      {LLAMA_BRIDGE_BACKEND_CPU, "preferred backend cpu failed: " + load_failed +
                                     "; auto fallback failed: requested backend auto is not available in this runtime"},
      {LLAMA_BRIDGE_BACKEND_METAL, "preferred backend metal failed: requested backend metal is not available in this "
                                   "runtime; auto fallback failed: " + load_failed},
      {LLAMA_BRIDGE_BACKEND_VULKAN, "preferred backend vulkan failed: requested backend vulkan is not available in "
                                    "this runtime; auto fallback failed: " + load_failed},
  };
  const std::size_t cached = llama_bridge::cached_runner_count();
  for (const Case& c : cases) {
    const Reply reply = generate({.path = not_a_model, .backend = c.backend});
    EXPECT_EQ(reply.status, LLAMA_BRIDGE_MODEL_UNAVAILABLE) << c.backend;
    EXPECT_EQ(reply.error, c.error);
  }
  EXPECT_EQ(llama_bridge::cached_runner_count(), cached) << "a failed load was cached";
}

TEST(LlamaBridge, AnUnavailablePreferredBackendGivesWayToAuto) {
  const std::string on_auto = generate({.max_output_tokens = 6}).text;
  // The lines go to the caller alone, in order.
  testing::internal::CaptureStderr();
  const Reply reply = generate({.max_output_tokens = 6, .backend = LLAMA_BRIDGE_BACKEND_CUDA, .traced = true});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(reply.status, LLAMA_BRIDGE_OK) << reply.error;
  EXPECT_EQ(reply.text, on_auto);
  EXPECT_EQ(reply.trace, "tovik local model: available_backends=CPU/CPU\n"
                         "tovik local model: backend=cuda failed: requested backend cuda is not available in this "
                         "runtime\n"
                         "tovik local model: falling back to backend=auto\n"
                         "tovik local model: trying backend=auto model=" + tiny_model("plain-text") +
                             " context=4096 prompt_tokens=7 max_output_tokens=6\n"
                             "tovik local model: backend=auto succeeded output_bytes=6\n");
}

TEST(LlamaBridge, CachesOneModelPerPathBackendAndExclusion) {
  const std::string path = fresh_model_copy("plain-text", "cache");
  const std::size_t before = llama_bridge::cached_runner_count();
  EXPECT_EQ(generate({.path = path}).status, LLAMA_BRIDGE_OK);
  EXPECT_EQ(generate({.path = path}).status, LLAMA_BRIDGE_OK);
  EXPECT_EQ(llama_bridge::cached_runner_count(), before + 1);
  EXPECT_EQ(generate({.path = path, .backend = LLAMA_BRIDGE_BACKEND_CPU}).status, LLAMA_BRIDGE_OK);
  EXPECT_EQ(llama_bridge::cached_runner_count(), before + 2);
  // Metal is unavailable here; its fallback is auto without metal, another entry.
  EXPECT_EQ(generate({.path = path, .backend = LLAMA_BRIDGE_BACKEND_METAL}).status, LLAMA_BRIDGE_OK);
  EXPECT_EQ(llama_bridge::cached_runner_count(), before + 3);
}

TEST(LlamaBridge, RefusesAZeroConcurrencyLimitAfterLoadingTheModel) {
  const std::string path = fresh_model_copy("plain-text", "zero-limit");
  const std::size_t before = llama_bridge::cached_runner_count();
  const Reply reply = generate({.path = path, .max_concurrent = 0});
  EXPECT_EQ(reply.status, LLAMA_BRIDGE_CONCURRENCY_LIMIT);
  EXPECT_EQ(reply.error, "local model max_concurrent_requests must be greater than zero");
  EXPECT_EQ(llama_bridge::cached_runner_count(), before + 1);
}

// One slot and no waiting: while one generation runs on a model, another is refused at once
// (whichever of the two got there first), and nothing falls back to another backend.
TEST(LlamaBridge, RefusesASecondGenerationWhileOneRuns) {
  const std::string path = fresh_model_copy("plain-text", "busy");
  ASSERT_EQ(generate({.path = path, .max_output_tokens = 1}).status, LLAMA_BRIDGE_OK);  // loaded and cached
  const std::size_t cached = llama_bridge::cached_runner_count();

  std::atomic<bool> long_run_done = false;
  Reply long_run;
  std::thread runner([&] {
    long_run = generate({.path = path, .max_output_tokens = 400});
    long_run_done = true;
  });
  std::vector<Reply> short_runs;
  while (!long_run_done) short_runs.push_back(generate({.path = path, .max_output_tokens = 1}));
  runner.join();

  std::vector<Reply> all = short_runs;
  all.push_back(long_run);
  int refused = 0;
  for (const Reply& reply : all) {
    if (reply.status == LLAMA_BRIDGE_OK) continue;
    EXPECT_EQ(reply.status, LLAMA_BRIDGE_CONCURRENCY_LIMIT);
    EXPECT_EQ(reply.error, "local model concurrency limit reached");
    ++refused;
  }
  EXPECT_GT(refused, 0);
  EXPECT_EQ(llama_bridge::cached_runner_count(), cached) << "a refusal fell back to another backend";
}

// What llama.cpp or ggml still aborts on ends the process with one line on standard error, once
// the bridge has been used, and without ggml's debugger.
TEST(LlamaBridgeDeathTest, AnAbortInsideGgmlWritesOneLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        generate({.max_output_tokens = 1});
        GGML_ABORT("tensor %d is broken", 7);
      },
      testing::KilledBySignal(SIGABRT), "^error: ggml aborted: [^\n]*: tensor 7 is broken\n$");
  // With tovik's writer, a model file's text in the message is shown escaped, on the one line.
  EXPECT_EXIT(
      {
        ggml_abort_hook::set_line_writer(support::io::write_debug_line);
        generate({.max_output_tokens = 1});
        GGML_ABORT("tensor %s is broken\n", "\x1b[31m\nerror: forged");
      },
      testing::KilledBySignal(SIGABRT),
      "^error: ggml aborted: [^\n]*: tensor \\\\u\\{1b\\}\\[31m\\\\nerror: forged is broken\n$");
}

}  // namespace
}  // namespace model_llama_cpp::test
