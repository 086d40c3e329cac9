#include "bundra/package_files.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <ranges>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "bundra/file_io.hpp"
#include "support/io/system_error.hpp"
#include "support/text/utf8.hpp"

namespace bundra {
namespace {

namespace fs = std::filesystem;

template <std::size_t N>
bool is_listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

// Lossy UTF-8 with '\' read as a separator, so that a path text never holds a backslash.
std::string path_text(std::string_view bytes) {
  std::string text = support::text::decode_utf8_lossy(bytes);
  std::ranges::replace(text, '\\', '/');
  return text;
}

// The segments by which a package path is judged and compared; empty and "." segments (from
// doubled or trailing separators) name nothing of their own.
std::vector<std::string_view> path_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  for (auto part : path | std::views::split('/')) {
    const std::string_view segment(part.begin(), part.end());
    if (!segment.empty() && segment != ".") segments.push_back(segment);
  }
  return segments;
}

template <typename Segments>
std::string joined(const Segments& segments) {
  std::string text;
  for (std::string_view segment : segments) {
    if (!text.empty()) text += '/';
    text += segment;
  }
  return text;
}

// The segments' one way of writing, so that "a//b", "a/./b" and "a/b" are seen as one path.
std::string canonical_path(std::string_view path) { return joined(path_segments(path)); }

bool is_excluded(const std::vector<std::string_view>& segments) {
  if (segments.empty()) return false;
  if (std::ranges::any_of(segments, [](std::string_view name) { return is_listed(EXCLUDED_COMPONENT_NAMES, name); })) {
    return true;
  }
  if (is_listed(EXCLUDED_FIRST_COMPONENTS, segments.front())) return true;
  return segments.size() == 1 && is_listed(EXCLUDED_TOP_LEVEL_FILES, segments.front());
}

struct Walk {
  const fs::path& root;
  std::string template_path;  // the template's name read as a package path
  std::vector<FoundFile> files;
  std::set<std::string> links;  // canonical package paths of the symbolic links met
};

struct ListingCloser {
  void operator()(DIR* listing) const { ::closedir(listing); }
};

// Lists the folder reached from `parent` by `name` (the entries `names` below the root), keeps
// its regular files and walks its sub-folders, never through a symbolic link.
PackerResult<void> walk_folder(Walk& walk, int parent, const char* name, std::vector<std::string>& names) {
  const fs::path folder_path = names.empty() ? walk.root : walk.root / joined(names);
  FileDescriptor folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::unique_ptr<DIR, ListingCloser> listing(folder.is_open() ? ::fdopendir(folder.get()) : nullptr);
  if (!listing) {
    const int error = errno;
    return packer_failure("failed to read {}: {}", display_path(folder_path), support::io::system_error_text(error));
  }
  folder.release();  // the listing owns it now

  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      const int error = errno;
      if (error == 0) return {};
      return packer_failure("failed to read {} entry: {}", display_path(folder_path), support::io::system_error_text(error));
    }
    const std::string_view entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    struct stat info {};
    if (::fstatat(::dirfd(listing.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      return packer_failure("failed to inspect {}: {}", display_path(folder_path / entry_name), support::io::system_error_text(error));
    }
    // A name directly in the root that is not UTF-8 leaves the rules nothing to judge.
    if (names.empty() && !support::text::is_valid_utf8(entry_name)) continue;

    names.emplace_back(entry_name);
    std::string path = path_text(joined(names));
    const std::vector<std::string_view> segments = path_segments(path);
    PackerResult<void> kept;
    if (is_excluded(segments) || path == walk.template_path) {
      // left out, with everything below it
    } else if (S_ISLNK(info.st_mode)) {
      walk.links.insert(joined(segments));
    } else if (S_ISREG(info.st_mode)) {
      kept = check_package_path(path);
      if (kept) walk.files.push_back({std::move(path), names});
    } else if (S_ISDIR(info.st_mode)) {
      kept = walk_folder(walk, ::dirfd(listing.get()), entry->d_name, names);
    }
    names.pop_back();
    if (!kept) return kept;
  }
}

// Whether the path leads through or onto one of the links: the name reads as the link's.
bool reaches_a_link(std::string_view path, const std::set<std::string>& links) {
  std::string prefix;
  for (std::string_view segment : path_segments(path)) {
    if (!prefix.empty()) prefix += '/';
    prefix += segment;
    if (links.contains(prefix)) return true;
  }
  return false;
}

}  // namespace

PackerResult<std::vector<FoundFile>> collect_package_files(const fs::path& root, const FileDescriptor& root_folder,
                                                           std::string_view template_name) {
  Walk walk{root, path_text(template_name), {}, {}};
  std::vector<std::string> names;
  if (auto walked = walk_folder(walk, root_folder.get(), ".", names); !walked) {
    return std::unexpected(std::move(walked.error()));
  }
  std::vector<FoundFile> files = std::move(walk.files);
  if (!walk.links.empty()) std::erase_if(files, [&](const FoundFile& file) { return reaches_a_link(file.path, walk.links); });
  std::ranges::stable_sort(files, {}, &FoundFile::path);

  // Two files on one path would give one of them a name it does not have in the signed list.
  std::set<std::string> seen;
  for (const FoundFile& file : files) {
    if (!seen.insert(canonical_path(file.path)).second) {
      return packer_failure("package path names more than one file: {}", file.path);
    }
  }
  return files;
}

std::expected<FileDescriptor, std::string> open_found_file(const FileDescriptor& root_folder, const FoundFile& file) {
  FileDescriptor folder(-1);
  int parent = root_folder.get();
  for (std::size_t i = 0; i < file.entry_names.size(); ++i) {
    const bool last = i + 1 == file.entry_names.size();
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
    FileDescriptor next(::openat(parent, file.entry_names[i].c_str(), flags));
    if (!next.is_open()) return std::unexpected(support::io::system_error_text(errno));
    if (last) return next;
    folder = std::move(next);
    parent = folder.get();
  }
  return std::unexpected(support::io::system_error_text(ENOENT));
}

PackerResult<void> check_package_path(std::string_view path) {
  if (path.starts_with('/')) return packer_failure("package path must be relative: {}", path);
  bool first = true;
  for (auto part : path | std::views::split('/')) {
    const std::string_view segment(part.begin(), part.end());
    if (segment.empty()) continue;
    if (segment == ".." || (segment == "." && first)) return packer_failure("unsafe package path: {}", path);
    first = false;
  }
  return {};
}

}  // namespace bundra
