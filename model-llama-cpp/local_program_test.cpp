// tovik itself with a local model: the runtime set-up registers the llama.cpp provider, and a
// run-text command routes and answers with the tiny model.
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <sched.h>
#include <gtest/gtest.h>

#include "cli/runtime_setup.hpp"
#include "model-llama-cpp/llama_cpp_provider.hpp"
#include "model-llama-cpp/test_models.hpp"
#include "support/testing/run_program.hpp"
#include "support/text/terminal_text.hpp"
#include "system-limits/testing/run_seeing.hpp"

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
  // As many as the processors it may keep busy: at least one, and no more than this thread may run on.
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_GE(provider->threads(), 1u);
  EXPECT_LE(provider->threads(), static_cast<unsigned>(CPU_COUNT(&allowed)));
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

// The trace lines quote the model path, which may hold anything a file name can: shown escaped,
// each line whole and on its own.
TEST(LocalProgram, TraceLinesShowTheModelPathEscaped) {
  const std::string odd = fresh_model_copy("plain-text", "m\x1b[31m\nerror: forged\u202e\u2028\xc2\x85\x7f\xff");
  const Finished run = run_tovik({"run-text", "--model-path", odd, "--model-kind", "local", "--model-id", "tiny",
                                  "--debug-model", "--text", "hello"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr(" model=" + support::text::escape_for_terminal(odd) + " context=4096 "));
  std::istringstream lines(run.err);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_THAT(line, StartsWith("tovik local model: "));
    EXPECT_EQ(support::text::escape_for_terminal(line), line);
  }
  EXPECT_EQ(count, 6) << run.err;  // the devices, the attempt and its success, for each of two generations
}

// Trace lines wait for a slow reader of a full pipe that someone set not to block, as every
// message does: all of them arrive.
TEST(LocalProgram, TraceLinesWaitForASlowReader) {
  const std::vector<std::string> command = {TOVIK_PROGRAM, "run-text", "--model-path", tiny_model("plain-text"),
                                            "--model-kind", "local", "--model-id", "tiny", "--debug-model",
                                            "--text", "hello"};
  const support::testing::ProgramOptions options = {
      .environment = support::testing::environment_without_prefixes({"TOVIK_"}), .one_cpu = true};
  const Finished plain = support::testing::run_program(command, options);
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  const support::testing::SlowReaderRun slow = support::testing::run_with_slow_reader(command, 2, options);
  EXPECT_TRUE(slow.filled_first);
  EXPECT_EQ(slow.run.exit_status, 0);
  EXPECT_EQ(slow.run.out, plain.out);
  EXPECT_EQ(slow.run.err, plain.err);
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

// Runs a program on one processor that sees the fake tree's limits, under an address-space cap of
// 4 GiB that keeps a mistaken allocation from growing until the kernel's OOM killer steps in. Its
// sysinfo(2), which it asks when it is shown no /proc, reports 64 MiB of memory and no swap.
Finished run_seeing(const system_limits::testing::FakeSystemTree& tree, std::vector<std::string> argv) {
  return support::testing::run_program(
      system_limits::testing::seeing_command(tree, std::move(argv), "ulimit -v 4194304"),
      {.environment = support::testing::environment_without_prefixes({"TOVIK_"},
                                                                     {"LD_PRELOAD=" FIXED_SYSINFO_LIBRARY}),
       .one_cpu = true});
}

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

const std::string machine_16g = "MemTotal:       16777216 kB\nSwapTotal:             0 kB\n";

// A hybrid host, with the memory controller on the unified hierarchy at /sys/fs/cgroup/unified.
std::vector<std::pair<std::string, std::string>> hybrid_host_limited_to(std::uint64_t bytes) {
  return {{"proc/meminfo", machine_16g},
          {"proc/self/cgroup", "1:cpu,cpuacct:/\n0::/app\n"},
          {"proc/self/mountinfo", "32 31 0:29 / /sys/fs/cgroup/unified rw,relatime shared:10 - cgroup2 cgroup2 rw\n"},
          {"sys/fs/cgroup/unified/app/memory.max", std::to_string(bytes) + "\n"}};
}

// The memory a context needs is weighed against what the program reads of its limits: a limit of 0
// is a limit, the hierarchies are found where they are mounted, and without /proc the kernel
// gives the machine's memory (64 MiB here). A context over the limit is refused before anything is
// allocated; an ordinary one under the same limit is answered. The tiny model keeps 512 bytes a
// token.
TEST(LocalProgram, WeighsTheContextAgainstTheLimitsItReads) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs the real /proc and more address space than the cap allows";
#endif
  if (!system_limits::testing::can_run_seeing()) GTEST_SKIP() << "no mount namespace can be made here";
  const std::string refused = "error: routing model failed: model provider failed: llama.cpp failed: auto backend "
                              "failed: failed to initialize llama context; cpu fallback failed: failed to initialize "
                              "llama context\n";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<std::string> context_tokens;
    bool answers;
  } cases[] = {
      {"a limit of 0 in a container whose mount shows its own group",
       {{"proc/meminfo", machine_16g},
        {"proc/self/cgroup", "0::/docker/4f2a\n"},
        {"proc/self/mountinfo", "710 702 0:29 /docker/4f2a /sys/fs/cgroup rw,relatime - cgroup2 cgroup rw\n"},
        {"sys/fs/cgroup/memory.max", "0\n"}},
       std::nullopt,
       false},
      {"a 64 MiB limit in a container shown the host's tree over its own group, a context just over it",
       {{"proc/meminfo", machine_16g},
        {"proc/self/cgroup", "0::/docker/4f2a\n"},
        {"proc/self/mountinfo",
         "710 702 0:29 /docker/4f2a /sys/fs/cgroup rw,relatime - cgroup2 cgroup rw\n"
         "745 710 0:29 / /sys/fs/cgroup rw,relatime - cgroup2 cgroup rw\n"},
        {"sys/fs/cgroup/docker/4f2a/memory.max", std::to_string(64 * MiB) + "\n"}},
       "131073",
       false},
      {"a 64 MiB limit on a hybrid host, a context of 128 MiB", hybrid_host_limited_to(64 * MiB), "262144", false},
      {"a 64 MiB limit on a hybrid host, an ordinary context", hybrid_host_limited_to(64 * MiB), std::nullopt, true},
      {"a 1 GiB limit at the usual place, the largest context",
       {{"proc/meminfo", machine_16g},
        {"proc/self/cgroup", "0::/app\n"},
        {"sys/fs/cgroup/app/memory.max", "1073741824\n"}},
       "2147483647",
       false},
      {"no /proc, the largest context", {}, "2147483647", false},
      {"no /proc, a context of 128 MiB", {}, "262144", false},
      {"no /proc, an ordinary context", {}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    system_limits::testing::FakeSystemTree tree;
    for (const auto& [path, text] : c.files) tree.write(path, text);
    std::vector<std::string> command = {TOVIK_PROGRAM, "run-text", "--model-path", tiny_model("plain-text"),
                                        "--model-kind", "local", "--model-id", "tiny", "--text", "hello"};
    if (c.context_tokens) command.insert(command.end(), {"--model-context-tokens", *c.context_tokens});
    const Finished run = run_seeing(tree, command);
    if (c.answers) {
      EXPECT_EQ(run.exit_status, 0) << c.name << ": " << run.err;
      EXPECT_EQ(run.err, "") << c.name;
      continue;
    }
    EXPECT_EQ(run.exit_status, 2) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.err, refused) << c.name;
    EXPECT_LT(run.peak_memory_kib, 64 * 1024) << c.name;
  }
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
