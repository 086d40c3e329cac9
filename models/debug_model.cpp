#include "models/debug_model.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "support/text/case.hpp"

namespace models {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The user's own words in a prompt that lists other material first: whatever follows the last
// "USER" line, or the whole text when the prompt has no such line.
std::string_view after_last_user_line(std::string_view text) {
  constexpr std::string_view marker = "USER\n";
  const auto at = text.rfind(marker);
  return at == std::string_view::npos ? text : text.substr(at + marker.size());
}

std::string_view last_user_text(const ChatRequest& request) {
  const auto last = std::find_if(request.messages.rbegin(), request.messages.rend(),
                                 [](const ChatMessage& message) { return message.role == ChatRole::User; });
  return last == request.messages.rend() ? std::string_view() : std::string_view(last->content);
}

bool is_routing_prompt(std::string_view user_text) {
  return contains(user_text, "ACTIONS") && contains(user_text, "USER");
}

bool is_audit_prompt(const ChatRequest& request) {
  return std::any_of(request.messages.begin(), request.messages.end(), [](const ChatMessage& message) {
    return contains(message.content, "SKILL\n") && contains(message.content, "FORMAT\n");
  });
}

// The qualified action ids of the built-in plugins, or an id that matches no action so that the
// router hands the text to the default model.
std::string_view route_for(std::string_view user_text) {
  const std::string request = support::text::to_lower(after_last_user_line(user_text));
  if (contains(request, "fallback") || contains(request, "default model")) return "direct_model";
  if (contains(request, "pipeline") || contains(request, "systems") || contains(request, "систем")) {
    return "quorvel_systems.run_pipeline";
  }
  return "quorvel_audit.generate_audit";
}

// A fixed template rather than the JSON writer, so that the keys keep this order. Both inserted
// values come from fixed vocabularies and need no escaping.
std::string audit_document(std::string_view category) {
  return fmt::format(
      R"({{"schema":"{}","category":"{}","summary":"Debug audit generated through Tovik model flow.",)"
      R"("findings":[],"opportunities":[],"risks":[],"recommendations":[],"email_report":"Debug email report.",)"
      R"("quality":{{"confidence":100,"facts":[],"assumptions":[],"hypotheses":[],"needs_confirmation":[]}}}})",
      "quorvel_audit.result.output.v1", category);
}

std::string answer(const ModelEndpoint& endpoint, const ChatRequest& request) {
  const std::string_view user_text = last_user_text(request);
  if (endpoint.id == debug_router_endpoint_id) {
    if (is_routing_prompt(user_text)) return std::string(route_for(user_text));
    return std::string(classify_audit_category(user_text));
  }
  if (is_audit_prompt(request)) return audit_document(classify_audit_category(user_text));
  return fmt::format("default model response: {}", user_text);
}

}  // namespace

asio::awaitable<ChatResult> DebugModelProvider::chat(const ModelEndpoint& endpoint,
                                                     const ChatRequest& request) const {
  co_return ChatResponse{answer(endpoint, request), TokenUsage{1, 1}};
}

std::string_view classify_audit_category(std::string_view text) {
  const std::string request = support::text::to_ascii_lower(after_last_user_line(text));
  if (contains(request, "unknown-category")) return "unknown";
  for (std::string_view category : {"audience", "offer", "content"}) {
    if (contains(request, category)) return category;
  }
  return "brand";
}

}  // namespace models
