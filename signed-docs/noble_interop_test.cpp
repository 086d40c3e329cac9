// Cross-checks our ML-DSA-87 signatures against @noble/post-quantum, run by node: a signature
// made by either side must verify on the other, and a flipped byte must fail on both.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "signed-docs/canonical_json.hpp"
#include "signed-docs/crypto_doc.hpp"
#include "signed-docs/key_identifier.hpp"
#include "signed-docs/multibase.hpp"
#include "signed-docs/test_keys.hpp"
#include "support/testing/run_program.hpp"

namespace signed_docs {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test gets its own temporary folder, through which bytes pass to and from the noble script
// as files; SetUp makes it and TearDown removes it.
class NobleInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp skips the test body, so a missing package shows as this one message
    // rather than as failed script runs.
    ASSERT_TRUE(fs::exists(fs::path(NOBLE_PREFIX) / "node_modules/@noble/post-quantum/ml-dsa.js"))
        << "@noble/post-quantum is not installed under " << NOBLE_PREFIX;
    std::random_device random;
    // A random hex suffix keeps apart the folders of tests run at the same time.
    folder_ = fs::temp_directory_path() / fmt::format("signed-docs-noble-{:x}", random());
    fs::create_directories(folder_);
  }

  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(folder_, ignored);
  }

  fs::path write(const std::string& name, ByteView bytes) const {
    const fs::path path = folder_ / name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is handed to the script.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  Bytes read(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  // Runs the noble script with these arguments; its standard output, trimmed.
  static std::string noble(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {NODE_EXECUTABLE, NOBLE_SCRIPT, NOBLE_PREFIX};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    support::testing::ProgramRun run = support::testing::run_program(argv);
    while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
    // The tests compare this result with "valid", "invalid" or an empty string, so a failed run
    // instead shows its exit status and both output streams in the failure message.
    return run.exit_status == 0 ? run.out : fmt::format("exit status {}: {}{}", run.exit_status, run.out, run.err);
  }

  std::string noble_verify(ByteView public_key, ByteView message, ByteView signature) const {
    // Every call rewrites the same three files in the folder, overwriting the previous
    // verification's inputs.
    return noble({"verify", write("pk", public_key).string(), write("msg", message).string(),
                  write("sig", signature).string()});
  }

  fs::path folder_;
};

// A document with a payload of the size of a real manifest, with escapes and non-ASCII text.
CryptoDoc sample_document() {
  json files = json::array();
  for (int i = 0; i < 40; ++i) {
    files.push_back({{"path", fmt::format("skills/step-{}.md", i)},
                     {"blake3", "blake3:uq7eLr2FYXQXFQzMbBZ8uKb-ZpP8xDAWTGFwxqN5Z7yo"},
                     {"size", 1000 + i}});
  }
  CryptoDoc document;
  document.schema = "ai.plugin.v1";
  document.issuer = "did:key:uAQ";
  document.issued_at = 1700000000;
  // The description mixes a tab, quotes, a two-byte UTF-8 letter and a control byte, so the signed
  // canonical bytes contain JSON escapes and multi-byte text.
  document.payload = {{"kind", "pipeline"},
                      {"plugin", {{"id", "systems"}, {"description", "Tabs\tand \"quotes\", caf\xC3\xA9 / \x1F"}}},
                      {"files", files}};
  return document;
}

Bytes flipped(Bytes bytes, std::size_t index) {
  // Flipping the lowest bit of one byte is the smallest change there is, and it must still make
  // verification fail.
  bytes.at(index) ^= 0x01;
  return bytes;
}

TEST_F(NobleInterop, NobleVerifiesWhatSignCryptoDocSigns) {
  const testing::KeyPair keys = testing::generate_key_pair();
  const CryptoDoc document = sample_document();
  const auto first = sign_crypto_doc(document, keys.signing_key);
  // Hedged signing draws fresh randomness on each call, so two signatures of one document differ;
  // the ASSERT_NE below checks that.
  const auto second = sign_crypto_doc(document, keys.signing_key);
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Noble gets the canonical JSON of the signed document's signing input as the message.
  const std::string canonical = canonical_json_bytes(*crypto_doc_signing_input(*first)).value();
  const Bytes message(canonical.begin(), canonical.end());
  const Bytes signature = multibase_decode(first->proof->sig).value();
  const Bytes other_signature = multibase_decode(second->proof->sig).value();
  ASSERT_NE(signature, other_signature);

  EXPECT_EQ(noble_verify(keys.public_key, message, signature), "valid");
  EXPECT_EQ(noble_verify(keys.public_key, message, other_signature), "valid");
  // A flipped byte in the middle of the message, then one in the signature, must each turn noble's
  // answer into "invalid".
  EXPECT_EQ(noble_verify(keys.public_key, flipped(message, message.size() / 2), signature), "invalid");
  EXPECT_EQ(noble_verify(keys.public_key, message, flipped(signature, 10)), "invalid");
}

TEST_F(NobleInterop, VerifyWithKeyIdentifierAcceptsWhatNobleSigns) {
  const std::string canonical = canonical_json_bytes(*crypto_doc_signing_input(sample_document())).value();
  const Bytes message(canonical.begin(), canonical.end());
  // An empty result means the run succeeded, since noble() returns exit-status text otherwise; the
  // key and signature are then read from the two paths given.
  ASSERT_EQ(noble({"sign", write("msg", message).string(), (folder_ / "noble-pk").string(),
                   (folder_ / "noble-sig").string()}),
            "");
  const Bytes public_key = read("noble-pk");
  const Bytes signature = read("noble-sig");
  // Checking the lengths first makes a short or missing file fail here, not as an unexplained
  // Invalid below.
  ASSERT_EQ(public_key.size(), PUBLIC_KEY_LEN);
  ASSERT_EQ(signature.size(), SIGNATURE_LEN);
  // The key reaches verify_with_key_identifier only as identifier text, so these checks also
  // depend on that text decoding back to noble's key.
  const std::string identifier = key_identifier(public_key);

  EXPECT_EQ(verify_with_key_identifier(identifier, message, signature), SignatureCheck::Valid);
  EXPECT_EQ(verify_with_key_identifier(identifier, flipped(message, 0), signature), SignatureCheck::Invalid);
  EXPECT_EQ(verify_with_key_identifier(identifier, message, flipped(signature, 100)),
            SignatureCheck::Invalid);
}

}  // namespace
}  // namespace signed_docs
