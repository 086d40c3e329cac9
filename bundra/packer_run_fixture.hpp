// A plugin folder and a fresh developer key pair for running the real bundra program.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bundra/test_support.hpp"
#include "signed-docs/crypto_doc.hpp"
#include "signed-docs/key_identifier.hpp"
#include "signed-docs/multibase.hpp"
#include "signed-docs/test_keys.hpp"

namespace bundra::testing {

// A minimal wasm plugin template that SetUp writes as zpk.template.json; its entrypoint names
// plugin.wasm, which SetUp writes beside it.
inline constexpr std::string_view DEMO_TEMPLATE = R"({
  "kind": "wasm",
  "plugin": {"id": "demo", "name": "Demo", "version": "0.1.0", "plugin_api": "tovik.plugin.v1",
             "description": "Demo plugin"},
  "actions": [{"id": "run", "title": "Run", "description": "Runs", "input_schema": "in.v1",
               "output_schema": "out.v1", "required_tools": []}],
  "model_slots": [],
  "requirements": {"tovik": ">=0.1", "tools": {"required": [], "optional": []},
                   "plugins": {"required": [], "optional": []}},
  "config": {},
  "entrypoint": {"wasm": "plugin.wasm"}
})";

class PackerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(root() / "zpk.template.json", DEMO_TEMPLATE);
    // The length is given explicitly because the text holds zero bytes, which would otherwise end
    // the string at the first one.
    write_file(root() / "plugin.wasm", std::string("\0asm\x01\0\0\0", 8));
    write_file(root() / "skills/guide.md", "# Guide\n");
    keys_ = signed_docs::testing::generate_key_pair();
    // The public key as raw bytes, the private key as multibase text with a line feed.
    write_file(public_key_path(), std::string(keys_.public_key.begin(), keys_.public_key.end()));
    write_file(private_key_path(), signed_docs::multibase_encode(keys_.signing_key) + "\n");
  }

  // Every path lies inside scratch_, which each test gets anew. The plugin folder holds only the
  // three files SetUp writes.
  fs::path root() const { return scratch_.path() / "plugin"; }
  fs::path public_key_path() const { return scratch_.path() / "developer.pub"; }
  fs::path private_key_path() const { return scratch_.path() / "developer.key"; }
  // The did:key identity expected for the generated public key, for comparison with what the
  // packer writes.
  std::string developer_did() const { return "did:key:" + signed_docs::key_identifier(keys_.public_key); }

  // The minimal developer-sign command on this fixture's files; extra arguments go after the
  // required ones.
  std::vector<std::string> sign_args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"developer-sign", "--root", root().string(), "--developer-public-key",
                                     public_key_path().string(), "--developer-private-key",
                                     private_key_path().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  ProgramRun run_bundra(const std::vector<std::string>& args, const fs::path& working_folder = {}) const {
    return run_program(BUNDRA_PROGRAM, args, scratch_.path(), working_folder);
  }

  // The signed manifest stored first in the package, read back with python3's tarfile.
  std::string stored_manifest(const fs::path& package) const {
    const std::vector<TarMember> members = read_archive_with_tarfile(package);
    // A missing or misplaced manifest records a non-fatal failure and returns an empty text, so
    // the calling test goes on and its own checks then fail on that empty manifest.
    if (members.empty() || members.front().name != "zpk.json") {
      ADD_FAILURE() << "zpk.json is not the first entry of " << package;
      return {};
    }
    return members.front().data;
  }

  ScratchFolder scratch_;
  signed_docs::testing::KeyPair keys_;
};

}  // namespace bundra::testing
