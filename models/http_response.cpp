#include "models/http_response.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "models/http_number.hpp"
#include "support/json/reader.hpp"
#include "support/text/case.hpp"
#include "support/text/utf8.hpp"
#include "support/text/white_space.hpp"

namespace models {
namespace {

constexpr std::string_view header_end = "\r\n\r\n";
constexpr std::string_view crlf = "\r\n";

ModelProviderError failed(std::string message) { return ProviderFailed{std::move(message)}; }

// The pieces of a line between runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < line.size();) {
    const support::text::Utf8Step step = support::text::decode_utf8_step(line, i);
    const bool space = step.valid && support::text::is_white_space(step.code_point);
    if (space && start != std::string_view::npos) {
      pieces.push_back(line.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += step.length;
  }
  if (start != std::string_view::npos) pieces.push_back(line.substr(start));
  return pieces;
}

// The number of the status line ("HTTP/1.1 200 OK"); 0 when there is none.
std::uint16_t status_code(std::string_view head) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::vector<std::string_view> pieces = split_white_space(line);
  if (pieces.size() < 2) return 0;
  return parse_unsigned<std::uint16_t>(pieces[1], 10).value_or(0);
}

// A 1xx reply but 101 (switching protocols) is an interim one: it has no body, and the final
// reply follows it.
bool is_interim(std::uint16_t status) { return status >= 100 && status <= 199 && status != 101; }

bool is_chunked(std::string_view head) {
  for (std::size_t start = 0; start <= head.size();) {
    std::size_t end = head.find('\n', start);
    if (end == std::string_view::npos) end = head.size();
    if (support::text::to_ascii_lower(head.substr(start, end - start)).starts_with("transfer-encoding: chunked")) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

std::expected<std::string, ModelProviderError> decode_chunked(std::string_view body) {
  std::string decoded;
  std::size_t position = 0;
  for (;;) {
    if (body.size() - position < 2) return std::unexpected(failed("invalid chunked response"));
    const std::size_t line_end = body.find(crlf, position);
    if (line_end == std::string_view::npos) return std::unexpected(failed("invalid chunked response"));
    std::string size_line = support::text::decode_utf8_lossy(body.substr(position, line_end - position));
    // Chunk extensions (";name=value") are ignored.
    size_line.resize(std::min(size_line.size(), size_line.find(';')));
    const std::optional<std::uint64_t> size = parse_unsigned<std::uint64_t>(support::text::trim_white_space(size_line), 16);
    if (!size) return std::unexpected(failed("invalid chunk size"));
    if (*size == 0) return decoded;  // trailers, if any, are of no interest
    position = line_end + crlf.size();
    const std::size_t left = body.size() - position;
    if (left < 2 || left - 2 < *size) return std::unexpected(failed("chunked response ended early"));
    decoded.append(body.substr(position, *size));
    // The two bytes after the data close the chunk; they are skipped, not checked.
    position += *size + 2;
  }
}

// The status of a head that starts `bytes`, read from its first line alone.
std::uint16_t status_of_head(std::string_view bytes) {
  return status_code(support::text::decode_utf8_lossy(bytes.substr(0, bytes.find('\n'))));
}

ModelProviderError head_too_long() {
  return failed(fmt::format("HTTP response head exceeds {} bytes", FinalReplyReceiver::max_head_bytes));
}

}  // namespace

std::expected<void, ModelProviderError> FinalReplyReceiver::append(std::string_view bytes) {
  received_.append(bytes);
  if (final_head_) return {};
  // The interim replies that are complete are dropped together, so that bytes holding many of
  // them are moved once.
  std::size_t head_start = 0;
  for (;;) {
    const std::size_t head_end = received_.find(header_end, search_from_);
    if (head_end == std::string::npos) {
      // The end may straddle what arrives next.
      search_from_ = std::max(head_start, received_.size() - std::min(received_.size(), header_end.size() - 1));
      break;
    }
    if (head_end - head_start > max_head_bytes) return std::unexpected(head_too_long());
    if (!is_interim(status_of_head(std::string_view(received_).substr(head_start)))) {
      final_head_ = true;
      break;
    }
    head_start = head_end + header_end.size();
    search_from_ = head_start;
  }
  received_.erase(0, head_start);
  search_from_ -= std::min(search_from_, head_start);
  // Every byte before `search_from_` belongs to the head.
  if (!final_head_ && search_from_ > max_head_bytes) return std::unexpected(head_too_long());
  return {};
}

std::expected<std::string, ModelProviderError> parse_http_response(std::string_view raw, const SecretTokens& hidden) {
  std::string head;
  std::string_view body;
  std::uint16_t status = 0;
  for (std::string_view rest = raw;; rest = body) {
    const std::size_t separator = rest.find(header_end);
    if (separator == std::string_view::npos) {
      return std::unexpected(failed("HTTP response missing header separator"));
    }
    head = support::text::decode_utf8_lossy(rest.substr(0, separator));
    body = rest.substr(separator + header_end.size());
    status = status_code(head);
    if (!is_interim(status)) break;
  }

  // A plain body is quoted and returned from the reply itself: an error body of any size is
  // never copied.
  const bool chunked = is_chunked(head);
  std::string chunks;
  if (chunked) {
    auto decoded = decode_chunked(body);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    chunks = std::move(*decoded);
    body = chunks;
  }
  if (status < 200 || status > 299) {
    return std::unexpected(failed(
        fmt::format("HTTP model provider returned status {}: {}", status, hidden.server_text_for_error(body))));
  }
  if (chunked) return chunks;
  return std::string(body);
}

std::expected<nlohmann::json, ModelProviderError> parse_json_reply(std::string_view body) {
  support::json::Result<nlohmann::json> reply = support::json::parse_value(body);
  if (!reply) return std::unexpected(failed(fmt::format("model response is not JSON: {}", reply.error())));
  return std::move(*reply);
}

}  // namespace models
