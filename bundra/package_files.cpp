#include "bundra/package_files.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <ranges>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "bundra/display_path.hpp"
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

// Whether an entry is left out, judged by the segments of its own name's text: the folder it is
// listed in was not left out, so none of that folder's segments is an excluded name, and its first
// and only segment, if it has them, were judged already.
bool is_excluded(std::size_t folder_segment_count, const std::vector<std::string_view>& name_segments) {
  if (name_segments.empty()) return false;
  if (std::ranges::any_of(name_segments, [](std::string_view name) { return is_listed(EXCLUDED_COMPONENT_NAMES, name); })) {
    return true;
  }
  if (folder_segment_count > 0) return false;
  if (is_listed(EXCLUDED_FIRST_COMPONENTS, name_segments.front())) return true;
  return name_segments.size() == 1 && is_listed(EXCLUDED_TOP_LEVEL_FILES, name_segments.front());
}

// Folders this far down close while their sub-folders are walked and are opened again through
// "..", so that no depth runs out of open files; the ones above stay open.
constexpr std::size_t OPEN_FOLDER_DEPTH = 64;

// A folder being walked: its entries as listed, and how far the walk has come through them.
struct Level {
  FileDescriptor folder;
  FileIdentity identity;  // to know the folder again when it is opened through ".."
  std::vector<std::string> names;
  std::size_t next = 0;
  std::size_t index = 0;          // among the walked folders
  std::size_t text_size = 0;      // the length of its path text
  std::size_t segment_count = 0;  // the segments of its path text
};

struct ListingCloser {
  void operator()(DIR* listing) const { ::closedir(listing); }
};

class Walk {
 public:
  Walk(const fs::path& root, std::string_view template_name) : root_(root), template_path_(path_text(template_name)) {
    found_.folders.push_back({0, "."});
  }

