// A byte string on memory pages, large ones on huge pages.
#include "bundra/page_aligned_bytes.hpp"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace bundra {
namespace {

// The /proc/self/smaps entries of the mappings that hold any byte of [start, end), one after another.
std::string mappings_within(std::uintptr_t start, std::uintptr_t end) {
  std::ifstream smaps("/proc/self/smaps");
  std::string found;
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long from = 0;
    unsigned long to = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2) inside = from < end && start < to;
    if (inside) found += line + '\n';
  }
  return found;
}

std::uintptr_t address_of(const PageAlignedBytes& bytes) { return reinterpret_cast<std::uintptr_t>(bytes.data()); }

TEST(PageAlignedBytes, KeepsBuffersOnPagesLargeOnesOnHugePagesAndGivesThemBack) {
  // Grown through every size, so that each reallocation copies from one kind of buffer to the next.
  const std::vector<std::size_t> sizes = {100, MEMORY_PAGE_SIZE, HUGE_PAGE_SIZE / 2, HUGE_PAGE_SIZE - 2,
                                          HUGE_PAGE_SIZE - 1, HUGE_PAGE_SIZE + 1, 5 * HUGE_PAGE_SIZE + 3};
  const auto pattern = [](std::size_t at) { return static_cast<char>(at % 251); };
  std::vector<std::pair<std::uintptr_t, std::size_t>> large_buffers;
  {
    PageAlignedBytes bytes;
    for (const std::size_t size : sizes) {
      bytes.reserve(size);
      const std::size_t allocated = bytes.capacity() + 1;  // and the terminating zero
      EXPECT_EQ(address_of(bytes) % MEMORY_PAGE_SIZE, 0u) << size;
      if (allocated >= HUGE_PAGE_SIZE) {
        EXPECT_EQ(address_of(bytes) % HUGE_PAGE_SIZE, 0u) << size;
        large_buffers.emplace_back(address_of(bytes), (allocated + HUGE_PAGE_SIZE - 1) / HUGE_PAGE_SIZE * HUGE_PAGE_SIZE);
      }
      for (std::size_t at = bytes.size(); at < size; ++at) bytes.push_back(pattern(at));
      bytes.data()[allocated - 1] = '\0';  // the whole buffer is there
    }
    ASSERT_EQ(bytes.size(), sizes.back());
    std::size_t mismatches = 0;
    for (std::size_t at = 0; at < bytes.size(); ++at) mismatches += bytes[at] != pattern(at);
    EXPECT_EQ(mismatches, 0u);
  }
  ASSERT_GE(large_buffers.size(), 2u);
  for (const auto& [buffer, size] : large_buffers) {
    EXPECT_EQ(mappings_within(buffer, buffer + size), "") << "a freed buffer of " << size << " bytes is still mapped (in part)";
  }
}

// The address space this process holds, in KiB.
long mapped_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmSize:")) return std::stol(line.substr(7));
  }
  return -1;
}

TEST(PageAlignedBytes, LargeBuffersLeaveNoAddressSpaceBehind) {
  PageAlignedAllocator<char> allocator;
  const long before = mapped_kib();
  for (int round = 0; round < 100; ++round) {
    const std::size_t size = 2 * HUGE_PAGE_SIZE + 1 + static_cast<std::size_t>(round) * MEMORY_PAGE_SIZE;
    allocator.deallocate(allocator.allocate(size), size);
  }
  // Slivers left at either end of each mapping would add up to about 200 MiB.
  EXPECT_LT(mapped_kib() - before, 2048);
}

// The value of one field of an smaps entry, spaces trimmed.
std::string smaps_field(const std::string& mapping, const std::string& name) {
  const std::size_t at = mapping.find('\n' + name + ':');
  if (at == std::string::npos) return {};
  const std::size_t start = mapping.find_first_not_of(' ', at + name.size() + 2);
  return mapping.substr(start, mapping.find('\n', start) - start);
}

TEST(PageAlignedBytes, LargeBuffersAskForHugePages) {
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  if (!std::getline(setting, modes)) {
    GTEST_SKIP() << "this system has no transparent huge pages";
  }
  PageAlignedBytes bytes;
  bytes.reserve(4 * HUGE_PAGE_SIZE);
  const std::string mapping = mappings_within(address_of(bytes), address_of(bytes) + 1);
  ASSERT_NE(mapping, "");
  EXPECT_NE((' ' + smaps_field(mapping, "VmFlags") + ' ').find(" hg "), std::string::npos) << mapping;
  if (modes.find("[never]") == std::string::npos) {
    EXPECT_EQ(smaps_field(mapping, "THPeligible"), "1") << mapping;
  }
}

}  // namespace
}  // namespace bundra
