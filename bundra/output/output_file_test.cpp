#include "bundra/output/output_file.hpp"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bundra/file_descriptor.hpp"
#include "bundra/file_io.hpp"
#include "bundra/output/held_descriptor.hpp"
#include "bundra/output/open_file_info.hpp"
#include "bundra/page_aligned_bytes.hpp"
#include "bundra/test_support.hpp"
#include "bundra/output/write_room.hpp"
#include "tools/fail-syscalls/syscall_failures.hpp"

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

// Runs `write` in a child that makes the given system calls fail, as a file system or a kernel
// without them would, and sets the given file size limit; what it says.
std::string said_without(const std::vector<tools::SyscallFailure>& failures, std::optional<rlim_t> size_limit,
                         const std::function<std::expected<void, std::string>()>& write) {
  return said_in_a_child([&] {
    // As bundra runs: a write beyond the limit fails instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    if (size_limit) {
      const struct rlimit limit {*size_limit, *size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no size limit");
    }
    if (!failures.empty()) {
      if (auto failing = tools::fail_syscalls(failures); !failing) return failing.error();
    }
    return outcome(write());
  });
}

TEST(FreeSpace, CountsTheGrowthInWholeBlocks) {
  struct Case {
    std::string name;
    std::uint64_t new_size, allocated, free_blocks;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"three blocks into three", 3 * 4096, 0, 3, true},
      {"a byte past the third block", 3 * 4096 + 1, 0, 3, false},
      {"what is held counts", 5 * 4096, 2 * 4096, 3, true},
      {"held, but still a block short", 6 * 4096, 2 * 4096, 3, false},
      {"part of a block held is none", 4096, 512, 0, false},
      {"smaller than what is held, on a full disk", 4096, 4 * 4096, 0, true},
      {"empty", 0, 0, 0, true},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(fits_in_free_space(test.new_size, test.allocated, test.free_blocks, 4096), test.fits) << test.name;
  }
}

// A file that is written over rather than replaced fails before its first byte when the new
// content cannot fit, so its old content stays whole: the size limit is checked whatever the old
// length, and where room cannot be reserved, it is checked all the same. Another process's open
// file, reached through its /proc entry, is one such file.
TEST(WriteOutputFile, AFileWrittenOverKeepsItsContentWhenTheNewOneDoesNotFit) {
  struct Case {
    std::string name;
    std::size_t old_size, new_size;
    rlim_t size_limit;
    std::vector<tools::SyscallFailure> failures;
  };
  const std::vector<tools::SyscallFailure> cannot_reserve = {{"fallocate", EOPNOTSUPP}};
  const std::vector<Case> cases = {
      {"a smaller old file", 18, 64 << 10, 4096, {}},
      {"a larger old file", 256 << 10, 128 << 10, 64 << 10, {}},
      {"an old file of the new length", 128 << 10, 128 << 10, 64 << 10, {}},
      {"a smaller old file where room cannot be reserved", 18, 64 << 10, 4096, cannot_reserve},
      {"a larger old file where room cannot be reserved", 256 << 10, 128 << 10, 64 << 10, cannot_reserve},
  };
  for (const Case& test : cases) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.path() / "held.zpk";
    std::string earlier(test.old_size, 'o');
    earlier.replace(0, 18, "an earlier package");
    testing::write_file(file, earlier);
    const FileDescriptor held(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    const std::string output = fmt::format("/proc/{}/fd/{}", ::getpid(), held.get());
    const std::string said = said_without(test.failures, test.size_limit, [&] {
      // Not this process's open file: the child lets go of its copy.
      ::close(held.get());
      return write_output_file(output, std::string(test.new_size, 'p'));
    });
    EXPECT_EQ(said, "File too large") << test.name;
    EXPECT_TRUE(testing::read_file(file) == earlier) << test.name;
  }
}

