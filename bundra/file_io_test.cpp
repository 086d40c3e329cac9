#include "bundra/file_io.hpp"

#include <cstdint>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "bundra/file_descriptor.hpp"
#include "bundra/test_support.hpp"

namespace bundra {
namespace {

namespace fs = std::filesystem;

// How many of the file's pages the system's cache holds.
std::size_t cached_pages(const fs::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const std::size_t size = fs::file_size(path);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file.get(), 0);
  EXPECT_NE(mapped, MAP_FAILED);
  std::vector<unsigned char> resident((size + MEMORY_PAGE_SIZE - 1) / MEMORY_PAGE_SIZE);
  EXPECT_EQ(::mincore(mapped, size, resident.data()), 0);
  ::munmap(mapped, size);
  std::size_t count = 0;
  for (const unsigned char page : resident) count += page & 1;
  return count;
}

bool file_system_writes_directly(const fs::path& file) {
  struct statx info {};
  return ::statx(AT_FDCWD, file.c_str(), 0, STATX_DIOALIGN, &info) == 0 && (info.stx_mask & STATX_DIOALIGN) != 0 &&
         info.stx_dio_mem_align != 0 && info.stx_dio_mem_align <= MEMORY_PAGE_SIZE;
}

TEST(ReplaceFileBytes, WritesPageAlignedBlocksPastTheCacheAndAnythingElseThroughIt) {
  testing::ScratchFolder scratch;
  PageAlignedBytes pattern;
  for (std::size_t i = 0; i < (std::size_t{1} << 20); ++i) pattern.push_back(static_cast<char>(i * 7 + i / 4096));
  const std::string_view bytes(pattern);
  ASSERT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % MEMORY_PAGE_SIZE, 0u);

  struct Case {
    std::string name;
    std::string_view bytes;
  };
  const std::vector<Case> cases = {
      {"whole blocks on a page", bytes},
      {"a length within a block", bytes.substr(0, bytes.size() - 100)},
      {"an address within a page", bytes.substr(1)},
      {"empty", bytes.substr(0, 0)},
  };
  for (const Case& test : cases) {
    const fs::path output = scratch.path() / "out.zpk";
    testing::write_file(output, "an earlier package");
    ASSERT_TRUE(replace_file_bytes(output, test.bytes)) << test.name;
    EXPECT_EQ(testing::read_file(output), test.bytes) << test.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1) << test.name;
  }

  const fs::path output = scratch.path() / "direct.zpk";
  ASSERT_TRUE(replace_file_bytes(output, bytes));
  if (!file_system_writes_directly(output)) GTEST_SKIP() << "the scratch folder's file system takes no direct writes";
  // Written directly, the package takes no room in the cache.
  EXPECT_EQ(cached_pages(output), 0u);
  ASSERT_TRUE(replace_file_bytes(output, bytes.substr(0, bytes.size() - 100)));
  EXPECT_GT(cached_pages(output), 0u);
}

}  // namespace
}  // namespace bundra
