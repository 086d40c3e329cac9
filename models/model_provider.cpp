/*
 * Keeps at most one model provider per kind and routes a chat to the provider for an endpoint's
 * kind, after checking the endpoint and the request.
 */
#include "models/model_provider.hpp"

#include <expected>
#include <utility>

namespace models {

// A null provider is ignored.
void ModelProviders::register_provider(std::unique_ptr<ModelProvider> provider) {
  if (provider == nullptr) return;
  // The kind is read before the move, since `provider` is empty afterwards.
  const ModelProviderKind kind = provider->kind();
  providers_.insert_or_assign(kind, std::move(provider));
}

// The pointer is borrowed and lasts until the provider is replaced or the registry is destroyed.
const ModelProvider* ModelProviders::find(ModelProviderKind kind) const {
  const auto found = providers_.find(kind);
  return found == providers_.end() ? nullptr : found->second.get();
}

asio::awaitable<ChatResult> chat_with_model(const ModelProviders& providers,
                                            const plugins::IdMap<ModelEndpoint>& endpoints,
                                            std::string_view endpoint_id, const ChatRequest& request) {
  const auto endpoint = endpoints.find(endpoint_id);
  if (endpoint == endpoints.end()) {
    co_return std::unexpected(ModelNotFound{std::string(endpoint_id)});
  }
  if (!endpoint->second.enabled) {
    co_return std::unexpected(ModelDisabled{std::string(endpoint_id)});
  }
  // Checked after `enabled`, so a disabled endpoint with no messages reports ModelDisabled.
  if (request.messages.empty()) {
    co_return std::unexpected(InvalidRequest{"chat request must contain at least one message"});
  }
  const ModelProvider* provider = providers.find(endpoint->second.kind);
  if (provider == nullptr) {
    co_return std::unexpected(ProviderUnavailable{endpoint->second.kind});
  }
  co_return co_await provider->chat(endpoint->second, request);
}

}  // namespace models
