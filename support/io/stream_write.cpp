#include "support/io/stream_write.hpp"

#include "support/io/system_error.hpp"

#include <cerrno>

namespace support::io {

std::expected<void, std::string> write_and_flush(std::FILE* stream, std::string_view text) {
  // A buffered stream may accept the text and fail only when it is flushed, so both count.
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() || std::fflush(stream) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  return {};
}

}  // namespace support::io
