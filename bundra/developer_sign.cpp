#include "bundra/developer_sign.hpp"

#include <chrono>
#include <filesystem>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "bundra/display_path.hpp"
#include "bundra/output/existing_output.hpp"
#include "bundra/file_descriptor.hpp"
#include "bundra/file_io.hpp"
#include "bundra/key_copies.hpp"
#include "bundra/key_file.hpp"
#include "bundra/package_archive.hpp"
#include "bundra/package_constants.hpp"
#include "bundra/package_render.hpp"
#include "bundra/step_progress.hpp"
#include "signed-docs/crypto_doc.hpp"
#include "signed-docs/crypto_key_error.hpp"
#include "signed-docs/did_key.hpp"
#include "signed-docs/document_type.hpp"
#include "signed-docs/key_identifier.hpp"
#include "signed-docs/mldsa87.hpp"
#include "support/io/stream_write.hpp"
#include "support/text/terminal_text.hpp"
#include "support/text/utf8.hpp"

namespace bundra {
namespace {

namespace fs = std::filesystem;
using signed_docs::CryptoDocError;
using signed_docs::CryptoDocErrorKind;

constexpr std::string_view KEY_HOLDER = "developer";

// Runs one step between its progress start and finish, whatever the step's outcome.
template <typename Step>
auto with_progress(std::string label, Step step) {
  StepProgress progress = StepProgress::start(std::move(label));
  auto result = step();
  StepProgress::finish(std::move(progress));
  return result;
}

PackerResult<fs::path> output_path(const DeveloperSignArgs& args, const nlohmann::json& manifest) {
  if (args.output) return *args.output;
  const nlohmann::json::json_pointer id_pointer("/plugin/id");
  if (!manifest.contains(id_pointer) || !manifest.at(id_pointer).is_string()) {
    return packer_failure("plugin manifest is missing plugin.id");
  }
  const std::string file_name = fmt::format("{}.{}", manifest.at(id_pointer).get<std::string>(), PACKAGE_EXTENSION);
  // The id comes from the template: it names a file inside dist, never a path elsewhere.
  if (file_name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return packer_failure("plugin id cannot name a package file: {}", display_path(file_name));
  }
  return args.root / DEFAULT_OUTPUT_DIR / file_name;
}

struct DeveloperKeys {
  std::string signing_key;
  std::string identity;          // did:key text
  std::string public_key_file;  // as it was read
};

// Reads both key files, then proves that they are one pair by signing and verifying a probe.
PackerResult<DeveloperKeys> load_developer_keys(const DeveloperSignArgs& args) {
  PackerResult<KeyFile> public_key_file = read_key_file_and_content(args.developer_public_key, "developer public key");
  if (!public_key_file) return std::unexpected(std::move(public_key_file.error()));
  const std::string* public_key = &public_key_file->key();
  PackerResult<std::string> private_key = read_key_file(args.developer_private_key, "developer private key");
  if (!private_key) return std::unexpected(std::move(private_key.error()));

  if (public_key->empty()) {
    return packer_failure("invalid developer public key: {}", signed_docs::CryptoKeyError::EmptyKeyMaterial);
  }
  if (public_key->size() != signed_docs::PUBLIC_KEY_LEN) {
    return packer_failure("invalid developer public key: {}", signed_docs::CryptoKeyError::InvalidKeyLength);
  }
  const std::string identifier = signed_docs::key_identifier(signed_docs::byte_view(*public_key));

  const auto probe = signed_docs::byte_view(KEY_MATCH_PROBE);
  const auto signature = signed_docs::mldsa87_sign(probe, signed_docs::byte_view(*private_key));
  if (!signature) return packer_failure("invalid {} private key", KEY_HOLDER);
  const auto check = signed_docs::verify_with_key_identifier(identifier, probe, *signature);
  if (!check) return packer_failure("{} key failed verification: {}", KEY_HOLDER, check.error());
  if (*check != signed_docs::SignatureCheck::Valid) {
    return packer_failure("{} public/private keys do not match", KEY_HOLDER);
  }
  return DeveloperKeys{*std::move(private_key), signed_docs::to_string(signed_docs::DidKey{identifier}),
                       std::move(public_key_file->content)};
}

std::expected<signed_docs::CryptoDoc, CryptoDocError> sign_manifest(const nlohmann::json& manifest,
                                                                    const DeveloperKeys& keys,
                                                                    std::optional<std::int64_t> expires_at) {
  // Whole seconds; the clock's count is 64-bit already, so only a time before the epoch fails.
  const std::int64_t issued_at =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (issued_at < 0) return std::unexpected(CryptoDocErrorKind::InvalidIssuedAt);
  auto schema = signed_docs::normalize_document_type(PLUGIN_DOCUMENT_TYPE);
  if (!schema) return std::unexpected(schema.error());
  if (auto issuer = signed_docs::validate_issuer_did(keys.identity); !issuer) return std::unexpected(issuer.error());
  if (expires_at && issued_at >= *expires_at) return std::unexpected(CryptoDocErrorKind::InvalidExpiresAt);
  if (auto limits = signed_docs::check_payload_limits(manifest, PACKAGE_PAYLOAD_LIMITS); !limits) {
    return std::unexpected(limits.error());
  }
  signed_docs::CryptoDoc document;
  document.schema = *std::move(schema);
  document.issuer = keys.identity;
  document.issued_at = issued_at;
  document.expires_at = expires_at;
  document.payload = manifest;
  return signed_docs::sign_crypto_doc(std::move(document), signed_docs::byte_view(keys.signing_key));
}

// A file the run reads that writing the package over would destroy. A package file is none of
// them: an earlier package in the root is held in the archive by the time it is replaced.
struct RunInput {
  std::optional<FileIdentity> identity;  // none when it cannot be inspected
  std::string description;               // "the developer private key /keys/dev.key"
  // Its bytes as the run read them, where a file that holds the same is taken for it: another
  // mount's view of it (bindfs, any FUSE file system) shows it under another identity. None for
  // the private key, whose copies are found wherever they lie in the file.
  std::optional<std::string_view> bytes;
};

std::vector<RunInput> run_inputs(const DeveloperSignArgs& args, std::string_view template_text,
                                 std::string_view public_key_file) {
  return {
      {file_identity(args.root / TEMPLATE_FILE_NAME),
       fmt::format("the manifest template {}", display_path(args.root / TEMPLATE_FILE_NAME)), template_text},
      {file_identity(args.developer_public_key),
       fmt::format("the developer public key {}", display_path(args.developer_public_key)), public_key_file},
      {file_identity(args.developer_private_key),
       fmt::format("the developer private key {}", display_path(args.developer_private_key)), std::nullopt},
  };
}

// The file the output reaches is compared, symbolic links followed: that file is what is written.
// Only a regular file is destroyed by being written over; a terminal or a pipe that a key was read
// from is not. A key read through a pipe has no file to compare, so the output's content is
// compared with the private key too. A file that could not be searched to its end is not taken
// for searched.
PackerResult<void> check_output_is_no_input(const fs::path& output, const std::vector<RunInput>& inputs,
                                            const PrivateKeyForms& private_key, const fs::path& private_key_path) {
  std::vector<const RunInput*> compared;
  std::vector<std::string_view> contents;
  for (const RunInput& input : inputs) {
    if (!input.bytes) continue;
    compared.push_back(&input);
    contents.push_back(*input.bytes);
  }
  const std::optional<ExistingOutput> target = existing_output(output, private_key, contents);
  if (!target) return {};
  for (const RunInput& input : inputs) {
    if (input.identity == target->identity) {
      return packer_failure("output {} is the same file as {}", display_path(output), input.description);
    }
  }
  if (!target->content) {
    return packer_failure("cannot tell whether output {} holds a copy of the developer private key {}: {}",
                          display_path(output), display_path(private_key_path), target->content.error());
  }
  if (target->content->copy_of_input) {
    return packer_failure("output {} is the same file as {}", display_path(output),
                          compared[*target->content->copy_of_input]->description);
  }
  if (target->content->holds_private_key) {
    return packer_failure("output {} holds a copy of the developer private key {}", display_path(output),
                          display_path(private_key_path));
  }
  return {};
}

PackerResult<void> print_summary(const std::string& identity, const fs::path& output) {
  if (!support::text::is_valid_utf8(output.native())) {
    return packer_failure("failed to render result: path contains invalid UTF-8 characters");
  }
  std::string text;
  try {
    // Machine-read, but often on a terminal too: the path is shown escaped, as the same JSON value.
    text = support::text::escape_json_for_terminal(
               nlohmann::json{{"developer_did", identity}, {"output", output.native()}}.dump(2)) +
           "\n";
  } catch (const nlohmann::json::exception& error) {
    return packer_failure("failed to render result: {}", error.what());
  }
  // The summary is the run's result: losing it must not pass for success. It waits for a slow
  // reader of a non-blocking standard output as the package does.
  if (auto written = support::io::write_and_flush(stdout, text); !written) {
    return packer_failure("failed to write result: {}", written.error());
  }
  return {};
}

PackerResult<void> run_steps(const DeveloperSignArgs& args, std::optional<DeveloperKeys>& loaded_keys) {
  PackerResult<RenderedPackage> rendered =
      // Packing renders the folder again, contents and all; this step needs only the manifest.
      with_progress("rendering package", [&] { return render_manifest(args.root, TEMPLATE_FILE_NAME); });
  if (!rendered) return std::unexpected(std::move(rendered.error()));

  PackerResult<fs::path> output = output_path(args, rendered->manifest);
  if (!output) return std::unexpected(std::move(output.error()));
  PackerResult<DeveloperKeys> loaded = load_developer_keys(args);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const DeveloperKeys* keys = &loaded_keys.emplace(*std::move(loaded));
  const PrivateKeyForms private_key(keys->signing_key);
  if (auto free = check_output_is_no_input(*output, run_inputs(args, rendered->template_text, keys->public_key_file),
                                           private_key, args.developer_private_key);
      !free) {
    return std::unexpected(std::move(free.error()));
  }

  auto signed_manifest = with_progress(
      "signing package", [&] { return sign_manifest(rendered->manifest, *keys, args.developer_expires_at); });
  if (!signed_manifest) return packer_failure("failed to create signed zpk.json: {}", signed_manifest.error());
  auto encoded = signed_docs::write_crypto_doc_pretty(*signed_manifest);
  if (!encoded) return packer_failure("failed to encode signed zpk.json: {}", encoded.error());

  PackerResult<PackOutput> packed = with_progress("launching pack", [&] {
    // The template that was signed, read once: a pipe or /dev/stdin gives it only once.
    return pack(PackRequest{args.root, std::string(TEMPLATE_FILE_NAME), *output, *std::move(encoded),
                            std::move(rendered->template_text), &private_key, args.developer_private_key});
  });
  if (!packed) return std::unexpected(std::move(packed.error()));
  return print_summary(keys->identity, packed->output);
}

// The private key of a regular file, for hiding it in a message when the run failed before the
// keys were read. Nothing else is opened: a FIFO would keep the message waiting for its writer,
// and opening a device may do something of its own. The file is opened so that it cannot wait
// either, and checked again once open, in case its name was changed meanwhile.
std::optional<std::string> private_key_without_waiting(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.is_open() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > KEY_FILE_LIMIT) {
    return std::nullopt;
  }
  std::expected<std::string, std::string> content = read_regular_file(file.get());
  if (!content) return std::nullopt;
  PackerResult<std::string> key = key_from_file_content(*std::move(content), "developer private key");
  if (!key) return std::nullopt;
  return *std::move(key);
}

// Messages quote template values (an unknown kind, a refused object key, a version requirement),
// so a private key pasted into the template, whole or any long piece of it, would reach the
// terminal and every log that keeps it. Where the key is not known, the message stays as it is.
void hide_private_key(std::string& message, const DeveloperSignArgs& args,
                      const std::optional<DeveloperKeys>& loaded_keys) {
  if (loaded_keys) {
    message = PrivateKeyForms(loaded_keys->signing_key).redacted(message);
    return;
  }
  const std::optional<std::string> key = private_key_without_waiting(args.developer_private_key);
  if (key && key->size() == signed_docs::SIGNING_KEY_LEN) message = PrivateKeyForms(*key).redacted(message);
}

}  // namespace

PackerResult<void> run_developer_sign(const DeveloperSignArgs& args) {
  std::optional<DeveloperKeys> loaded_keys;
  PackerResult<void> run = run_steps(args, loaded_keys);
  if (!run) hide_private_key(run.error().message, args, loaded_keys);
  return run;
}

}  // namespace bundra
