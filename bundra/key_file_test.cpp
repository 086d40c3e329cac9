#include "bundra/key_file.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bundra/test_support.hpp"
#include "signed-docs/multibase.hpp"

namespace bundra {
namespace {

using testing::ScratchFolder;

TEST(ReadKeyFile, TakesRawBytesOrTrimmedMultibaseText) {
  const std::string raw_key = "\x01\xff\xfe key bytes \x80";  // not UTF-8: taken as it stands
  const std::string key = "plain key bytes";
  const std::string text = signed_docs::multibase_encode(signed_docs::byte_view(key));
  struct Case {
    std::string content;
    std::string expected;  // the key, or the message
  };
  const std::vector<Case> cases = {
      {raw_key, raw_key},
      {" \xff\n", " \xff\n"},  // invalid UTF-8 is never trimmed
      {text, key},
      {"\t " + text + "\r\n\u3000", key},
      {"u", ""},  // multibase of no bytes
      {text.substr(1) + "\n", text.substr(1) + "\n"},  // base64 without its "u": raw, untrimmed
      {" " + text + "=\n", " " + text + "=\n"},        // padded: not multibase, raw
      {"", "developer public key file is empty"},
      {" \n\t\u00a0\u2028", "developer public key file is empty"},
  };
  ScratchFolder scratch;
  const auto path = scratch.path() / "key";
  for (const Case& test : cases) {
    testing::write_file(path, test.content);
    const PackerResult<std::string> read = read_key_file(path, "developer public key");
    EXPECT_EQ(read ? *read : read.error().message, test.expected) << test.content;
  }
  const PackerResult<std::string> missing = read_key_file(scratch.path() / "absent", "developer private key");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, fmt::format("failed to read developer private key {}/absent: No such file or directory",
                                                 scratch.path().string()));
}

}  // namespace
}  // namespace bundra
