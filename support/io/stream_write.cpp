#include "support/io/stream_write.hpp"

#include <cerrno>

#include "support/io/descriptor_write.hpp"
#include "support/io/system_error.hpp"

namespace support::io {

std::expected<void, std::string> write_and_flush(std::FILE* stream, std::string_view text) {
  // Whatever the stream holds goes first. The text itself goes through the descriptor: a stream
  // drops what a descriptor set not to block did not take, where the descriptor can be waited on.
  if (std::fflush(stream) != 0) return std::unexpected(system_error_text(errno));
  if (auto written = write_all(::fileno(stream), text); !written) {
    return std::unexpected(system_error_text(written.error().error));
  }
  return {};
}

}  // namespace support::io