// The lines of /proc/locks that show a process waiting for a lock.
bool waits_for_a_lock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("-> FLOCK") != std::string::npos && line.find(fmt::format(" {} ", pid)) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// An in-place write takes the file's exclusive lock, the one flock(1) takes, and waits while
// another holds it, writing nothing meanwhile. A lock that its caller handed over with a
// descriptor is the caller's say: an exclusive one (as `flock FILE bundra ...` hands over) is the
// writer's turn already; a shared one (`flock -s`) is made exclusive for the write, which waits for
// the other readers only, and is shared again afterwards; two shared ones would wait for each
// other, so that is refused.
TEST(WriteOutputFile, AFileWrittenInPlaceTakesItsTurnUnderTheLockItsCallerHandsOver) {
  struct Case {
    std::string name;
    std::optional<int> callers;   // the lock the caller hands over, LOCK_EX or LOCK_SH
    std::optional<int> anothers;  // the lock that another process holds
    bool waits;
    std::string outcome;
    bool caller_shares_twice = false;
  };
  const std::vector<Case> cases = {
      {"another holds it", std::nullopt, LOCK_EX, true, "written"},
      {"the caller holds it", LOCK_EX, std::nullopt, false, "written"},
      {"the caller shares it with another reader", LOCK_SH, LOCK_SH, true, "written"},
      {"the caller alone shares it", LOCK_SH, std::nullopt, false, "written"},
      {"the caller shares it twice", LOCK_SH, std::nullopt, false, "Resource deadlock avoided", true},
  };
  for (const Case& test : cases) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.path() / "demo.zpk";
    testing::write_file(file, "an earlier package");
    auto locked = [&](std::optional<int> lock) {
      FileDescriptor opened(lock ? ::open(file.c_str(), O_RDONLY) : -1);
      if (lock) {
        EXPECT_EQ(::flock(opened.get(), *lock), 0) << test.name;
      }
      return opened;
    };
    const FileDescriptor callers = locked(test.callers);
    const FileDescriptor callers_second = locked(test.caller_shares_twice ? test.callers : std::nullopt);
    FileDescriptor anothers = locked(test.anothers);
    int reply[2];
    ASSERT_EQ(::pipe2(reply, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      if (anothers.is_open()) ::close(anothers.get());
      // No rename: the file is written in place.
      const bool failing = tools::fail_syscalls({{"rename", ENOSYS}}).has_value();
      const std::string said = failing ? outcome(write_output_file(file, "package")) : "no filter";
      (void)!::write(reply[1], said.data(), said.size());
      ::_exit(0);
    }
    ::close(reply[1]);
    bool waited = false;
    for (siginfo_t ended{}; !(waited = waits_for_a_lock(child)); std::this_thread::yield()) {
      const int looked = ::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT);
      if (looked == 0 && ended.si_pid == child) break;
    }
    EXPECT_EQ(waited, test.waits) << test.name;
    if (waited) {
      EXPECT_EQ(testing::read_file(file), "an earlier package") << test.name;
    }
    if (waited && !test.waits) ::kill(child, SIGKILL);
    anothers = FileDescriptor(-1);
    char said[64] = {};
    const ssize_t count = ::read(reply[0], said, sizeof said);
    ::close(reply[0]);
    testing::wait_for(child);
    EXPECT_EQ(std::string(said, static_cast<std::size_t>(std::max<ssize_t>(count, 0))), test.outcome) << test.name;
    EXPECT_EQ(testing::read_file(file), test.outcome == "written" ? "package" : "an earlier package") << test.name;
    // The caller's open file holds the lock it handed over, as it handed it over.
    if (test.callers) {
      const FileDescriptor process(::open("/proc/self", O_PATH | O_DIRECTORY | O_CLOEXEC));
      const std::optional<DescriptorInfo> info = descriptor_info(process.get(), callers.get());
      ASSERT_TRUE(info) << test.name;
      EXPECT_EQ(info->flock, *test.callers == LOCK_EX ? FileLock::Exclusive : FileLock::Shared) << test.name;
    }
  }
}

// An fdinfo entry tells a descriptor's status flags and the flock(2) lock of its open file, not
// the record locks (POSIX, OFD) that may sit beside it.
TEST(DescriptorInfo, ReadsTheFlagsAndTheFlockOfAnFdinfoEntry) {
  struct Case {
    std::string name;
    std::string fdinfo;
    std::optional<DescriptorInfo> expected;
  };
  const std::string head = "pos:\t0\nflags:\t02102001\nmnt_id:\t31\nino:\t1234\n";
  const long flags = 02102001;
  const std::vector<Case> cases = {
      {"no lock", head, DescriptorInfo{flags, std::nullopt}},
      {"shared", head + "lock:\t1: FLOCK  ADVISORY  READ 42 fd:01:1234 0 EOF\n",
       DescriptorInfo{flags, FileLock::Shared}},
      {"exclusive", head + "lock:\t1: FLOCK  ADVISORY  WRITE 42 fd:01:1234 0 EOF\n",
       DescriptorInfo{flags, FileLock::Exclusive}},
      {"record locks only",
       head + "lock:\t1: POSIX  ADVISORY  WRITE 42 fd:01:1234 0 EOF\n"
              "lock:\t2: OFDLCK ADVISORY  READ -1 fd:01:1234 0 9\n",
       DescriptorInfo{flags, std::nullopt}},
      {"no flags line", "pos:\t0\n", std::nullopt},
      {"flags not octal", "flags:\t0109\n", std::nullopt},
  };
  for (const Case& test : cases) {
    const std::optional<DescriptorInfo> info = parse_descriptor_info(test.fdinfo);
    ASSERT_EQ(info.has_value(), test.expected.has_value()) << test.name;
    if (!info) continue;
    EXPECT_EQ(info->flags, test.expected->flags) << test.name;
    EXPECT_EQ(info->flock, test.expected->flock) << test.name;
  }
}

