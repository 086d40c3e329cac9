/*
 * Turns a user's text into the two audit prompts and reads a category out of the router model's
 * answer. One table maps category ids to values, and both parse and id read it. The reply parser
 * instead strips wrapping characters, lower-cases ASCII letters and searches its own priority
 * order. Both prompt builders trim the user text with the same white-space rule and reject it when
 * nothing is left. The audit prompt also trims the embedded skill and format documents.
 */
#include "execution/audit_prompts.hpp"

#include <array>
#include <utility>

#include "execution/embedded_documents.hpp"
#include "support/text/case.hpp"
#include "support/text/utf8.hpp"
#include "support/text/white_space.hpp"

namespace execution {

namespace {

// Ids listed in enum order, which is separate from the order used to search a reply.
constexpr std::array<std::pair<std::string_view, AuditCategory::Value>, 4> category_ids{{
    {"brand", AuditCategory::Brand},
    {"offer", AuditCategory::Offer},
    {"content", AuditCategory::Content},
    {"audience", AuditCategory::Audience},
}};

// The order in which a model's reply is searched: the first id found decides, wherever it
// stands in the reply.
constexpr std::array<std::string_view, 4> reply_search_order{"audience", "brand", "offer", "content"};

// What a model tends to wrap a one-word answer in: white space, quotes, backticks, braces.
bool is_reply_wrapping(char32_t code_point) {
  // The five ASCII wrappers are checked first; anything else counts only if it is Unicode white
  // space.
  switch (code_point) {
    case U'"': case U'\'': case U'`': case U'{': case U'}':
      return true;
    default:
      return support::text::is_white_space(code_point);
  }
}

// UTF-8 continuation bytes have the form 10xxxxxx.
bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Length of the wrapping character that ends `text`, or 0 when it ends otherwise.
std::size_t trailing_wrapping_length(std::string_view text) {
  // Every wrapping character takes at most three bytes; step back to its lead byte.
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 3 && is_continuation(text[start])) --start;
  // Callers pass non-empty text only. For text ending in U+3000 (E3 80 80), start moves back two
  // bytes to the E3 lead byte.
  const support::text::Utf8Step step = support::text::decode_utf8_step(text, start);
  // An invalid step, or a character that does not end exactly at the end of the text (a stray
  // continuation byte), means nothing is trimmed there.
  if (!step.valid || start + step.length != text.size()) return 0;
  return is_reply_wrapping(step.code_point) ? step.length : 0;
}

// Stops at the first invalid or non-wrapping character from each end; for example "  `CONTENT`\n"
// becomes "CONTENT".
std::string_view trim_reply_wrapping(std::string_view text) {
  while (!text.empty()) {
    const support::text::Utf8Step step = support::text::decode_utf8_step(text, 0);
    if (!step.valid || !is_reply_wrapping(step.code_point)) break;
    text.remove_prefix(step.length);
  }
  while (!text.empty()) {
    const std::size_t length = trailing_wrapping_length(text);
    if (length == 0) break;
    text.remove_suffix(length);
  }
  return text;
}

// The text without the white space at both ends, keeping its buffer.
std::string trim_owned(std::string text) {
  // kept points into text's own buffer, so its offset is a pointer difference. Resizing before
  // erasing keeps that offset valid.
  const std::string_view kept = support::text::trim_white_space(text);
  const std::size_t begin = static_cast<std::size_t>(kept.data() - text.data());
  text.resize(begin + kept.size());
  text.erase(0, begin);
  return text;
}

}  // namespace

// Exact and case sensitive after trimming, unlike the reply reader.
std::optional<AuditCategory> AuditCategory::parse(std::string_view text) {
  const std::string_view id = support::text::trim_white_space(text);
  for (const auto& [candidate, value] : category_ids) {
    if (candidate == id) return AuditCategory(value);
  }
  return std::nullopt;
}

std::string_view AuditCategory::id() const {
  for (const auto& [id, value] : category_ids) {
    if (value == value_) return id;
  }
  // Reached only for a value missing from the table.
  return "unknown";
}

std::string_view skill_document(AuditCategory category) {
  switch (category.value()) {
    case AuditCategory::Brand: return documents::personal_brand_system();
    case AuditCategory::Offer: return documents::offer_value_ladder_system();
    case AuditCategory::Content: return documents::brand_content_strategy_system();
    case AuditCategory::Audience: return documents::audience_opportunity_system();
  }
  // An empty view for a value outside the four cases.
  return {};
}

std::expected<std::string, EmptyUserText> build_category_router_prompt(std::string_view user_text) {
  const std::string_view text = support::text::trim_white_space(user_text);
  // Only the trimmed text is placed after the USER line.
  if (text.empty()) return std::unexpected(EmptyUserText{});
  return fmt::format(
      "Choose exactly one audit category from this list: {}.\nReturn only the category id.\n\nUSER\n{}",
      "audience, brand, offer, content", text);
}

std::optional<AuditCategory> parse_audit_category_reply(std::string_view reply) {
  // Substring search over the whole lower-cased text, so "brand for my audience" gives Audience
  // because audience is searched first.
  const std::string text = support::text::to_ascii_lower(trim_reply_wrapping(reply));
  for (const std::string_view id : reply_search_order) {
    // Each id in the search order is in category_ids, so this parse always finds a category.
    if (text.find(id) != std::string::npos) return AuditCategory::parse(id);
  }
  return std::nullopt;
}

std::expected<AuditPrompt, EmptyUserText> build_audit_prompt(std::string user_text, AuditCategory category) {
  // Trims in place on the moved-in string instead of copying a view.
  std::string input = trim_owned(std::move(user_text));
  if (input.empty()) return std::unexpected(EmptyUserText{});
  const std::string_view skill = skill_document(category);
  const std::string_view format = documents::audit_result_format();
  std::string prompt = fmt::format("SKILL\n{}\n\nFORMAT\n{}\n\nUSER\n{}", support::text::trim_white_space(skill),
                                   support::text::trim_white_space(format), input);
  // skill and format hold the documents untrimmed; only the prompt holds the trimmed forms.
  return AuditPrompt{std::move(input), std::move(prompt), skill, format, category};
}

}  // namespace execution
