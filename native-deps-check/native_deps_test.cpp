// Each native dependency links and does its most basic job here.

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

extern "C" {
#include "api.h"  // PQClean ML-DSA-87
}
#include "blake3.h"
#include "ggml-backend.h"
#include "llama.h"
#include "whisper.h"

#include "support/testing/run_program.hpp"

namespace {

// Finds the CPU device by type, checks that it reports that type back and belongs to the registry
// named "CPU", and so at least one device is counted.
TEST(NativeDeps, GgmlReportsCpuDevice) {
  ggml_backend_dev_t cpu = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(ggml_backend_dev_type(cpu), GGML_BACKEND_DEVICE_TYPE_CPU);
  EXPECT_STREQ(ggml_backend_reg_name(ggml_backend_dev_backend_reg(cpu)), "CPU");
  EXPECT_GE(ggml_backend_dev_count(), 1u);
}

TEST(NativeDeps, LlamaBackendInitialises) {
  // Paired with llama_backend_free at the end; the checks in between only read default parameter
  // structs.
  llama_backend_init();
  llama_model_params params = llama_model_default_params();
  EXPECT_TRUE(params.use_mmap);
  llama_context_params ctx = llama_context_default_params();
  EXPECT_GT(ctx.n_batch, 0u);
  llama_backend_free();
}

TEST(NativeDeps, WhisperGivesDefaultParameters) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  EXPECT_EQ(params.strategy, WHISPER_SAMPLING_GREEDY);
  EXPECT_GT(params.n_threads, 0);
  EXPECT_STREQ(params.language, "en");
  whisper_context_params ctx = whisper_context_default_params();
  EXPECT_GE(ctx.gpu_device, 0);
}

// Hashes the whole input in one update and writes the BLAKE3_OUT_LEN digest bytes as lowercase
// hex, two characters per byte, so the result compares directly with b3sum's text.
std::string blake3_hex(const std::string& input) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, input.data(), input.size());
  std::array<uint8_t, BLAKE3_OUT_LEN> digest{};
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  std::string hex;
  for (uint8_t byte : digest) hex += fmt::format("{:02x}", byte);
  return hex;
}

// Asks the b3sum program for the digest of the given bytes.
std::string b3sum_hex(const std::string& input) {
  // mkstemp replaces the trailing XXXXXX in place and opens the new file, so the template must be
  // a writable char array, not a string literal.
  char path[] = "/tmp/native_deps_b3_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fd);
  // --no-names makes b3sum print only the digest, without the file path after it.
  std::string out = support::testing::run_program({"b3sum", "--no-names", path}).out;
  unlink(path);
  // Keeps the first line only; if there is no line feed, find gives npos and substr keeps the
  // whole text. Trailing carriage returns are then dropped.
  out = out.substr(0, out.find('\n'));
  while (!out.empty() && out.back() == '\r') out.pop_back();
  return out;
}

TEST(NativeDeps, Blake3MatchesB3sum) {
  // Inputs long enough to cross chunk boundaries (1024 bytes) exercise the SIMD kernels.
  const std::vector<std::string> inputs = {"", "abc", std::string(1024, 'x'), std::string(1025, '\x7f'),
                                           std::string(64 * 1024 + 3, 'z')};
  // The message names only the size, because the longer inputs are too big to print usefully.
  for (const std::string& input : inputs) {
    EXPECT_EQ(blake3_hex(input), b3sum_hex(input)) << "input of " << input.size() << " bytes";
  }
  // A fixed expected digest for empty input, so the library is also checked against a value that
  // does not come from b3sum.
  EXPECT_EQ(blake3_hex(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

// Checks the key sizes the header constants give, makes a key pair, signs with an empty context
// (nullptr, 0), then checks that verification accepts the message and rejects a one-bit change.
TEST(NativeDeps, MlDsa87SignsAndVerifies) {
  std::vector<uint8_t> pk(PQCLEAN_MLDSA87_CLEAN_CRYPTO_PUBLICKEYBYTES);
  std::vector<uint8_t> sk(PQCLEAN_MLDSA87_CLEAN_CRYPTO_SECRETKEYBYTES);
  EXPECT_EQ(pk.size(), 2592u);
  EXPECT_EQ(sk.size(), 4896u);
  ASSERT_EQ(PQCLEAN_MLDSA87_CLEAN_crypto_sign_keypair(pk.data(), sk.data()), 0);

  std::string message = "a signed message";
  std::vector<uint8_t> sig(PQCLEAN_MLDSA87_CLEAN_CRYPTO_BYTES);
  size_t sig_len = 0;
  ASSERT_EQ(PQCLEAN_MLDSA87_CLEAN_crypto_sign_signature_ctx(
                sig.data(), &sig_len, reinterpret_cast<const uint8_t*>(message.data()), message.size(), nullptr, 0,
                sk.data()),
            0);
  EXPECT_EQ(sig_len, 4627u);
  // Captures sig, sig_len and pk by reference, so each call checks the one signature made above
  // against a different message; 0 means it verifies.
  auto verify = [&](const std::string& m) {
    return PQCLEAN_MLDSA87_CLEAN_crypto_sign_verify_ctx(sig.data(), sig_len,
                                                       reinterpret_cast<const uint8_t*>(m.data()), m.size(),
                                                       nullptr, 0, pk.data());
  };
  EXPECT_EQ(verify(message), 0);
  std::string tampered = message;
  // Flips the lowest bit of the first byte, turning 'a' into '`', which gives a message the
  // signature does not cover.
  tampered[0] ^= 1;
  EXPECT_NE(verify(tampered), 0);
}

}  // namespace
