// The regular file that writing the package would write over, read so that the run can refuse to
// destroy one of its own inputs or a copy of the private key.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "bundra/file_io.hpp"

namespace bundra {

struct ExistingOutput {
  FileIdentity identity;
  // Its content, when it may be read and holds no more than the limit asked for.
  std::optional<std::string> content;
};

// Found as write_output_file finds the file it writes. Nothing is opened but a regular file, so
// that no FIFO gains a reader, and a descriptor this process holds is read without moving its
// offset; none when the path reaches no regular file (or no file yet).
std::optional<ExistingOutput> existing_output(const std::filesystem::path& path, std::size_t content_limit);

}  // namespace bundra
