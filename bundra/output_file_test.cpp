#include "bundra/output_file.hpp"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bundra/file_descriptor.hpp"
#include "bundra/held_descriptor.hpp"
#include "bundra/page_aligned_bytes.hpp"
#include "bundra/test_support.hpp"

namespace bundra {

void PrintTo(const NamedDescriptor& named, std::ostream* out) {
  *out << "descriptor " << named.number << (named.open ? ", open" : ", not open");
}

namespace {

namespace fs = std::filesystem;

// How many of the file's pages the system's cache holds.
std::size_t cached_pages(const fs::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const std::size_t size = fs::file_size(path);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file.get(), 0);
  EXPECT_NE(mapped, MAP_FAILED);
  std::vector<unsigned char> resident((size + MEMORY_PAGE_SIZE - 1) / MEMORY_PAGE_SIZE);
  EXPECT_EQ(::mincore(mapped, size, resident.data()), 0);
  ::munmap(mapped, size);
  std::size_t count = 0;
  for (const unsigned char page : resident) count += page & 1;
  return count;
}

bool file_system_writes_directly(const fs::path& file) {
  struct statx info {};
  return ::statx(AT_FDCWD, file.c_str(), 0, STATX_DIOALIGN, &info) == 0 && (info.stx_mask & STATX_DIOALIGN) != 0 &&
         info.stx_dio_mem_align != 0 && info.stx_dio_mem_align <= MEMORY_PAGE_SIZE;
}

TEST(WriteOutputFile, WritesPageAlignedBlocksPastTheCacheAndAnythingElseThroughIt) {
  testing::ScratchFolder scratch;
  PageAlignedBytes pattern;
  for (std::size_t i = 0; i < (std::size_t{1} << 20); ++i) pattern.push_back(static_cast<char>(i * 7 + i / 4096));
  const std::string_view bytes(pattern);
  ASSERT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % MEMORY_PAGE_SIZE, 0u);

  struct Case {
    std::string name;
    std::string_view bytes;
  };
  const std::vector<Case> cases = {
      {"whole blocks on a page", bytes},
      {"a length within a block", bytes.substr(0, bytes.size() - 100)},
      {"an address within a page", bytes.substr(1)},
      {"empty", bytes.substr(0, 0)},
  };
  for (const Case& test : cases) {
    const fs::path output = scratch.path() / "out.zpk";
    testing::write_file(output, "an earlier package");
    ASSERT_TRUE(write_output_file(output, test.bytes)) << test.name;
    EXPECT_EQ(testing::read_file(output), test.bytes) << test.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1) << test.name;
  }

  const fs::path output = scratch.path() / "direct.zpk";
  ASSERT_TRUE(write_output_file(output, bytes));
  if (!file_system_writes_directly(output)) GTEST_SKIP() << "the scratch folder's file system takes no direct writes";
  // Written directly, the package takes no room in the cache.
  EXPECT_EQ(cached_pages(output), 0u);
  ASSERT_TRUE(write_output_file(output, bytes.substr(0, bytes.size() - 100)));
  EXPECT_GT(cached_pages(output), 0u);
}

TEST(WriteOutputFile, ReplacesARegularFileKeepingItsPermissionsThroughEitherTemporaryFile) {
  const mode_t umask = ::umask(0);
  ::umask(umask);
  struct Case {
    std::string name;
    TemporaryFile temporary;
    std::optional<fs::perms> earlier;  // the mode of an earlier package, if there is one
    fs::perms expected;
  };
  const fs::perms made = static_cast<fs::perms>(0666 & ~umask);
  const fs::perms group_only = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  const std::vector<Case> cases = {
      {"unnamed, new", TemporaryFile::Unnamed, std::nullopt, made},
      {"unnamed, over a 640 package", TemporaryFile::Unnamed, group_only, group_only},
      {"named, new", TemporaryFile::Named, std::nullopt, made},
      {"named, over a 640 package", TemporaryFile::Named, group_only, group_only},
  };
  for (const Case& test : cases) {
    testing::ScratchFolder scratch;
    const fs::path output = scratch.path() / "demo.zpk";
    if (test.earlier) {
      testing::write_file(output, "an earlier, longer package");
      fs::permissions(output, *test.earlier);
    }
    ASSERT_TRUE(write_output_file(output, "package", test.temporary)) << test.name;
    EXPECT_EQ(testing::read_file(output), "package") << test.name;
    EXPECT_EQ(fs::status(output).permissions(), test.expected) << test.name;
    EXPECT_EQ(testing::names_in(scratch.path()), std::set<std::string>{"demo.zpk"}) << test.name;
  }
}

