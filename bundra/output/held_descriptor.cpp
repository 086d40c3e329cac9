#include "bundra/output/held_descriptor.hpp"

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bundra/file_descriptor.hpp"
#include "bundra/file_io.hpp"
#include "bundra/output/open_file_info.hpp"

namespace bundra {
namespace {

namespace fs = std::filesystem;

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

// The descriptor that the path's words name in their usual spellings.
std::optional<int> descriptor_in_words(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  std::vector<std::string> words;
  for (const fs::path& part : path.relative_path()) {
    if (part == "." || part.empty()) continue;
    if (part == "..") return std::nullopt;
    words.push_back(part.native());
  }
  if (words.size() == 2 && words[0] == "dev") {
    if (words[1] == "stdin") return 0;
    if (words[1] == "stdout") return 1;
    if (words[1] == "stderr") return 2;
  }
  if (words.size() == 3 && words[0] == "dev" && words[1] == "fd") return entry_number(words[2]);
  if (words.size() == 4 && words[0] == "proc" && words[2] == "fd") {
    const bool this_process = words[1] == "self" || words[1] == "thread-self" ||
                              entry_number(words[1]) == static_cast<int>(::getpid());
    if (this_process) return entry_number(words[3]);
  }
  return std::nullopt;
}

// Every folder that lists this process's descriptors: the process's own and each thread's, both
// below the process (task/TID/fd) and at the top of /proc (TID/fd). /proc gives each its own
// inode, so each is asked; a folder held open keeps its inode while it is compared.
bool is_own_descriptor_folder(int folder) {
  struct stat held {};
  if (!names_open_files(folder) || ::fstat(folder, &held) != 0) return false;
  const FileIdentity identity = FileIdentity::of(held);
  auto is_held = [&identity](const std::string& candidate) { return file_identity(candidate) == identity; };
  if (is_held("/proc/self/fd")) return true;
  std::error_code unlisted;
  fs::directory_iterator task("/proc/self/task", unlisted);
  for (const fs::directory_iterator end; !unlisted && task != end; task.increment(unlisted)) {
    const std::string thread = task->path().filename().native();
    if (is_held(fmt::format("/proc/self/task/{}/fd", thread)) || is_held(fmt::format("/proc/{}/fd", thread))) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<NamedDescriptor> named_descriptor(const fs::path& path) {
  if (const std::optional<int> number = descriptor_in_words(path)) return NamedDescriptor{*number, is_open(*number)};
  const std::optional<int> number = entry_number(path.filename().native());
  if (!number) return std::nullopt;
  const bool open = is_open(*number);
  const fs::path folder_path = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const FileDescriptor folder(::open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.is_open() || !is_own_descriptor_folder(folder.get())) return std::nullopt;
  return NamedDescriptor{*number, open};
}

}  // namespace bundra
