// Signing and verifying a signed document whose payload is the size of a real plugin manifest,
// each against the bare ML-DSA-87 operation on the same bytes, so that the ratios show what the
// document layer (signing input, canonical JSON, multibase, key identifier) adds.
//
//   build/release/bench/signed_docs_bench [--benchmark_repetitions=N ...]
#include <map>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "signed-docs/canonical_json.hpp"
#include "signed-docs/crypto_doc.hpp"
#include "signed-docs/did_key.hpp"
#include "signed-docs/key_identifier.hpp"
#include "signed-docs/mldsa87.hpp"
#include "signed-docs/multibase.hpp"

extern "C" {
#include "api.h"
}

namespace {

using nlohmann::json;
using namespace signed_docs;

struct Fixture {
  Bytes public_key = Bytes(PUBLIC_KEY_LEN);
  Bytes signing_key = Bytes(SIGNING_KEY_LEN);
  std::string identifier;
  CryptoDoc document;
  std::string canonical;  // the bytes that the signature covers
  Bytes signature;

  Fixture() {
    PQCLEAN_MLDSA87_CLEAN_crypto_sign_keypair(public_key.data(), signing_key.data());
    identifier = key_identifier(public_key);
    document.schema = "ai.plugin.v1";
    document.issuer = to_string(DidKey{identifier});
    document.issued_at = 1700000000;
    document.payload = manifest();
    canonical = canonical_json_bytes(*crypto_doc_signing_input(document)).value();
    signature = *multibase_decode(sign_crypto_doc(document, signing_key)->proof->sig);
  }

  // A pipeline plugin with six steps, a few actions and sixty packaged files: about 12 KB.
  static json manifest() {
    json actions = json::array();
    for (int i = 0; i < 4; ++i) {
      actions.push_back({{"id", fmt::format("action_{}", i)},
                         {"title", fmt::format("Action {}", i)},
                         {"description", "Runs one step of the audit and reports its findings."},
                         {"input_schema", "tovik.text.v1"},
                         {"output_schema", "tovik.audit.v1"},
                         {"model_slot", "main"},
                         {"required_tools", {"tovik.model.chat.v1", "tovik.event.emit.v1"}}});
    }
    json files = json::array();
    for (int i = 0; i < 60; ++i) {
      files.push_back({{"path", fmt::format("skills/step-{:02}/instructions.md", i)},
                       {"blake3", "blake3:uq7eLr2FYXQXFQzMbBZ8uKb-ZpP8xDAWTGFwxqN5Z7yo"},
                       {"size", 1000 + 37 * i}});
    }
    return {{"kind", "pipeline"},
            {"plugin", {{"id", "systems"}, {"name", "Systems"}, {"version", "0.1.0"},
                        {"plugin_api", "tovik.plugin.v1"},
                        {"description", "Maps a business's systems step by step."}}},
            {"actions", actions},
            {"model_slots", json::array({{{"id", "main"}, {"fallback", "tovik.default"}, {"required", true}}})},
            {"requirements", {{"tovik", ">=0.1.0"},
                              {"tools", {{"required", {"tovik.model.chat.v1"}}, {"optional", json::array()}}},
                              {"plugins", {{"required", json::array()}, {"optional", json::array()}}}}},
            {"config", {{"public_settings", json::array()}, {"secret_settings", json::array()}}},
            {"entrypoint", {{"pipeline", "pipeline.json"}}},
            {"files", files}};
  }
};

const Fixture& fixture() {
  static const Fixture instance;
  return instance;
}

void BM_mldsa87_sign_canonical_bytes(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(mldsa87_sign(byte_view(f.canonical), f.signing_key));
}

void BM_sign_crypto_doc(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(sign_crypto_doc(f.document, f.signing_key));
}

void BM_mldsa87_verify_canonical_bytes(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(mldsa87_verify(f.public_key, byte_view(f.canonical), f.signature));
}

// What a verifier of a document does: rebuild the canonical bytes, decode the proof, verify
// against the issuer's key identifier.
void BM_verify_crypto_doc(benchmark::State& state) {
  const Fixture& f = fixture();
  const CryptoDoc signed_document = *sign_crypto_doc(f.document, f.signing_key);
  for (auto _ : state) {
    const std::string canonical = *canonical_json_bytes(*crypto_doc_signing_input(signed_document));
    const Bytes signature = *multibase_decode(signed_document.proof->sig);
    benchmark::DoNotOptimize(verify_with_key_identifier(f.identifier, byte_view(canonical), signature));
  }
}

BENCHMARK(BM_mldsa87_sign_canonical_bytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sign_crypto_doc)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_mldsa87_verify_canonical_bytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_verify_crypto_doc)->Unit(benchmark::kMicrosecond);

// Keeps the mean CPU time of each benchmark so that the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that a saved report stays plain text.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) {
        auto& [total, count] = times_[run.run_name.function_name];
        total += run.GetAdjustedCPUTime();
        ++count;
      }
    }
  }

  double mean(const std::string& name) const {
    const auto found = times_.find(name);
    return found == times_.end() || found->second.second == 0 ? 0.0
                                                              : found->second.first / found->second.second;
  }

 private:
  std::map<std::string, std::pair<double, int>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  fmt::print("payload: {} bytes of canonical JSON\n", fixture().canonical.size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ratio = [&](const std::string& work, const std::string& baseline) {
    const double base = reporter.mean(baseline);
    if (base > 0 && reporter.mean(work) > 0) {
      fmt::print("{} / {}: {:.3f}\n", work, baseline, reporter.mean(work) / base);
    }
  };
  ratio("BM_sign_crypto_doc", "BM_mldsa87_sign_canonical_bytes");
  ratio("BM_verify_crypto_doc", "BM_mldsa87_verify_canonical_bytes");
  benchmark::Shutdown();
  return 0;
}