// Runs that write one file in place at the same time leave it holding one of their contents whole.
TEST(WriteOutputFile, RunsWritingOneFileInPlaceTakeTurns) {
  testing::ScratchFolder scratch;
  const fs::path file = scratch.path() / "demo.zpk";
  // Half small, half a few megabytes: a small one cut short a large one or left its tail.
  std::vector<std::string> contents;
  for (char tag = 'a'; tag < 'a' + 8; ++tag) {
    contents.push_back(std::string((tag - 'a') % 2 == 0 ? 4096 : std::size_t{3} << 20, tag));
  }
  for (int round = 0; round < 8; ++round) {
    testing::write_file(file, std::string(std::size_t{5} << 20, 'o'));
    const FileDescriptor held(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    const std::string output = fmt::format("/proc/{}/fd/{}", ::getpid(), held.get());
    std::vector<pid_t> writers;
    for (const std::string& content : contents) {
      writers.push_back(::fork());
      if (writers.back() == 0) {
        ::close(held.get());
        ::_exit(write_output_file(output, content) ? 0 : 1);
      }
    }
    for (const pid_t writer : writers) {
      const testing::Ending ending = testing::wait_for(writer);
      EXPECT_TRUE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 0) << "round " << round;
    }
    const std::string left = testing::read_file(file);
    EXPECT_TRUE(std::find(contents.begin(), contents.end(), left) != contents.end())
        << "round " << round << ": " << left.size() << " bytes, starting with " << left.front() << ", ending with "
        << left.back();
  }
}

// A file that cannot be renamed over (a mount point, a file system without rename) is written in
// place, the same file, and the temporary file of the attempt is gone.
TEST(WriteOutputFile, AFileThatCannotBeRenamedOverIsWrittenInPlace) {
  struct Case {
    int refusal;
    TemporaryFile temporary;
  };
  for (const Case& test : {Case{EBUSY, TemporaryFile::Unnamed}, Case{EXDEV, TemporaryFile::Named},
                           Case{ENOSYS, TemporaryFile::Unnamed}}) {
    const std::string name = fmt::format("{}, {} temporary file", strerror(test.refusal),
                                         test.temporary == TemporaryFile::Named ? "named" : "unnamed");
    testing::ScratchFolder scratch;
    const fs::path output = scratch.path() / "demo.zpk";
    testing::write_file(output, "an earlier, longer package");
    const auto before = file_identity(output);
    const std::string said = said_without({{"rename", test.refusal}}, std::nullopt,
                                          [&] { return write_output_file(output, "package", test.temporary); });
    EXPECT_EQ(said, "written") << name;
    EXPECT_EQ(testing::read_file(output), "package") << name;
    EXPECT_EQ(file_identity(output), before) << name;
    EXPECT_EQ(testing::names_in(scratch.path()), std::set<std::string>{"demo.zpk"}) << name;
  }
}

// Another process's open file, named by its /proc entry: the very open file that this process
// holds too is written through its descriptor here, at the offset they share; one that appends
// is appended to; anything else is written over from its start. Where kcmp cannot tell whether
// it is held here, only whether it appends counts.
TEST(WriteOutputFile, AnotherProcesssOpenFileKeepsWhatItsHolderWroteBefore) {
  struct Case {
    std::string name;
    int flags;
    off_t offset;
    bool held_here;  // the child keeps its inherited copy
    bool kcmp;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"held here, appending", O_WRONLY | O_APPEND, 0, true, true, "EARLIER\nmore\npackage"},
      {"held here, at an offset", O_RDWR, 8, true, true, "EARLIER\npackage"},
      {"not held here, appending", O_WRONLY | O_APPEND, 0, false, true, "EARLIER\nmore\npackage"},
      {"not held here, at an offset", O_RDWR, 8, false, true, "package"},
      {"held here, appending, without kcmp", O_WRONLY | O_APPEND, 0, true, false, "EARLIER\nmore\npackage"},
      {"held here, at an offset, without kcmp", O_RDWR, 8, true, false, "package"},
  };
  for (const Case& test : cases) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.path() / "log";
    testing::write_file(file, "EARLIER\nmore\n");
    const FileDescriptor opened(::open(file.c_str(), test.flags | O_CLOEXEC));
    ASSERT_EQ(::lseek(opened.get(), test.offset, SEEK_SET), test.offset);
    const std::string output = fmt::format("/proc/{}/fd/{}", ::getpid(), opened.get());
    std::vector<tools::SyscallFailure> failures;
    if (!test.kcmp) failures.push_back({"kcmp", EPERM});
    const std::string said = said_without(failures, std::nullopt, [&] {
      if (!test.held_here) ::close(opened.get());
      return write_output_file(output, "package");
    });
    EXPECT_EQ(said, "written") << test.name;
    EXPECT_EQ(testing::read_file(file), test.expected) << test.name;
  }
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