  PackerResult<FoundFiles> run(const FileDescriptor& root_folder) {
    FileDescriptor folder(::fcntl(root_folder.get(), F_DUPFD_CLOEXEC, 0));
    if (auto entered = enter(std::move(folder), 0, 0); !entered) return std::unexpected(std::move(entered.error()));
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.next == level.names.size()) {
        if (auto left = leave(); !left) return std::unexpected(std::move(left.error()));
        continue;
      }
      const std::string& name = level.names[level.next++];
      if (auto judged = judge(level, name); !judged) return std::unexpected(std::move(judged.error()));
    }
    return finish();
  }

 private:
  // The folder's path as the messages show it, from the root given.
  fs::path folder_path(std::size_t index) const {
    std::vector<std::string_view> names;
    for (; index != 0; index = found_.folders[index].parent) names.push_back(found_.folders[index].name);
    fs::path path = root_;
    for (auto name = names.rbegin(); name != names.rend(); ++name) path /= *name;
    return path;
  }

  PackerResult<void> read_failure(std::size_t index, int error) const {
    return packer_failure("failed to read {}: {}", display_path(folder_path(index)), support::io::system_error_text(error));
  }

  // Lists the open folder whole and makes it the one walked.
  PackerResult<void> enter(FileDescriptor folder, std::size_t index, std::size_t segment_count) {
    if (!folder.is_open()) return read_failure(index, errno);
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0) return read_failure(index, errno);
    // The listing takes a descriptor of its own; the folder's stays for opening its entries.
    FileDescriptor listed(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    std::unique_ptr<DIR, ListingCloser> listing(listed.is_open() ? ::fdopendir(listed.get()) : nullptr);
    if (!listing) return read_failure(index, errno);
    listed.release();
    Level level{std::move(folder), FileIdentity::of(info), {}, 0, index, text_.size(), segment_count};
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(listing.get());
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") level.names.emplace_back(name);
    }
    if (const int error = errno; error != 0) {
      return packer_failure("failed to read {} entry: {}", display_path(folder_path(index)),
                            support::io::system_error_text(error));
    }
    if (levels_.size() >= OPEN_FOLDER_DEPTH) levels_.back().folder = FileDescriptor(-1);
    levels_.push_back(std::move(level));
    return {};
  }

  // Done with the folder walked: back to the one above, opened again if it was closed.
  PackerResult<void> leave() {
    Level done = std::move(levels_.back());
    levels_.pop_back();
    if (levels_.empty() || levels_.back().folder.is_open()) return {};
    Level& above = levels_.back();
    above.folder = FileDescriptor(::openat(done.folder.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (!above.folder.is_open() || ::fstat(above.folder.get(), &info) != 0) return read_failure(above.index, errno);
    if (FileIdentity::of(info) != above.identity) {
      return packer_failure("failed to read {}: the folder was moved while it was read",
                            display_path(folder_path(above.index)));
    }
    return {};
  }

  PackerResult<void> judge(const Level& level, const std::string& name) {
    struct stat info {};
    if (::fstatat(level.folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      return packer_failure("failed to inspect {}: {}", display_path(folder_path(level.index) / name),
                            support::io::system_error_text(error));
    }
    // A name directly in the root that is not UTF-8 leaves the rules nothing to judge.
    if (level.index == 0 && !support::text::is_valid_utf8(name)) return {};

    const std::string name_text = path_text(name);
    const std::vector<std::string_view> segments = path_segments(name_text);
    text_.resize(level.text_size);
    if (!text_.empty()) text_ += '/';
    text_ += name_text;
    if (is_excluded(level.segment_count, segments) || text_ == template_path_) return {};
    if (S_ISLNK(info.st_mode)) {
      links_.insert(canonical_path(text_));
    } else if (S_ISREG(info.st_mode)) {
      if (auto checked = check_package_path(text_); !checked) return checked;
      found_.files.push_back({text_, level.index, name});
    } else if (S_ISDIR(info.st_mode)) {
      const std::size_t index = found_.folders.size();
      found_.folders.push_back({level.index, name});
      FileDescriptor folder(::openat(level.folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      return enter(std::move(folder), index, level.segment_count + segments.size());
    }
    return {};
  }

  PackerResult<FoundFiles> finish() {
    std::vector<FoundFile>& files = found_.files;
    if (!links_.empty()) std::erase_if(files, [&](const FoundFile& file) { return reaches_a_link(file.path, links_); });
    std::ranges::stable_sort(files, {}, &FoundFile::path);
    // Two files on one path would give one of them a name it does not have in the signed list.
    std::set<std::string> seen;
    for (const FoundFile& file : files) {
      if (!seen.insert(canonical_path(file.path)).second) {
        return packer_failure("package path names more than one file: {}", display_path(file.path));
      }
    }
    return std::move(found_);
  }

  const fs::path& root_;
  std::string template_path_;  // the template's name read as a package path
  FoundFiles found_;
  std::vector<Level> levels_;   // from the root down to the folder walked
  std::string text_;            // the path text of the entry judged, or of the folder walked
  std::set<std::string> links_;  // canonical package paths of the symbolic links met
};

}  // namespace

PackerResult<FoundFiles> collect_package_files(const fs::path& root, const FileDescriptor& root_folder,
                                               std::string_view template_name) {
  return Walk(root, template_name).run(root_folder);
}

std::expected<FileDescriptor, std::string> open_found_file(const FileDescriptor& root_folder, const FoundFiles& found,
                                                           const FoundFile& file) {
  std::vector<std::string_view> names = {file.name};
  for (std::size_t index = file.folder; index != 0; index = found.folders[index].parent) {
    names.push_back(found.folders[index].name);
  }
  FileDescriptor folder(-1);
  int parent = root_folder.get();
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    const bool last = name + 1 == names.rend();
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
    FileDescriptor next(::openat(parent, std::string(*name).c_str(), flags));
    if (!next.is_open()) return std::unexpected(support::io::system_error_text(errno));
    if (last) return next;
    folder = std::move(next);
    parent = folder.get();
  }
  return std::unexpected(support::io::system_error_text(ENOENT));
}

PackerResult<void> check_package_path(std::string_view path) {
  if (path.starts_with('/')) return packer_failure("package path must be relative: {}", display_path(path));
  if (path.empty()) return {};
  bool first = true;
  for (auto part : path | std::views::split('/')) {
    const std::string_view segment(part.begin(), part.end());
    if (segment.empty() || segment == ".." || (segment == "." && first)) {
      return packer_failure("unsafe package path: {}", display_path(path));
    }
    first = false;
  }
  return {};
}

}  // namespace bundra
