#include "bundra/blake3_digest.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "bundra/test_support.hpp"
#include "signed-docs/multibase.hpp"

namespace bundra {
namespace {

using testing::ScratchFolder;
using testing::write_file;

TEST(Blake3DigestText, AgreesWithB3sum) {
  ScratchFolder scratch;
  std::string content;
  for (int i = 0; i < 5000; ++i) content += static_cast<char>(i * 7 % 256);
  for (const std::string& bytes : {std::string(), std::string("abc"), content}) {
    write_file(scratch.path() / "input", bytes);
    const testing::ProgramRun run =
        testing::run_program("/usr/bin/env", {"b3sum", "--no-names", (scratch.path() / "input").string()},
                             scratch.path());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    signed_docs::Bytes digest;
    for (std::size_t i = 0; i + 1 < run.out.size(); i += 2) {
      digest.push_back(static_cast<std::uint8_t>(std::stoi(run.out.substr(i, 2), nullptr, 16)));
    }
    ASSERT_EQ(digest.size(), 32u);
    const std::string text = blake3_digest_text(bytes);
    EXPECT_EQ(text, "blake3:" + signed_docs::multibase_encode(digest));
    EXPECT_EQ(text.size(), 51u);
  }
}

}  // namespace
}  // namespace bundra
