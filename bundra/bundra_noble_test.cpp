// Verifies the signature of a package made by the real bundra program with @noble/post-quantum,
// an ML-DSA implementation independent of the one that signed it.
#include <string>

#include <gtest/gtest.h>

#include "bundra/packer_run_fixture.hpp"
#include "signed-docs/canonical_json.hpp"
#include "signed-docs/did_key.hpp"

namespace bundra {
namespace {

namespace fs = std::filesystem;

// Fixture that hands the package's key, message and signature to the noble script through files,
// so the check does not depend on bundra's own ML-DSA code.
class NobleVerifiesPackage : public testing::PackerRun {
 protected:
  // "valid" or "invalid" as the noble script prints it, or what went wrong.
  std::string noble_verify(std::string_view public_key, std::string_view message, std::string_view signature) const {
    // The three files keep fixed names in the scratch folder, so each call overwrites what the one
    // before it wrote.
    const fs::path folder = scratch_.path();
    testing::write_file(folder / "noble.pk", public_key);
    testing::write_file(folder / "noble.msg", message);
    testing::write_file(folder / "noble.sig", signature);
    const testing::ProgramRun run =
        testing::run_program(NODE_EXECUTABLE,
                             {NOBLE_SCRIPT, NOBLE_PREFIX, "verify", (folder / "noble.pk").string(),
                              (folder / "noble.msg").string(), (folder / "noble.sig").string()},
                             folder);
    // A failing script yields its status and stderr, so a mismatch with "valid" shows why.
    if (run.exit_status != 0) return fmt::format("exit status {}: {}", run.exit_status, run.err);
    // Only the first line counts; with no newline, find gives npos and the whole output is kept.
    return run.out.substr(0, run.out.find('\n'));
  }
};

TEST_F(NobleVerifiesPackage, SignatureOfZpkJson) {
  // Fails early with a clear message rather than a script error when the library is absent.
  ASSERT_TRUE(fs::exists(fs::path(NOBLE_PREFIX) / "node_modules/@noble/post-quantum/ml-dsa.js"))
      << "@noble/post-quantum is not installed under " << NOBLE_PREFIX;
  // The expiry is set so that the test can change it later and check a different message.
  const testing::ProgramRun run = run_bundra(sign_args({"--developer-expires-at", "4102444800"}));
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const auto document = signed_docs::parse_crypto_doc(stored_manifest(root() / "dist/demo.zpk"));
  ASSERT_TRUE(document && document->proof);

  const signed_docs::Bytes public_key = signed_docs::parse_did_key(document->issuer).value();
  const signed_docs::Bytes signature = signed_docs::multibase_decode(document->proof->sig).value();
  // The message is the canonical JSON of the signing input, the exact bytes the signature covers.
  const std::string message =
      signed_docs::canonical_json_bytes(signed_docs::crypto_doc_signing_input(*document).value()).value();
  const std::string key_text(public_key.begin(), public_key.end());
  const std::string signature_text(signature.begin(), signature.end());

  EXPECT_EQ(noble_verify(key_text, message, signature_text), "valid");
  signed_docs::CryptoDoc later = *document;
  // A one-second change to the expiry changes the signed bytes, so noble must reject the same
  // signature.
  later.expires_at = *later.expires_at + 1;
  const std::string other_message =
      signed_docs::canonical_json_bytes(signed_docs::crypto_doc_signing_input(later).value()).value();
  EXPECT_EQ(noble_verify(key_text, other_message, signature_text), "invalid");
}

}  // namespace
}  // namespace bundra
