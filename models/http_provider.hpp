#pragma once

#include <utility>

#include "models/http_transport.hpp"
#include "models/model_provider.hpp"

namespace models {

// The model provider of one HTTP kind (openai, openai_compatible or claude): builds the
// request in that kind's format, sends it and reads the reply.
class HttpModelProvider final : public ModelProvider {
 public:
  HttpModelProvider(ModelProviderKind kind, CliHttpModelTransport transport)
      : transport_(std::move(transport)), kind_(kind) {}

  ModelProviderKind kind() const override { return kind_; }

  asio::awaitable<ChatResult> chat(const ModelEndpoint& endpoint, const ChatRequest& request) const override;

 private:
  CliHttpModelTransport transport_;
  ModelProviderKind kind_;
};

}  // namespace models
