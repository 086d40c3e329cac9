#include "bundra/output/output_place.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "bundra/output/held_descriptor.hpp"
#include "bundra/output/open_file_info.hpp"
#include "bundra/output/other_open_file.hpp"

namespace bundra {
namespace {

namespace fs = std::filesystem;

// As many as the system's own path lookup follows.
constexpr int MAX_LINK_HOPS = 40;

std::expected<FileDescriptor, WriteFailure> open_folder(const fs::path& folder) {
  FileDescriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that may be entered but not listed still takes the file; only its flush is lost.
  if (!opened.is_open() && errno == EACCES) opened = FileDescriptor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!opened.is_open()) return last_write_failure();
  return opened;
}

std::expected<std::string, WriteFailure> link_target(int folder, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t size = ::readlinkat(folder, name.c_str(), target.data(), target.size());
    if (size < 0) return last_write_failure();
    if (static_cast<std::size_t>(size) < target.size()) {
      target.resize(static_cast<std::size_t>(size));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

std::expected<OutputPlace, WriteFailure> held_descriptor_place(const NamedDescriptor& named) {
  if (!named.open) return write_failure(EBADF);
  struct stat info {};
  if (::fstat(named.number, &info) != 0) return last_write_failure();
  if (S_ISDIR(info.st_mode)) return write_failure(EISDIR);
  return OutputPlace{Way::Inherited, FileDescriptor(-1), {}, info, named.number};
}

}  // namespace

std::expected<OutputPlace, WriteFailure> find_output_place(fs::path path) {
  for (int hop = 0; hop <= MAX_LINK_HOPS; ++hop) {
    if (const std::optional<NamedDescriptor> named = named_descriptor(path)) return held_descriptor_place(*named);
    std::string name = path.filename();
    if (name.empty()) return write_failure(EISDIR);
    auto folder = open_folder(path.has_parent_path() ? path.parent_path() : fs::path("."));
    if (!folder) return std::unexpected(std::move(folder.error()));
    struct stat info {};
    if (::fstatat(folder->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return OutputPlace{Way::Replace, *std::move(folder), std::move(name), std::nullopt};
      return last_write_failure();
    }
    // Another process's open file: it has no folder its replacement could be put in, and whoever
    // holds it expects the package in that very file. Shared with this process, it is written
    // through the descriptor here, at the offset both share; one that appends is appended to.
    if (S_ISLNK(info.st_mode) && names_open_files(folder->get())) {
      const OtherOpenFile other = inspect_other_open_file(folder->get(), name);
      if (other.held_as) return held_descriptor_place(NamedDescriptor{*other.held_as, true});
      if (::fstatat(folder->get(), name.c_str(), &info, 0) != 0) return last_write_failure();
      if (S_ISDIR(info.st_mode)) return write_failure(EISDIR);
      return OutputPlace{other.appends ? Way::Append : Way::Straight, *std::move(folder), std::move(name), info};
    }
    if (S_ISLNK(info.st_mode)) {
      auto target = link_target(folder->get(), name);
      if (!target) return std::unexpected(std::move(target.error()));
      const fs::path next(*target);
      path = next.is_absolute() ? next : path.parent_path() / next;
      continue;
    }
    if (S_ISDIR(info.st_mode)) return write_failure(EISDIR);
    return OutputPlace{S_ISREG(info.st_mode) ? Way::Replace : Way::Straight, *std::move(folder), std::move(name), info};
  }
  return write_failure(ELOOP);
}

}  // namespace bundra
