#include "support/io/stream_write.hpp"

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace support::io {
namespace {

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

TEST(WriteAndFlush, WritesTheWholeTextOrGivesTheSystemsReason) {
  const File file(std::tmpfile(), &std::fclose);
  ASSERT_NE(file, nullptr);
  const std::string text(100000, 'x');  // more than one buffer's worth
  ASSERT_TRUE(write_and_flush(file.get(), text).has_value());
  EXPECT_EQ(std::ftell(file.get()), static_cast<long>(text.size()));

  // A short text fits the buffer: only the flush can tell that it was lost.
  const File full(std::fopen("/dev/full", "w"), &std::fclose);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(write_and_flush(full.get(), "answer\n"), std::unexpected(std::string("No space left on device")));
}

}  // namespace
}  // namespace support::io
