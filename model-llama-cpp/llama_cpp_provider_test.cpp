/*
 * Tests the llama.cpp provider end to end against tiny model files, and the pieces it is built
 * from: prompt rendering, the bridge outcome reader and the job's own refusals. The fixture runs
 * each chat coroutine to completion on a two-thread runtime. failure() turns any result into one
 * comparable string, so case tables can check each failure's full text.
 */
#include "model-llama-cpp/llama_cpp_provider.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model-llama-cpp/bridge/llama_bridge.h"
#include "model-llama-cpp/local_prompt.hpp"
#include "model-llama-cpp/test_models.hpp"
#include "support/async/runtime.hpp"

namespace model_llama_cpp::test {
namespace {

using models::ChatMessage;
using models::ChatRequest;
using models::ChatRole;
using models::LocalLlmBackend;
using models::ModelEndpoint;
using models::ModelProviderKind;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A built-in local endpoint with one slot and no waiting room; context and backend stay absent
// unless a case sets them, so the defaults apply.
ModelEndpoint local_endpoint(std::string path, std::optional<std::uint32_t> context_tokens = std::nullopt,
                             std::optional<LocalLlmBackend> backend = std::nullopt) {
  return ModelEndpoint{
      .id = "tiny",
      .model_id = "tiny",
      .local = models::LocalModelConfig{.path = std::move(path),
                                        .context_tokens = context_tokens,
                                        .max_concurrent_requests = 1,
                                        .max_waiting_requests = 0,
                                        .backend = backend},
      .kind = ModelProviderKind::BuiltInLocal,
  };
}

// A system and a user message; the output limit defaults to 12 tokens, and passing nullopt leaves
// the request with no limit.
ChatRequest question(std::string text, std::optional<std::uint32_t> max_output_tokens = 12) {
  return ChatRequest{.messages = {{ChatRole::System, "Answer briefly."}, {ChatRole::User, std::move(text)}},
                     .max_output_tokens = max_output_tokens};
}

class LlamaCppProviderTest : public ::testing::Test {
 protected:
  // Each call takes its provider by value; by default one thread, the auto backend and no trace.
  models::ChatResult chat(const ModelEndpoint& endpoint, const ChatRequest& request,
                          LlamaCppProvider provider = LlamaCppProvider(1, LocalLlmBackend::Auto, false)) {
    return runtime_.block_on(provider.chat(endpoint, request));
  }

  std::string failure(const models::ChatResult& result) {
    // A success becomes text too, so a case that wrongly succeeds shows its reply in the mismatch.
    return result ? "succeeded: " + result->text : models::to_string(result.error());
  }

