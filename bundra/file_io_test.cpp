#include "bundra/file_io.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bundra/file_descriptor.hpp"
#include "bundra/test_support.hpp"

namespace bundra {
namespace {

namespace fs = std::filesystem;

// The failure's text, or what was read.
template <typename T>
std::string outcome(const std::expected<T, std::string>& result) {
  return result ? "read without a failure" : result.error();
}

// Files whose content is not the size that fstat gives them stand for a file that grew or shrank
// while it was read: either must fail rather than read without end or pass for what was measured.
TEST(ReadRegularFile, ReadsNoMoreAndNoLessThanTheSizeItHadWhenItWasOpened) {
  struct Case {
    std::string name;
    fs::path path;
    bool everywhere;  // else missing where /sys is not mounted
  };
  const std::vector<Case> cases = {
      {"grew (size 0, content there)", "/proc/self/status", true},
      {"shrank (size of a page, a line of content)", "/sys/kernel/mm/transparent_hugepage/enabled", false},
  };
  std::string not_run;
  for (const Case& test : cases) {
    FileDescriptor file(::open(test.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.is_open()) {
      const std::string missing = fmt::format("{} is not there to stand for a file that {}", test.path.string(), test.name);
      if (test.everywhere) ADD_FAILURE() << missing;
      not_run += missing + "; ";
      continue;
    }
    EXPECT_EQ(outcome(read_regular_file(file.get())), CHANGED_WHILE_READ) << test.name;
    ASSERT_EQ(::lseek(file.get(), 0, SEEK_SET), 0);
    // A search over the pieces must cover every byte that was read, the failure notwithstanding.
    std::string read_by_scan;
    auto seen = [&read_by_scan](std::string_view piece) { read_by_scan += piece; };
    EXPECT_EQ(outcome(scan_regular_file(file.get(), seen)), CHANGED_WHILE_READ) << test.name;
    EXPECT_FALSE(read_by_scan.empty()) << test.name;
  }

  testing::ScratchFolder scratch;
  testing::write_file(scratch.path() / "steady", std::string(300000, 's'));
  FileDescriptor steady(::open((scratch.path() / "steady").c_str(), O_RDONLY | O_CLOEXEC));
  std::size_t observed = 0;
  const auto read = read_regular_file(steady.get(), [&](std::string_view piece) { observed += piece.size(); });
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, std::string(300000, 's'));
  EXPECT_EQ(observed, 300000u);
  if (!not_run.empty()) GTEST_SKIP() << not_run;
}

TEST(ReadFileBytes, ReadsNoFurtherThanItsLimitAndWaitsForAFifosWriter) {
  testing::ScratchFolder scratch;
  const fs::path sparse = scratch.path() / "sparse";
  {
    FileDescriptor file(::open(sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::ftruncate(file.get(), off_t{1} << 30), 0);
  }
  EXPECT_EQ(outcome(read_file_bytes(sparse, 32768)), "larger than 32768 bytes");
  testing::write_file(scratch.path() / "limit", std::string(32768, 'k'));
  EXPECT_EQ(read_file_bytes(scratch.path() / "limit", 32768).value(), std::string(32768, 'k'));
  EXPECT_EQ(outcome(read_file_bytes("/dev/zero", 100)), "not a regular file, and longer than 100 bytes");

  const fs::path fifo = scratch.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::jthread late_writer([&fifo] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    testing::write_file(fifo, "written a moment later");
  });
  EXPECT_EQ(read_file_bytes(fifo, 100).value(), "written a moment later");
}

}  // namespace
}  // namespace bundra
