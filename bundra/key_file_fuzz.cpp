// Key files: raw key bytes, or their multibase text with white space around it. Whatever the
// content, reading ends in key bytes, or in the one error of a blank text file; content that is
// not UTF-8 is the key as it stands; a key that differs from the content is the decoding of the
// trimmed text; and any key written as multibase text between line breaks reads back whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bundra/key_file.hpp"
#include "signed-docs/multibase.hpp"
#include "support/testing/fuzz_expect.hpp"
#include "support/testing/memory_file.hpp"
#include "support/text/utf8.hpp"
#include "support/text/white_space.hpp"

namespace {

using support::testing::fuzz_expect;

bundra::PackerResult<std::string> read_as_key_file(std::string_view content) {
  static const support::testing::MemoryFile file;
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