// A file system without unnamed files gets a named temporary file: a stopping signal that comes
// while it is written removes it before the process ends as the signal says.
TEST(WriteOutputFile, ANamedTemporaryFileGoesWithTheSignalThatStopsTheWrite) {
  PageAlignedBytes package(std::size_t{96} << 20, 'p');
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    testing::ScratchFolder scratch;
    const fs::path output = scratch.path() / "demo.zpk";
    auto start = [&] {
      testing::write_file(output, "an earlier package");
      const pid_t child = ::fork();
      if (child == 0) {
        for (const int stopping : {SIGINT, SIGTERM, SIGHUP}) std::signal(stopping, SIG_DFL);
        ::_exit(write_output_file(output, package, TemporaryFile::Named) ? 0 : 1);
      }
      return child;
    };
    const std::optional<testing::Ending> ending = testing::stop_a_run_while_it_writes(start, scratch.path(), signal);
    ASSERT_TRUE(ending) << strsignal(signal) << ": every write ended before it could be stopped";
    EXPECT_TRUE(WIFSIGNALED(ending->status) && WTERMSIG(ending->status) == signal) << strsignal(signal);
    EXPECT_EQ(testing::names_in(scratch.path()), std::set<std::string>{"demo.zpk"}) << strsignal(signal);
    EXPECT_EQ(testing::read_file(output), "an earlier package") << strsignal(signal);
  }
}

