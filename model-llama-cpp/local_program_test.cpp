// tovik itself with a local model: the runtime set-up registers the llama.cpp provider, and a
// run-text command routes and answers with the tiny model.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/runtime_setup.hpp"
#include "model-llama-cpp/available_processors.hpp"
#include "model-llama-cpp/llama_cpp_provider.hpp"
#include "model-llama-cpp/test_models.hpp"

extern char** environ;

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
  EXPECT_EQ(provider->threads(), available_processors());
  EXPECT_GE(provider->threads(), 1u);
  EXPECT_EQ(provider->default_backend(), models::LocalLlmBackend::Cpu);
  EXPECT_TRUE(provider->debug());
  for (const models::ModelEndpoint& endpoint : runtime.endpoints) {
    ASSERT_TRUE(endpoint.local.has_value()) << endpoint.id;
    EXPECT_EQ(endpoint.local->max_concurrent_requests, 1u);
    EXPECT_EQ(endpoint.local->max_waiting_requests, 0u);
  }
}

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs tovik on one processor, so that it asks llama.cpp for one thread: more threads than a tiny
// model can use only make a busy machine slower. No TOVIK_ variable reaches it.
Finished run_tovik(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), TOVIK_PROGRAM);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("TOVIK_")) envp.push_back(*entry);
  }
  envp.push_back(nullptr);

  const auto out_path = scratch_dir() / "tovik.out";
  const auto err_path = scratch_dir() / "tovik.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  // The child inherits this thread's processor set.
  cpu_set_t saved;
  sched_getaffinity(0, sizeof saved, &saved);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  sched_setaffinity(0, sizeof one, &one);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  sched_setaffinity(0, sizeof saved, &saved);
  posix_spawn_file_actions_destroy(&actions);

  Finished finished;
  EXPECT_EQ(spawned, 0);
  if (spawned != 0) return finished;
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  finished.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  finished.out = read_file(out_path);
  finished.err = read_file(err_path);
  return finished;
}

// The routing reply is 128 characters of noise, longer than any action id, so it names no
// action and the default model answers; the program prints that answer and ends normally, the
// same way every time.
TEST(LocalProgram, RunTextRoutesAndAnswersWithTheLocalModel) {
  const std::vector<std::string> command = {"run-text", "--model-path", tiny_model("plain-text"), "--model-kind",
                                            "local",    "--model-id",   "tiny",                    "--text",
                                            "hello there"};
  const Finished plain = run_tovik(command);
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  ASSERT_THAT(plain.out, ::testing::EndsWith("\n"));
  EXPECT_GT(plain.out.size(), 1u);

  std::vector<std::string> traced = command;
  traced.push_back("--debug-model");
  const Finished debug = run_tovik(traced);
  EXPECT_EQ(debug.status, 0) << debug.err;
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
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_THAT(missing.err, HasSubstr("local model file not found: /no/such/tiny.gguf"));
}

}  // namespace
}  // namespace model_llama_cpp::test
