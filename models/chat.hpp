#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The chat request and reply that every model call of the program passes through.
namespace models {

enum class ChatRole : std::uint8_t { System = 0, User = 1, Assistant = 2 };

// The name written on the wire: "system", "user", "assistant".
constexpr std::string_view to_string(ChatRole role) {
  switch (role) {
    case ChatRole::System: return "system";
    case ChatRole::User: return "user";
    case ChatRole::Assistant: return "assistant";
  }
  return "unknown";
}

struct ChatMessage {
  ChatRole role = ChatRole::User;
  std::string content;

  bool operator==(const ChatMessage&) const = default;
};

// What kind of answer the caller wants. Only a schema's id travels, never a schema document.
struct TextFormat {
  bool operator==(const TextFormat&) const = default;
};
struct JsonObjectFormat {
  bool operator==(const JsonObjectFormat&) const = default;
};
struct JsonSchemaFormat {
  std::string schema_id;
  bool operator==(const JsonSchemaFormat&) const = default;
};
using ResponseFormat = std::variant<TextFormat, JsonObjectFormat, JsonSchemaFormat>;

struct ChatRequest {
  std::vector<ChatMessage> messages;  // conversation order; must not be empty
  ResponseFormat response_format = TextFormat{};
  std::optional<std::uint32_t> max_output_tokens;

  bool operator==(const ChatRequest&) const = default;
};

struct TokenUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;

  bool operator==(const TokenUsage&) const = default;
};

struct ChatResponse {
  std::string text;  // exactly as the provider returned it, never trimmed
  std::optional<TokenUsage> usage;

  bool operator==(const ChatResponse&) const = default;
};

}  // namespace models
