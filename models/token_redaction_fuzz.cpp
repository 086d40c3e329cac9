// The token matcher. Whatever the text and the token, hiding ends and the token is not shown as
// it is; with every character escaped as a JSON writer may write it, the token is hidden too; a
// quote of server text stays within its bound. The first byte gives the token's length (1 to 32), the
// token follows, then the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "models/token_redaction.hpp"
#include "support/testing/fuzz_expect.hpp"
#include "support/text/utf8.hpp"

namespace {

using support::testing::fuzz_expect;

// Every character as "\uXXXX", in pairs beyond the Basic Multilingual Plane; the case of the
// hexadecimal digits alternates.
std::string escape_every_character(std::string_view token) {
  std::string escaped;
  bool upper = false;
  const auto unit = [&](std::uint32_t value) {
    escaped += fmt::format(fmt::runtime(upper ? "\\u{:04X}" : "\\u{:04x}"), value);
    upper = !upper;
  };
  for (std::size_t at = 0; at < token.size();) {
    const support::text::Utf8Step step = support::text::decode_utf8_step(token, at);
    const std::uint32_t c = step.code_point;
    if (c < 0x10000) {
      unit(c);
    } else {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
    at += step.length;
  }
  return escaped;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view token = input.substr(1, data[0] % 32 + 1);
  const std::string_view text = input.substr(1 + token.size());

  // Shown text meets a marker only at its brackets, and a token of the marker's letters alone
  // may stand within it.
  constexpr std::size_t none = std::string_view::npos;
  const bool marker_cannot_form_it = token.find_first_of("[]") == none && token.find_first_not_of("redact") != none;
  if (marker_cannot_form_it) {
    fuzz_expect(models::redact_tokens(text, {token}).find(token) == std::string::npos, "the token is not shown");
  }
  // Fenced by a character it does not hold, the escaped token is hidden whole and alone.
  const std::size_t fence = std::string_view("#~!").find_first_not_of(token);
  if (support::text::is_valid_utf8(token) && fence != std::string_view::npos) {
    const std::string around(1, "#~!"[fence]);
    const std::string shown = models::redact_tokens(around + escape_every_character(token) + around, {token});
    fuzz_expect(shown == around + "[redacted]" + around, "the token escaped is hidden");
  }

  const models::SecretTokens secrets({std::string(token)});
  const std::string quoted = secrets.with_endpoint_token(token).server_text_for_error(text);
  const std::size_t most_digits = 20;
  const std::size_t most =
      models::SecretTokens::shown_server_text_bytes + std::string_view("... ( more bytes)").size() + most_digits;
  fuzz_expect(quoted.size() <= most, "a quote stays within its bound");
  return 0;
}
