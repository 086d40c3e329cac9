#pragma once

#include <expected>
#include <map>
#include <memory>
#include <string_view>

#include <asio/awaitable.hpp>

#include "models/chat.hpp"
#include "models/model_provider_error.hpp"
#include "plugins/model_endpoint.hpp"
#include "plugins/registry.hpp"

// The interface of every model back end and the map that picks one by provider kind.
namespace models {

using ChatResult = std::expected<ChatResponse, ModelProviderError>;

class ModelProvider {
 public:
  virtual ~ModelProvider() = default;

  virtual ModelProviderKind kind() const = 0;

  // Answers one request. The endpoint and the request are borrowed until the call completes.
  virtual asio::awaitable<ChatResult> chat(const ModelEndpoint& endpoint, const ChatRequest& request) const = 0;
};

// At most one provider per kind, in kind order.
class ModelProviders {
 public:
  // Stores the provider under the kind it reports, replacing (and releasing) any earlier one.
  void register_provider(std::unique_ptr<ModelProvider> provider);

  const ModelProvider* find(ModelProviderKind kind) const;
  std::size_t size() const { return providers_.size(); }

 private:
  std::map<ModelProviderKind, std::unique_ptr<ModelProvider>> providers_;
};

// Finds the endpoint by id and hands the request to the provider for the endpoint's kind.
// Checks in this order: endpoint known, endpoint enabled, messages present, provider present.
asio::awaitable<ChatResult> chat_with_model(const ModelProviders& providers,
                                            const plugins::IdMap<ModelEndpoint>& endpoints,
                                            std::string_view endpoint_id, const ChatRequest& request);

}  // namespace models
