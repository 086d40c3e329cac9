// The regular file that writing the package would write over, looked at so that the run can refuse
// to destroy one of its own inputs or a copy of the private key.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bundra/file_io.hpp"
#include "bundra/key_copies.hpp"

namespace bundra {

// What the bytes of the file show.
struct OutputContent {
  // Which of the inputs given it is a byte-for-byte copy of, if any.
  std::optional<std::size_t> copy_of_input;
  // Whether either form of the key lies anywhere in it.
  bool holds_private_key = false;
};

struct ExistingOutput {
  FileIdentity identity;
  // Nothing found where it may not be read. The failure is why it could not be searched to its
  // end: it shrank or kept growing, or a read failed.
  std::expected<OutputContent, std::string> content;
};

// Found as write_output_file finds the file it writes. Nothing is opened but a regular file, so
// that no FIFO gains a reader, and a descriptor this process holds is read without moving its
// offset; none when the path reaches no regular file (or no file yet).
//
// `inputs` are the bytes of files the run has read: another mount's view of a file (FUSE) shows it
// under another identity, so a copy of their bytes is told apart by content. The file is searched
// from its first byte to its last, and followed to its new end should it grow meanwhile (a log
// being written); a package as bundra writes it is searched but for its files' data, which bundra
// searched before it packed them.
std::optional<ExistingOutput> existing_output(const std::filesystem::path& path, const PrivateKeyForms& private_key,
                                              std::span<const std::string_view> inputs);

}  // namespace bundra