  support::async::Runtime runtime_{2};
};

TEST(LocalPrompt, WritesEachMessageUnderItsRoleAndEndsWithTheAssistant) {
  // With no messages the prompt is only the assistant header; each message is its role, a newline,
  // its text untouched and a blank line, so an empty assistant message adds "assistant:\n\n\n".
  EXPECT_EQ(render_local_prompt({}), "assistant:\n");
  const std::vector<ChatMessage> messages = {
      {ChatRole::System, "Be brief."}, {ChatRole::User, " two\nlines "}, {ChatRole::Assistant, ""}};
  EXPECT_EQ(render_local_prompt(messages),
            "system:\nBe brief.\n\nuser:\n two\nlines \n\nassistant:\n\n\nassistant:\n");
}

TEST_F(LlamaCppProviderTest, AnswersWithTheModelsTextForTheRenderedPrompt) {
  const ChatRequest request = question("What is a tiny model?");
  const models::ChatResult first = chat(local_endpoint(tiny_model("plain-text")), request);
  ASSERT_TRUE(first) << failure(first);
  // Twelve characters for a limit of 12 tokens, and a second run below must give an equal result,
  // reply and usage alike.
  EXPECT_EQ(first->text.size(), 12u);
  EXPECT_EQ(first->usage, (models::TokenUsage{.prompt_tokens = 0, .completion_tokens = 0}));
  EXPECT_EQ(chat(local_endpoint(tiny_model("plain-text")), request), first);

  // The same prompt straight through the bridge gives the same text.
  std::vector<char> out(4096, '\0');
  const std::string prompt = render_local_prompt(request.messages);
  // In bridge order: context 0 (absent), 12 output tokens, one slot, no queue, backend value 0,
  // one thread, no known memory limit, no trace, and no error buffer (size 0).
  ASSERT_EQ(model_llama_cpp_generate(tiny_model("plain-text").c_str(), prompt.c_str(), 0, 12, 1, 0, 0, 1,
                                     LLAMA_BRIDGE_MEMORY_LIMIT_UNKNOWN, nullptr, nullptr, out.data(), out.size(), nullptr,
                                     0),
            LLAMA_BRIDGE_OK);
  EXPECT_EQ(first->text, out.data());
}

TEST_F(LlamaCppProviderTest, GeneratesAtMost512TokensWhenTheRequestSetsNoLimit) {
  const models::ChatResult reply = chat(local_endpoint(tiny_model("plain-text")), question("Go on.", std::nullopt));
  ASSERT_TRUE(reply) << failure(reply);
  // With no limit in the request, the job's default of 512 output tokens applies.
  EXPECT_EQ(reply->text.size(), 512u);
}

TEST_F(LlamaCppProviderTest, ReportsEveryFailureAsAProviderFailure) {
  const std::string plain = tiny_model("plain-text");
  // The path is never examined in this case, since the kind check comes first.
  ModelEndpoint remote = local_endpoint("/no/such/model.gguf");
  remote.kind = ModelProviderKind::OpenAi;
  ModelEndpoint without_local = local_endpoint(plain);
  without_local.local.reset();
  ModelEndpoint no_slots = local_endpoint(plain);
  // Zero slots passes prepare_job and is refused by the bridge, so its message arrives behind
  // "llama.cpp failed:".
  no_slots.local->max_concurrent_requests = 0;
  const std::string folder = scratch_dir().string();
  const std::string not_a_model = unloadable_model();
  // Each expected text is the ProviderFailed prefix followed by the LocalModelError's display
  // text; bridge errors add "llama.cpp failed: " before the bridge's own message.
  struct Case {
    ModelEndpoint endpoint;
    ChatRequest request;
    std::string error;
  } cases[] = {
      {remote, question("hi"), "model provider failed: llama.cpp provider cannot handle model kind openai"},
      {without_local, question("hi"), "model provider failed: local model tiny requires local config"},
      {local_endpoint("/no/such/model.gguf"), question("hi"),
       "model provider failed: local model file not found: /no/such/model.gguf"},
      {local_endpoint(folder), question("hi"), "model provider failed: local model file not found: " + folder},
      {local_endpoint(tiny_model("no-context")), question("hi"),
       "model provider failed: local model tiny requires context_tokens"},
      {local_endpoint(plain), question(std::string("a\0b", 3)),
       "model provider failed: llama.cpp failed: prompt contains a nul byte"},
      {local_endpoint(plain, 8), question("a longer question"),
       "model provider failed: llama.cpp failed: prompt tokens exceed context window: prompt=63 context=8"},
      {no_slots, question("hi"),
       "model provider failed: llama.cpp failed: local model max_concurrent_requests must be greater than zero"},
      {local_endpoint(not_a_model, std::nullopt, LocalLlmBackend::Cpu), question("hi"),
       "model provider failed: llama.cpp failed: preferred backend cpu failed: failed to load llama model; auto "
       "fallback failed: requested backend auto is not available in this runtime"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(chat(c.endpoint, c.request)), c.error);
}

// The backend shows in the bridge's trace, which only the debug switch turns on.
TEST_F(LlamaCppProviderTest, TheEndpointsBackendWinsOverTheProvidersDefault) {
  // Each case gives the endpoint's backend or none, the provider's default and the debug switch;
  // trace_has and trace_lacks are substrings looked for in the captured standard error.
  struct Case {
    std::optional<LocalLlmBackend> endpoint_backend;
    LocalLlmBackend default_backend;
    bool debug;
    std::vector<std::string> trace_has;
    std::vector<std::string> trace_lacks;
  } cases[] = {
      {LocalLlmBackend::Cpu, LocalLlmBackend::Metal, true, {"trying backend=cpu ", "backend=cpu succeeded"}, {"metal"}},
      {std::nullopt, LocalLlmBackend::Metal, true,
       {"backend=metal failed", "falling back to backend=auto", "backend=auto succeeded"}, {"backend=cpu"}},
      {LocalLlmBackend::Auto, LocalLlmBackend::Cpu, true, {"trying backend=auto "}, {"cpu", "metal"}},
      {std::nullopt, LocalLlmBackend::Cpu, false, {}, {"tovik local model: "}},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    const models::ChatResult reply = chat(local_endpoint(tiny_model("plain-text"), std::nullopt, c.endpoint_backend),
                                          question("hi", 3), LlamaCppProvider(1, c.default_backend, c.debug));
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(reply) << failure(reply);
    for (const std::string& part : c.trace_has) EXPECT_THAT(trace, HasSubstr(part));
    for (const std::string& part : c.trace_lacks) EXPECT_THAT(trace, Not(HasSubstr(part)));
    std::istringstream lines(trace);
    // Every captured line in each case must carry the bridge's prefix; with debug off nothing is
    // captured, so this loop checks nothing and trace_lacks confirms the silence.
    for (std::string line; std::getline(lines, line);) EXPECT_THAT(line, StartsWith("tovik local model: "));
  }
}

// Status 0 keeps spaces and a trailing newline and stops at the first NUL; errors are cut at their
// NUL and trimmed of white space, including U+3000, and an invalid byte becomes U+FFFD in both.
TEST(BridgeOutcome, KeepsTheTextAsGeneratedAndTrimsOnlyErrors) {
  using Result = LocalGenerationResult;
  struct Case {
    std::int32_t status;
    std::string out;
    std::string err;
    Result expected;
  } cases[] = {
      {0, std::string(" spaced reply\n\0junk", 20), "", Result(" spaced reply\n")},
      {0, "bad \xFF byte", "", Result("bad \xEF\xBF\xBD byte")},
      {0, std::string("\0", 1), "", Result("")},
      {5, "", "context tokens could not be inferred", std::unexpected(MissingContextTokens{"tiny"})},
      {4, "", "failed to load llama model\n", std::unexpected(Bridge{"failed to load llama model"})},
      {9, "", std::string("\u3000 decode \xFF\n\0junk", 19), std::unexpected(Bridge{"decode \xEF\xBF\xBD"})},
      {11, "", " \t\n", std::unexpected(Bridge{"llama.cpp bridge failed with status 11"})},
      {-3, "", "", std::unexpected(Bridge{"llama.cpp bridge failed with status -3"})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_bridge_outcome(c.status, c.out, c.err, "tiny"), c.expected) << c.status << " " << c.err;
  }
}

TEST(GenerationJob, RefusesTextsThatCannotCrossTheCBoundary) {
  // The explicit length 13 keeps the embedded NUL, where the string would otherwise end at it.
  GenerationJob job{.endpoint = local_endpoint(std::string("dir\0name.gguf", 13)), .prompt = "hi"};
  EXPECT_EQ(generate_blocking(job), LocalGenerationResult(std::unexpected(Bridge{"model path contains a nul byte"})));
  job.endpoint.local.reset();
  // With no local settings the job fails before the path's NUL is ever checked.
  EXPECT_EQ(generate_blocking(job), LocalGenerationResult(std::unexpected(MissingLocalConfig{"tiny"})));
}

}  // namespace
}  // namespace model_llama_cpp::test
