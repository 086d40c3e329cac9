#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

// The two prompts of the audit action: the short call that picks an audit category, and the
// generation call guided by that category's skill document. The debug model recognises both by
// their "USER", "SKILL" and "FORMAT" lines, so the texts must stay exactly as they are.
namespace execution {

// The audit lens. Its id is the lower-case name: "brand", "offer", "content", "audience".
class AuditCategory {
 public:
  enum Value : std::uint8_t { Brand = 0, Offer = 1, Content = 2, Audience = 3 };

  constexpr AuditCategory(Value value) : value_(value) {}

  // The category whose id equals the text trimmed of white space, or none.
  static std::optional<AuditCategory> parse(std::string_view text);

  constexpr Value value() const { return value_; }
  std::string_view id() const;

  bool operator==(const AuditCategory&) const = default;

 private:
  Value value_;
};

// The user's text is empty once trimmed: neither prompt can be built.
struct EmptyUserText {
  bool operator==(const EmptyUserText&) const = default;
};

struct AuditPrompt {
  std::string input;        // the trimmed user text
  std::string prompt;       // the user message of the generation call; the only part sent
  std::string_view skill;   // the category's skill document
  std::string_view format;  // the result-format document
  AuditCategory category;
};

inline constexpr std::string_view category_router_slot_id = "category_router";
inline constexpr std::string_view category_router_instruction = "Classify the audit category.";
inline constexpr std::uint32_t category_router_max_output_tokens = 32;

inline constexpr std::string_view audit_generation_instruction = "Generate the requested audit JSON.";
inline constexpr std::string_view audit_result_schema_id = "quorvel_audit.result.output.v1";
inline constexpr std::uint32_t audit_generation_max_output_tokens = 4096;

// The skill document that guides an audit of the category.
std::string_view skill_document(AuditCategory category);

std::expected<std::string, EmptyUserText> build_category_router_prompt(std::string_view user_text);

// Reads the category out of a model's free-form answer: quotes, backticks, braces and white
// space around it are dropped, ASCII letters lower-cased, and the first id of "audience",
// "brand", "offer", "content" that occurs anywhere in what is left wins.
std::optional<AuditCategory> parse_audit_category_reply(std::string_view reply);

std::expected<AuditPrompt, EmptyUserText> build_audit_prompt(std::string user_text, AuditCategory category);

}  // namespace execution

template <>
struct fmt::formatter<execution::EmptyUserText> : fmt::formatter<std::string_view> {
  auto format(const execution::EmptyUserText&, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format("EmptyUserText", ctx);
  }
};

template <>
struct fmt::formatter<execution::AuditCategory> : fmt::formatter<std::string_view> {
  auto format(execution::AuditCategory category, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(category.id(), ctx);
  }
};
