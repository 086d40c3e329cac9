#include "bundra/existing_output.hpp"

#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>

#include "bundra/file_descriptor.hpp"
#include "bundra/output_place.hpp"

namespace bundra {
namespace {

// A regular file's content from its start, when it holds no more than `limit` bytes and can be read.
std::optional<std::string> content_from_start(int fd, std::size_t limit) {
  std::expected<std::string, int> content = read_up_to(fd, limit, 0);
  if (!content || content->size() > limit) return std::nullopt;
  return std::move(*content);
}

}  // namespace

std::optional<ExistingOutput> existing_output(const std::filesystem::path& path, std::size_t content_limit) {
  std::expected<OutputPlace, WriteFailure> place = find_output_place(path);
  if (!place || !place->existing || !S_ISREG(place->existing->st_mode)) return std::nullopt;
  ExistingOutput output{FileIdentity::of(*place->existing), std::nullopt};
  if (static_cast<std::uint64_t>(place->existing->st_size) > content_limit) return output;
  if (place->way == Way::Inherited) {
    // Read where it may be read, without moving the offset that the package will be written at.
    const int flags = ::fcntl(place->descriptor, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) != O_WRONLY) output.content = content_from_start(place->descriptor, content_limit);
    return output;
  }
  FileDescriptor file(::openat(place->folder.get(), place->name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (file.is_open() && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) &&
      FileIdentity::of(info) == output.identity) {
    output.content = content_from_start(file.get(), content_limit);
  }
  return output;
}

}  // namespace bundra
