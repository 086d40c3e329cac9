#include "support/io/descriptor_write.hpp"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

namespace support::io {

std::expected<void, WriteStop> write_all(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (count >= 0) {
      written += static_cast<std::size_t>(count);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Whoever set the descriptor not to block left it so for others; it is waited on, not changed.
      pollfd ready{fd, POLLOUT, 0};
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return std::unexpected(WriteStop{written, errno});
  }
  return {};
}

}  // namespace support::io
