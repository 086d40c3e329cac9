/*
 * Tests the model layer: the display text of each provider error, and what happens when a second
 * provider is registered for a kind already taken. Also tests the order of checks in
 * chat_with_model and that the provider's answer passes through unchanged. A fake provider returns
 * a fixed result and records its calls and its destruction through shared counters that outlive
 * it, so a test can read them after the registry has let it go. Each chat runs to completion on a
 * one-thread runtime through block_on.
 */
#include "models/model_provider.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/async/runtime.hpp"

namespace models {
namespace {

// Answers with a fixed result and counts its calls; tells when it is destroyed.
class FakeProvider final : public ModelProvider {
 public:
  // The shared_ptr defaults give each fake its own counter and flag. Passing shared ones in lets a
  // test read them after the fake is destroyed, or sum calls across several fakes.
  FakeProvider(ModelProviderKind kind, ChatResult result, std::shared_ptr<int> calls = std::make_shared<int>(0),
               std::shared_ptr<bool> released = std::make_shared<bool>(false))
      : kind_(kind), result_(std::move(result)), calls_(std::move(calls)), released_(std::move(released)) {}
  // Setting this flag is how a test sees that the registry released this provider.
  ~FakeProvider() override { *released_ = true; }

  ModelProviderKind kind() const override { return kind_; }
  // Endpoint and request are ignored. The count rises before the result returns, so a count of
  // zero proves no call reached any provider.
  asio::awaitable<ChatResult> chat(const ModelEndpoint&, const ChatRequest&) const override {
    ++*calls_;
    co_return result_;
  }

 private:
  ModelProviderKind kind_;
  ChatResult result_;
  std::shared_ptr<int> calls_;
  std::shared_ptr<bool> released_;
};

// Only id, kind and enabled vary between endpoints; every one uses the same model_id.
ModelEndpoint make_endpoint(std::string id, ModelProviderKind kind = ModelProviderKind::OpenAiCompatible,
                            bool enabled = true) {
  ModelEndpoint endpoint;
  endpoint.id = std::move(id);
  endpoint.model_id = "test-model";
  endpoint.enabled = enabled;
  endpoint.kind = kind;
  return endpoint;
}

ChatRequest one_message_request() { return ChatRequest{{{ChatRole::User, "hello"}}, TextFormat{}, 16}; }

TEST(ModelProviderError, DisplayTexts) {
  const std::vector<std::pair<ModelProviderError, std::string>> cases = {
      {ModelNotFound{"cli_routing"}, "model not found: cli_routing"},
      {ModelDisabled{"cli_default"}, "model is disabled: cli_default"},
      {ProviderUnavailable{ModelProviderKind::BuiltInLocal}, "model provider unavailable: built_in_local"},
      {ProviderUnavailable{ModelProviderKind::OpenAiCompatible}, "model provider unavailable: openai_compatible"},
      {InvalidRequest{"no url"}, "invalid model request: no url"},
      {ProviderFailed{"status 500"}, "model provider failed: status 500"},
  };
  // Both to_string and fmt formatting must produce the same text for every error.
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(to_string(error), text);
    EXPECT_EQ(fmt::format("{}", error), text);
  }
}

TEST(ModelProviders, SecondProviderForAKindReplacesAndReleasesTheFirst) {
  auto first_released = std::make_shared<bool>(false);
  auto second_released = std::make_shared<bool>(false);
  ModelProviders providers;
  providers.register_provider(std::make_unique<FakeProvider>(ModelProviderKind::OpenAi, ChatResponse{"first", {}},
                                                             std::make_shared<int>(0), first_released));
  providers.register_provider(std::make_unique<FakeProvider>(ModelProviderKind::Claude, ChatResponse{"claude", {}}));
  providers.register_provider(std::make_unique<FakeProvider>(ModelProviderKind::OpenAi, ChatResponse{"second", {}},
                                                             std::make_shared<int>(0), second_released));

  // The first OpenAi provider is destroyed as soon as the second replaces it, while the
  // replacement stays alive, owned by the registry.
  EXPECT_TRUE(*first_released);
  EXPECT_FALSE(*second_released);
  // Two, not three: the OpenAi kind holds a single slot despite two registrations.
  EXPECT_EQ(providers.size(), 2u);
  EXPECT_EQ(providers.find(ModelProviderKind::BuiltInLocal), nullptr);

  support::async::Runtime runtime(1);
  const ModelProvider* openai = providers.find(ModelProviderKind::OpenAi);
  ASSERT_NE(openai, nullptr);
  const ModelEndpoint endpoint = make_endpoint("e", ModelProviderKind::OpenAi);
  const ChatRequest request = one_message_request();
  // The answer comes from the replacing provider, not the first one registered.
  EXPECT_EQ(runtime.block_on(openai->chat(endpoint, request))->text, "second");
}

TEST(ChatWithModel, ChecksInOrderThenPassesTheProviderAnswerThrough) {
  const plugins::IdMap<ModelEndpoint> endpoints = {
      {"on", make_endpoint("on", ModelProviderKind::OpenAi)},
      {"off", make_endpoint("off", ModelProviderKind::OpenAi, false)},
      {"local", make_endpoint("local", ModelProviderKind::BuiltInLocal)},
      {"claude", make_endpoint("claude", ModelProviderKind::Claude)},
  };

  // The leading spaces and trailing newline show that chat_with_model passes the provider's text
  // through untrimmed.
  const ChatResponse answer{"  untrimmed answer\n", TokenUsage{7, 0}};
  struct Case {
    std::string name;
    std::string endpoint_id;
    bool with_messages;
    ChatResult expected;
    int provider_calls;
  };
  // The cases fix the order of checks: unknown id, then disabled, then empty messages, then
  // missing provider. For example, "local" without messages yields InvalidRequest rather than
  // ProviderUnavailable. Only the last two cases reach a provider.
  const std::vector<Case> cases = {
      {"unknown id even without messages", "missing", false, std::unexpected(ModelNotFound{"missing"}), 0},
      {"disabled before the message check", "off", false, std::unexpected(ModelDisabled{"off"}), 0},
      {"no messages", "on", false,
       std::unexpected(InvalidRequest{"chat request must contain at least one message"}), 0},
      {"no messages before the provider check", "local", false,
       std::unexpected(InvalidRequest{"chat request must contain at least one message"}), 0},
      {"no provider for the kind", "local", true,
       std::unexpected(ProviderUnavailable{ModelProviderKind::BuiltInLocal}), 0},
      {"answer passed through", "on", true, answer, 1},
      {"provider failure passed through", "claude", true, std::unexpected(ProviderFailed{"boom"}), 1},
  };

  support::async::Runtime runtime(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh counter and registry per case keep the count to that case alone; both fakes add to
    // the same counter.
    auto calls = std::make_shared<int>(0);
    ModelProviders providers;
    providers.register_provider(std::make_unique<FakeProvider>(ModelProviderKind::OpenAi, answer, calls));
    providers.register_provider(std::make_unique<FakeProvider>(
        ModelProviderKind::Claude, std::unexpected(ProviderFailed{"boom"}), calls));
    // A default ChatRequest holds no messages.
    const ChatRequest request = c.with_messages ? one_message_request() : ChatRequest{};

    const ChatResult result = runtime.block_on(chat_with_model(providers, endpoints, c.endpoint_id, request));

    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(*calls, c.provider_calls);
  }
}

}  // namespace
}  // namespace models
