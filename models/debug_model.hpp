#pragma once

#include <string_view>

#include "models/model_provider.hpp"

// The offline model of the debug runtime: every call is answered at once with a canned text,
// shaped so that a request travels the whole road (routing, category, audit) without a network.
namespace models {

// The endpoints of the debug runtime. Routing and category prompts are recognised only on the
// router endpoint; the routing and audit prompts' markers and this id must change together.
inline constexpr std::string_view debug_router_endpoint_id = "debug_router";
inline constexpr std::string_view debug_default_endpoint_id = "debug_default";

class DebugModelProvider final : public ModelProvider {
 public:
  explicit DebugModelProvider(ModelProviderKind kind) : kind_(kind) {}

  ModelProviderKind kind() const override { return kind_; }

  // Never fails; usage is always 1 prompt token and 1 completion token.
  asio::awaitable<ChatResult> chat(const ModelEndpoint& endpoint, const ChatRequest& request) const override;

 private:
  ModelProviderKind kind_;
};

// The audit category the debug model picks for a text: "unknown", "audience", "offer",
// "content" or "brand", judged on the part after the last "USER" line when there is one.
std::string_view classify_audit_category(std::string_view text);

}  // namespace models
