// Key files: raw key bytes, or their multibase text with white space around it. Whatever the
// content, reading ends in key bytes, or in the one error of a blank text file; content that is
// not UTF-8 is the key as it stands; a key that differs from the content is the decoding of the
// trimmed text; and any key written as multibase text between line breaks reads back whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include "bundra/key_file.hpp"
#include "signed-docs/multibase.hpp"
#include "support/testing/fuzz_expect.hpp"
#include "support/text/utf8.hpp"
#include "support/text/white_space.hpp"

namespace {

using support::testing::fuzz_expect;

// One file in memory for the whole run, rewritten for every input: no disk, nothing left behind.
class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("key_file_fuzz", 0)), path_(fmt::format("/proc/self/fd/{}", fd_)) {
    fuzz_expect(fd_ >= 0, "a file in memory can be made");
  }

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

bundra::PackerResult<std::string> read_as_key_file(std::string_view content) {
  static const MemoryFile file;
  file.write(content);
  return bundra::read_key_file(file.path(), "developer public key");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const bool is_text = support::text::is_valid_utf8(content);
  const std::string_view trimmed = support::text::trim_white_space(content);

  const bundra::PackerResult<std::string> key = read_as_key_file(content);
  fuzz_expect(key.has_value() == (!is_text || !trimmed.empty()), "only a blank text file is refused");
  if (!key) {
    fuzz_expect(key.error().message == "developer public key file is empty", "a blank file is called empty");
  } else if (!is_text) {
    fuzz_expect(*key == content, "content that is not UTF-8 is the key as it stands");
  } else if (*key != content) {
    fuzz_expect(signed_docs::multibase_encode(signed_docs::byte_view(*key)) == trimmed,
                "a decoded key is the one whose multibase text the file holds");
  }

  const std::string text = "\n " + signed_docs::multibase_encode(signed_docs::byte_view(content)) + "\r\n";
  const bundra::PackerResult<std::string> written = read_as_key_file(text);
  fuzz_expect(written && *written == content, "a key written as multibase text reads back whole");
  return 0;
}
