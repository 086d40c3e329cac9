// tovik itself with a local model: the runtime set-up registers the llama.cpp provider, and a
// run-text command routes and answers with the tiny model.
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/runtime_setup.hpp"
#include "model-llama-cpp/llama_cpp_provider.hpp"
#include "model-llama-cpp/test_models.hpp"
#include "support/testing/run_program.hpp"
#include "system-limits/available_processors.hpp"

namespace model_llama_cpp::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(LocalRuntimeSetUp, RegistersTheLlamaCppProviderWithTheCommandLineSettings) {
  cli::CliModelConfig config{.model = {.model_id = "tiny", .path = "tiny.gguf", .kind = models::ModelProviderKind::BuiltInLocal},
                             .local_llm_backend = models::LocalLlmBackend::Cpu,
                             .debug_model = true};
  const execution::CliRuntime runtime = cli::build_cli_runtime(config);
  const auto* provider =
      dynamic_cast<const LlamaCppProvider*>(runtime.providers.find(models::ModelProviderKind::BuiltInLocal));
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->threads(), system_limits::available_processors());
  EXPECT_GE(provider->threads(), 1u);
  EXPECT_EQ(provider->default_backend(), models::LocalLlmBackend::Cpu);
  EXPECT_TRUE(provider->debug());
  for (const models::ModelEndpoint& endpoint : runtime.endpoints) {
    ASSERT_TRUE(endpoint.local.has_value()) << endpoint.id;
    EXPECT_EQ(endpoint.local->max_concurrent_requests, 1u);
    EXPECT_EQ(endpoint.local->max_waiting_requests, 0u);
  }
}

using Finished = support::testing::ProgramRun;

// Runs tovik on one processor, so that it asks llama.cpp for one thread: more threads than a tiny
// model can use only make a busy machine slower. No TOVIK_ variable reaches it.
Finished run_tovik(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), TOVIK_PROGRAM);
  return support::testing::run_program(
      arguments, {.environment = support::testing::environment_without_prefixes({"TOVIK_"}), .one_cpu = true});
}

// The routing reply is 128 characters of noise, longer than any action id, so it names no
// action and the default model answers; the program prints that answer and ends normally, the
// same way every time.
TEST(LocalProgram, RunTextRoutesAndAnswersWithTheLocalModel) {
  const std::vector<std::string> command = {"run-text", "--model-path", tiny_model("plain-text"), "--model-kind",
                                            "local",    "--model-id",   "tiny",                    "--text",
                                            "hello there"};
  const Finished plain = run_tovik(command);
  EXPECT_EQ(plain.exit_status, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  ASSERT_THAT(plain.out, ::testing::EndsWith("\n"));
  EXPECT_GT(plain.out.size(), 1u);

  std::vector<std::string> traced = command;
  traced.push_back("--debug-model");
  const Finished debug = run_tovik(traced);
  EXPECT_EQ(debug.exit_status, 0) << debug.err;
  EXPECT_EQ(debug.out, plain.out);
  // One generation to route and one to answer, each traced by the bridge alone.
  std::istringstream lines(debug.err);
  int tried = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_THAT(line, StartsWith("tovik local model: "));
    if (line.find(" trying backend=auto model=" + tiny_model("plain-text")) != std::string::npos) ++tried;
  }
  EXPECT_EQ(tried, 2) << debug.err;
  EXPECT_THAT(debug.err, HasSubstr("max_output_tokens=128\n"));
  EXPECT_THAT(debug.err, HasSubstr("max_output_tokens=1024\n"));
}

TEST(LocalProgram, AMissingModelFileFailsTheCommand) {
  const Finished missing = run_tovik({"run-text", "--model-path", "/no/such/tiny.gguf", "--model-kind", "local",
                                      "--model-id", "tiny", "--text", "hello"});
  EXPECT_EQ(missing.exit_status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_THAT(missing.err, HasSubstr("local model file not found: /no/such/tiny.gguf"));
}

// A context whose key and value cache (1 TiB for the tiny model) no process here could ever be
// given is refused before anything is allocated, as a context that cannot be created.
TEST(LocalProgram, AContextThatCouldNeverFitIsRefusedBeforeAllocating) {
  const Finished run = run_tovik({"run-text", "--model-path", tiny_model("plain-text"), "--model-kind", "local",
                                  "--model-id", "tiny", "--model-context-tokens", "2147483647", "--text", "hello"});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "error: routing model failed: model provider failed: llama.cpp failed: auto backend failed: "
                     "failed to initialize llama context; cpu fallback failed: failed to initialize llama context\n");
  EXPECT_GT(run.peak_memory_kib, 0);
  EXPECT_LT(run.peak_memory_kib, 300 * 1024);
}

// One question to the local model in the file at `path`.
Finished ask_local_model(const std::string& path) {
  return run_tovik(
      {"run-text", "--model-path", path, "--model-kind", "local", "--model-id", "tiny", "--text", "hello"});
}

// A model file that does not load, on both backends tried.
void expect_load_failure(const Finished& run, const std::string& name) {
  EXPECT_EQ(run.exit_status, 2) << name;
  EXPECT_EQ(run.out, "") << name;
  EXPECT_EQ(run.err, "error: routing model failed: model provider failed: llama.cpp failed: auto backend failed: "
                     "failed to load llama model; cpu fallback failed: failed to load llama model\n")
      << name;
}

// Each file is the plain-text model with one metadata defect that llama.cpp would abort, crash or
// throw on; each must be refused as a model that does not load.
TEST(LocalProgram, ACorruptedModelFileFailsToLoad) {
  std::istringstream names(GGUF_CORRUPTIONS);
  int cases = 0;
  for (std::string name; std::getline(names, name, ',');) {
    expect_load_failure(ask_local_model(std::string(TINY_MODEL_DIR) + "/corrupted/" + name + ".gguf"), name);
    ++cases;
  }
  EXPECT_GT(cases, 0);
}

// A model split over two files loads as the one it was split from; a second file whose split
// number llama.cpp would abort on, or throw on and lose memory, is refused as a model that does
// not load.
TEST(LocalProgram, ASplitModelLoadsWholeOrFailsToLoad) {
  const Finished whole = ask_local_model(tiny_model("plain-text"));
  ASSERT_EQ(whole.exit_status, 0) << whole.err;
  std::istringstream names(GGUF_SPLITS);
  int cases = 0;
  for (std::string name; std::getline(names, name, ',');) {
    const Finished run = ask_local_model(std::string(TINY_MODEL_DIR) + "/split/" + name + "-00001-of-00002.gguf");
    if (name == "split") {
      EXPECT_EQ(run.exit_status, 0) << run.err;
      EXPECT_EQ(run.out, whole.out);
    } else {
      expect_load_failure(run, name);
    }
    ++cases;
  }
  EXPECT_EQ(cases, 4);
}

}  // namespace
}  // namespace model_llama_cpp::test
