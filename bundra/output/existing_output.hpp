// The regular file that writing the package would write over, looked at so that the run can refuse
// to destroy one of its own inputs or a copy of the private key.
#pragma once

#include <filesystem>
#include <optional>

#include "bundra/file_io.hpp"
#include "bundra/key_copies.hpp"

namespace bundra {

struct ExistingOutput {
  FileIdentity identity;
  // Whether either form of the key lies anywhere in it, searched from its start to its end where
  // it may be read.
  bool holds_private_key = false;
};

// Found as write_output_file finds the file it writes. Nothing is opened but a regular file, so
// that no FIFO gains a reader, and a descriptor this process holds is read without moving its
// offset; none when the path reaches no regular file (or no file yet).
std::optional<ExistingOutput> existing_output(const std::filesystem::path& path, const PrivateKeyForms& private_key);

}  // namespace bundra
