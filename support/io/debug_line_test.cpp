#include "support/io/debug_line.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace support::io {
namespace {

std::string read_to_end(int fd) {
  std::string bytes;
  char buffer[4096];
  for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(count));
  return bytes;
}

// Standard error made a full pipe that someone set not to block, read only once the lines are
// being written: every line arrives whole and in order, outside text in it escaped, each on one
// line of its own.
TEST(WriteDebugLine, EscapesTheLineAndWaitsForASlowReader) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  std::size_t filled = 0;
  for (const std::string block(4096, 'f'); ::write(ends[1], block.data(), block.size()) > 0;) filled += block.size();
  const int saved_stderr = ::dup(STDERR_FILENO);
  ASSERT_GE(saved_stderr, 0);
  ASSERT_EQ(::dup2(ends[1], STDERR_FILENO), STDERR_FILENO);
  ::close(ends[1]);

  std::string received;
  std::thread reader([&] { received = read_to_end(ends[0]); });
  write_debug_line("model=/tmp/m\x1b[31m\nerror: forged.gguf context=4096");
  write_debug_line("path=\xe2\x80\xae\xc2\x85\x7f\xff\xe2\x80\xa8 end");
  const std::string long_line(100000, 'x');
  write_debug_line(long_line);
  ::dup2(saved_stderr, STDERR_FILENO);  // the reader's end of file
  ::close(saved_stderr);
  reader.join();
  ::close(ends[0]);

  ASSERT_EQ(received.find_first_not_of('f'), filled) << "the pipe was not full first";
  EXPECT_EQ(received.substr(filled), "model=/tmp/m\\u{1b}[31m\\nerror: forged.gguf context=4096\n"
                                     "path=\\u{202e}\\u{85}\\u{7f}\xef\xbf\xbd\\u{2028} end\n" +
                                         long_line + "\n");
}

}  // namespace
}  // namespace support::io