// A held descriptor is known by the folder its path leads to, however the path is spelled, and
// by its usual spellings alone where /proc is not mounted.
TEST(NamedDescriptor, IsKnownByWhereThePathLeadsAndToldWhetherItIsOpen) {
  testing::ScratchFolder scratch;
  FileDescriptor open_file(::open((scratch.path() / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  const int fd = open_file.get();
  FileDescriptor closed(::dup(fd));
  const int closed_fd = closed.get();
  closed = FileDescriptor(-1);
  const fs::path& folder = scratch.path();
  fs::create_symlink("/dev/fd", folder / "dev-fd");
  fs::create_symlink("/proc/self/fd", folder / "self-fd");
  testing::write_file(folder / "fd" / std::to_string(fd), "a file in a folder that is only named fd");
  // Another thread of this process, alive while the table runs.
  std::promise<pid_t> started;
  std::promise<void> finish;
  std::thread other([&] {
    started.set_value(::gettid());
    finish.get_future().wait();
  });
  const pid_t other_thread = started.get_future().get();
  const int pid = static_cast<int>(::getpid());
  const pid_t thread = ::gettid();
  const pid_t parent = ::getppid();
  const NamedDescriptor held{fd, true};
  struct Case {
    std::string path;
    std::optional<NamedDescriptor> named;
  };
  const std::vector<Case> cases = {
      {"/dev/stdin", NamedDescriptor{0, true}},
      {"/dev/stdout", NamedDescriptor{1, true}},
      {"/dev/stderr", NamedDescriptor{2, true}},
      {fmt::format("/dev/fd/{}", fd), held},
      {fmt::format("//dev/./fd//{}", fd), held},
      {fmt::format("/proc/self/fd/{}", fd), held},
      {fmt::format("/proc/thread-self/fd/{}", fd), held},
      {fmt::format("/proc/{}/fd/{}", pid, fd), held},
      {fmt::format("/dev/../dev/fd/{}", fd), held},
      {fmt::format("/dev/fd/../fd/{}", fd), held},
      {fmt::format("/proc/self/fd/../fd/{}", fd), held},
      {fmt::format("//proc//self//fd//..//fd//{}", fd), held},
      {fmt::format("/proc/self/task/{}/fd/{}", thread, fd), held},
      {fmt::format("/proc/{}/task/{}/fd/{}", pid, thread, fd), held},
      {fmt::format("/proc/self/task/{}/fd/{}", other_thread, fd), held},
      {fmt::format("/proc/{}/fd/{}", other_thread, fd), held},
      {fmt::format("/proc/thread-self/../../fd/{}", fd), held},
      {(folder / "dev-fd" / std::to_string(fd)).string(), held},
      {(folder / "self-fd" / std::to_string(fd)).string(), held},
      {(folder / "." / "dev-fd" / "." / std::to_string(fd)).string(), held},
      {fmt::format("/dev/fd/{}", closed_fd), NamedDescriptor{closed_fd, false}},
      {(folder / "dev-fd" / std::to_string(closed_fd)).string(), NamedDescriptor{closed_fd, false}},
      // The parent's: another process, whose numbers are not this one's.
      {fmt::format("/proc/{}/fd/{}", parent, fd), std::nullopt},
      {fmt::format("/proc/{}/task/{}/fd/{}", parent, parent, fd), std::nullopt},
      {fmt::format("/proc/self/fdinfo/{}", fd), std::nullopt},
      {(folder / "fd" / std::to_string(fd)).string(), std::nullopt},
      {fmt::format("dev/fd/{}", fd), std::nullopt},
      {fmt::format("/dev/fd/+{}", fd), std::nullopt},
      {fmt::format("/dev/fd/{}/x", fd), std::nullopt},
      {"/dev/fd/", std::nullopt},
      {"/dev/null", std::nullopt},
  };
  for (const Case& test : cases) EXPECT_EQ(named_descriptor(test.path), test.named) << test.path;
  finish.set_value();
  other.join();
}

// What `run` says in a child process of its own, where it may change what this process must keep:
// its descriptors, its limits.
std::string said_in_a_child(const std::function<std::string()>& run) {
  int reply[2];
  if (::pipe2(reply, O_CLOEXEC) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string said = run();
    (void)!::write(reply[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(reply[1]);
  std::string said;
  char piece[256];
  for (ssize_t count; (count = ::read(reply[0], piece, sizeof piece)) > 0;) {
    said.append(piece, static_cast<std::size_t>(count));
  }
  ::close(reply[0]);
  testing::wait_for(child);
  return said;
}

std::string outcome(const std::expected<void, std::string>& written) { return written ? "written" : written.error(); }

// A file that is written over rather than replaced is given room for the new content before any
// old byte goes, so a size limit or a full disk fails with the old content whole. Another
// process's open file, reached through its /proc entry, is one such file.
TEST(WriteOutputFile, AFileWrittenOverKeepsItsContentWhenTheNewOneDoesNotFit) {
  testing::ScratchFolder scratch;
  const fs::path file = scratch.path() / "held.zpk";
  testing::write_file(file, "an earlier package");
  const FileDescriptor held(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  const std::string output = fmt::format("/proc/{}/fd/{}", ::getpid(), held.get());
  const std::string said = said_in_a_child([&] {
    // As bundra runs: a write beyond the limit fails instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return outcome(write_output_file(output, std::string(std::size_t{64} << 10, 'p')));
  });
  EXPECT_EQ(said, "File too large");
  EXPECT_EQ(testing::read_file(file), "an earlier package");
}

// However it is spelled, a descriptor this process does not hold is reported so, before any
// folder opened on the way can take its free number and pass for it.
TEST(WriteOutputFile, ADescriptorThatIsNotOpenIsABadFileDescriptor) {
  testing::ScratchFolder scratch;
  fs::create_symlink("/dev/fd", scratch.path() / "dev-fd");
  for (const std::string& output : {std::string("/dev/stdout"), std::string("/proc/self/fd/1"),
                                    std::string("/dev/fd/../fd/1"), (scratch.path() / "dev-fd/1").string()}) {
    const std::string said = said_in_a_child([&] {
      ::close(STDOUT_FILENO);
      return outcome(write_output_file(output, "package"));
    });
    EXPECT_EQ(said, "Bad file descriptor") << output;
  }
}

// Whoever hands a descriptor over has put it where the package belongs: it is written there, at
// its offset and with its flags, and nothing before or after is lost.
TEST(WriteOutputFile, WritesAnInheritedDescriptorAtItsOffsetWithItsFlags) {
  testing::ScratchFolder scratch;
  struct Case {
    std::string name;
    int flags;
    off_t offset;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"appending", O_WRONLY | O_APPEND, 0, "earlier content\npackage"},
      {"at an offset", O_WRONLY, 8, "earlier package\n"},
      {"readable too", O_RDWR, 16, "earlier content\npackage"},
  };
  for (const Case& test : cases) {
    const fs::path file = scratch.path() / "log";
    testing::write_file(file, "earlier content\n");
    FileDescriptor opened(::open(file.c_str(), test.flags | O_CLOEXEC));
    ASSERT_EQ(::lseek(opened.get(), test.offset, SEEK_SET), test.offset);
    fs::create_symlink(fmt::format("/dev/fd/{}", opened.get()), scratch.path() / "link");
    ASSERT_TRUE(write_output_file(scratch.path() / "link", "package")) << test.name;
    EXPECT_EQ(testing::read_file(file), test.expected) << test.name;
    EXPECT_EQ(::lseek(opened.get(), 0, SEEK_CUR), static_cast<off_t>(test.expected.find("package") + 7)) << test.name;
    EXPECT_EQ(::fcntl(opened.get(), F_GETFL) & (O_APPEND | O_DIRECT), test.flags & O_APPEND) << test.name;
    EXPECT_EQ(testing::names_in(scratch.path()), (std::set<std::string>{"link", "log"})) << test.name;
    fs::remove(scratch.path() / "link");
  }
}

}  // namespace
}  // namespace bundra
