#include "support/io/stream_write.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace support::io {
namespace {

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

std::string read_to_end(int fd) {
  std::string bytes;
  char buffer[4096];
  for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(count));
  return bytes;
}

TEST(WriteAndFlush, WritesTheWholeTextOrGivesTheSystemsReason) {
  const File file(std::tmpfile(), &std::fclose);
  ASSERT_NE(file, nullptr);
  const std::string text(100000, 'x');  // more than one buffer's worth
  ASSERT_TRUE(std::fputs("buffered first ", file.get()) >= 0);
  ASSERT_TRUE(write_and_flush(file.get(), text).has_value());
  ASSERT_EQ(::lseek(::fileno(file.get()), 0, SEEK_SET), 0);
  EXPECT_EQ(read_to_end(::fileno(file.get())), "buffered first " + text);

  // A short text fits the buffer: only the flush can tell that it was lost.
  const File full(std::fopen("/dev/full", "w"), &std::fclose);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(write_and_flush(full.get(), "answer\n"), std::unexpected(std::string("No space left on device")));
}

// A pipe that someone set not to block, full before the text comes, read slowly in small pieces:
// every byte arrives, in order.
TEST(WriteAndFlush, WaitsForASlowReaderOfAFullNonBlockingPipe) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  std::string filled;
  for (const std::string block(4096, 'f'); ::write(ends[1], block.data(), block.size()) > 0;) filled += block;
  std::string text;
  for (int line = 0; text.size() < (std::size_t{1} << 20); ++line) text += "line " + std::to_string(line) + "\n";

  File stream(::fdopen(ends[1], "w"), &std::fclose);
  ASSERT_NE(stream, nullptr);
  std::string received;
  std::thread reader([&] { received = read_to_end(ends[0]); });
  const auto written = write_and_flush(stream.get(), text);
  stream.reset();  // the reader's end of file
  reader.join();
  ::close(ends[0]);
  EXPECT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(received.size(), filled.size() + text.size());
  EXPECT_TRUE(received == filled + text) << "the bytes arrived changed or out of order";
}

}  // namespace
}  // namespace support::io
