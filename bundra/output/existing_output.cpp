#include "bundra/output/existing_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "bundra/file_descriptor.hpp"
#include "bundra/output/output_place.hpp"

namespace bundra {
namespace {

// Read from its start by pread, which leaves the offset that the package would be written at. A
// file that changes or fails to read midway is searched as far as it was read.
bool holds_private_key(int fd, const PrivateKeyForms& private_key) {
  KeyCopySearch search(private_key);
  (void)scan_regular_file(fd, [&search](std::string_view piece) { search.observe(piece); }, true);
  return search.found();
}

}  // namespace

std::optional<ExistingOutput> existing_output(const std::filesystem::path& path, const PrivateKeyForms& private_key) {
  std::expected<OutputPlace, WriteFailure> place = find_output_place(path);
  if (!place || !place->existing || !S_ISREG(place->existing->st_mode)) return std::nullopt;
  ExistingOutput output{FileIdentity::of(*place->existing)};
  if (place->way == Way::Inherited) {
    // Read where it may be read.
    const int flags = ::fcntl(place->descriptor, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) != O_WRONLY) {
      output.holds_private_key = holds_private_key(place->descriptor, private_key);
    }
    return output;
  }
  FileDescriptor file(::openat(place->folder.get(), place->name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (file.is_open() && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) &&
      FileIdentity::of(info) == output.identity) {
    output.holds_private_key = holds_private_key(file.get(), private_key);
  }
  return output;
}

}  // namespace bundra
