// For fuzz targets of readers that take a path: one file in memory, rewritten for every input,
// so that nothing touches the disk and nothing is left behind.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include "support/testing/fuzz_expect.hpp"

namespace support::testing {

class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("fuzz_input", 0)), path_(fmt::format("/proc/self/fd/{}", fd_)) {
    fuzz_expect(fd_ >= 0, "a file in memory can be made");
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { close(fd_); }

  const std::string& path() const { return path_; }

  void write(std::string_view content) const {
    const bool written = ftruncate(fd_, 0) == 0 &&
                         pwrite(fd_, content.data(), content.size(), 0) == static_cast<ssize_t>(content.size());
    fuzz_expect(written, "the file in memory takes the content");
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace support::testing
