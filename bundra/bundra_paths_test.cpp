// Runs the real bundra program where users point it: outputs through links, devices, open files
// and pipes, keys from pipes and devices, runs stopped while they write, and very deep folders.
#include <csignal>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bundra/packer_run_fixture.hpp"

namespace bundra {
namespace {

namespace fs = std::filesystem;

// The program and this test are built alike.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

constexpr std::string_view ALL_STEPS = "[*] rendering package\n[*] signing package\n[*] launching pack\n";
// bash arguments of every case: $1 bundra, $2 the root, $3 the public key, $4 the private key.
constexpr std::string_view SIGN = R"("$1" developer-sign --root "$2")";
// DEL, two C1 controls, a right-to-left override, a line separator and an isolate.
constexpr std::string_view ODD_NAME = "odd\x7F\xC2\x85\xC2\x9B\xE2\x80\xAE\xE2\x80\xA8\xE2\x81\xA6.zpk";
constexpr std::string_view KEYS = R"( --developer-public-key "$3" --developer-private-key "$4")";

class WhereUsersPoint : public testing::PackerRun {
 protected:
  testing::ProgramRun run_in_bash(const std::string& command) const {
    return support::testing::run_program({"bash", "-c", command, "bash", BUNDRA_PROGRAM, root().string(),
                                          public_key_path().string(), private_key_path().string()},
                                         {.working_folder = scratch_.path()});
  }

  // The package's members are the signed manifest, by this developer, and the plugin's files.
  void expect_package(const fs::path& package, const std::string& name) const {
    const std::vector<testing::TarMember> members = testing::read_archive_with_tarfile(package);
    std::vector<std::string> names;
    for (const testing::TarMember& member : members) names.push_back(member.name);
    EXPECT_EQ(names, (std::vector<std::string>{"zpk.json", "plugin.wasm", "skills/guide.md"})) << name;
    if (members.empty()) return;
    const auto document = signed_docs::parse_crypto_doc(members.front().data);
    ASSERT_TRUE(document) << name;
    EXPECT_EQ(document->issuer, developer_did()) << name;
  }
};

TEST_F(WhereUsersPoint, OutputsAndKeySourcesOfEverydayUse) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string command;      // a bash command line
    fs::path package;         // where the package is found, relative to the scratch folder; empty: nowhere
    std::function<void()> check = [] {};
    bool needs_root = false;  // to play another user, or to hide /proc
    bool hides_proc = false;  // which the sanitizers' own run-time needs
    bool needs_fuse = false;  // to mount FUSE file systems: root, /dev/fuse, fusefat, bindfs, mkfs.fat
  };
  const std::string sign_to = fmt::format("{}{} --output ", SIGN, KEYS);
  const bool root_user = ::geteuid() == 0;
  const std::string fuse_path = "PATH=$PATH:/usr/sbin:/sbin; ";
  const bool fuse_here =
      root_user && fs::exists("/dev/fuse") &&
      run_in_bash(fuse_path + "command -v fusefat bindfs mkfs.fat fusermount >/dev/null").exit_status == 0;
  // An empty FAT file system in fat.img, mounted on m by the command; `earlier` is put there first.
  auto fat_image_with = [&](std::function<void()> earlier) {
    return [&, earlier] {
      earlier();
      testing::write_file(scratch_.path() / "fat.img", "");
      fs::resize_file(scratch_.path() / "fat.img", std::uintmax_t{64} << 20);
      ASSERT_EQ(run_in_bash(fuse_path + "mkfs.fat -F 32 fat.img >/dev/null").exit_status, 0);
      fs::create_directories(scratch_.path() / "m");
    };
  };
  // Mounts fat.img on m, puts earlier.zpk there as demo.zpk, runs bundra (as `prefix` says) on it
  // with a hang guard, and copies the result out to fat.zpk before the mount goes.
  auto on_fuse_fat = [&](const std::string& prefix) {
    return fuse_path + "fusefat -o rw+ fat.img m >/dev/null 2>&1 && { cp earlier.zpk m/demo.zpk; timeout 300 " +
           prefix + sign_to + "m/demo.zpk; status=$?; cp m/demo.zpk fat.zpk; fusermount -u m; exit $status; }";
  };
  // A package as bundra writes it for this folder, so that the new one is as large.
  auto earlier_package = [&] {
    ASSERT_EQ(run_bundra(sign_args({"--output", (scratch_.path() / "earlier.zpk").string()})).exit_status, 0);
  };
  auto small_earlier_package = [&] { testing::write_file(scratch_.path() / "earlier.zpk", "an earlier package"); };
  // A package of mode 640 in real/, seen through a bindfs view of it on view/ that handles chmod
  // as `option` says.
  auto through_bindfs = [&](const std::string& option) {
    return fuse_path + "bindfs " + option + " real view && { " + sign_to +
           "view/demo.zpk; status=$?; fusermount -u view; exit $status; }";
  };
  auto package_of_mode_640 = [&] {
    testing::write_file(scratch_.path() / "real/demo.zpk", "an earlier package");
    fs::permissions(scratch_.path() / "real/demo.zpk", static_cast<fs::perms>(0640));
    fs::create_directories(scratch_.path() / "view");
  };
  auto mode_stays_640 = [&] {
    EXPECT_EQ(fs::status(scratch_.path() / "real/demo.zpk").permissions(), static_cast<fs::perms>(0640));
  };
  auto as_large_as_the_earlier = [&] {
    EXPECT_EQ(fs::file_size(scratch_.path() / "fat.zpk"), fs::file_size(scratch_.path() / "earlier.zpk"));
  };
  const std::string cannot_rename = fmt::format("{} rename=ENOSYS -- ", FAIL_SYSCALLS_PROGRAM);
  // Runs the rest of the command line as a user who owns none of the scratch files.
  const std::string as_another_user = root_user ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  // The package that stands in `file` between `before` bytes and what follows it.
  auto package_within = [this](const fs::path& file, std::size_t before, std::size_t after) {
    const std::string written = testing::read_file(scratch_.path() / file);
    testing::write_file(scratch_.path() / "package-alone/package.zpk", written.substr(before, written.size() - before - after));
    expect_package(scratch_.path() / "package-alone/package.zpk", file.string());
  };
  auto summary_follows = [&](const fs::path& file, std::string_view earlier = {}) {
    const std::string written = testing::read_file(scratch_.path() / file);
    EXPECT_TRUE(written.starts_with(earlier)) << file;
    const std::size_t summary = written.rfind("{\n  \"developer_did\"");
    ASSERT_NE(summary, std::string::npos) << file;
    EXPECT_TRUE(written.substr(summary).ends_with("\"\n}\n")) << file;
    package_within(file, earlier.size(), written.size() - summary);
  };
  auto appended_after = [&](const fs::path& file, std::string_view earlier) {
    EXPECT_TRUE(testing::read_file(scratch_.path() / file).starts_with(earlier)) << file;
    package_within(file, earlier.size(), 0);
  };
  const std::vector<Case> cases = {
      {"through a symbolic link",
       [&] {
         testing::write_file(scratch_.path() / "out/target.zpk", "an earlier package");
         fs::create_symlink("target.zpk", scratch_.path() / "out/link.zpk");
       },
       sign_to + "out/link.zpk", "out/target.zpk",
       [&] { EXPECT_EQ(fs::read_symlink(scratch_.path() / "out/link.zpk"), "target.zpk"); }},
      {"through a symbolic link to a file not there yet",
       [&] {
         fs::create_directories(scratch_.path() / "out");
         fs::create_symlink("target.zpk", scratch_.path() / "out/link.zpk");
       },
       sign_to + "out/link.zpk", "out/target.zpk"},
      {"/dev/null", [] {}, sign_to + "/dev/null", ""},
      {"/dev/fd/3 on a regular file", [] {}, sign_to + "/dev/fd/3 3>opened.zpk", "opened.zpk"},
      {"/dev/fd/3 on a pipe", [] {}, sign_to + "/dev/fd/3 3>&1 >/dev/null | cat >piped.zpk", "piped.zpk"},
      // The summary follows the archive into the pipe, after its end blocks.
      {"/dev/stdout on a pipe", [] {}, sign_to + "/dev/stdout | cat >piped.zpk", "piped.zpk"},
      {"keys through process substitution", [] {},
       fmt::format(R"({} --developer-public-key <(cat "$3") --developer-private-key <(cat "$4") --output out.zpk)", SIGN),
       "out.zpk"},
      {"private key from /dev/stdin", [] {},
       fmt::format(R"({} --developer-public-key "$3" --developer-private-key /dev/stdin --output out.zpk <"$4")", SIGN),
       "out.zpk"},
      {"template through a pipe on /dev/stdin",
       [&] {
         testing::write_file(scratch_.path() / "template.json", testing::DEMO_TEMPLATE);
         fs::remove(root() / "zpk.template.json");
         fs::create_symlink("/dev/stdin", root() / "zpk.template.json");
       },
       "cat template.json | " + sign_to + "out.zpk", "out.zpk"},
      {"over a package of mode 640",
       [&] {
         testing::write_file(scratch_.path() / "out.zpk", "an earlier package");
         fs::permissions(scratch_.path() / "out.zpk", static_cast<fs::perms>(0640));
       },
       sign_to + "out.zpk", "out.zpk",
       [&] { EXPECT_EQ(fs::status(scratch_.path() / "out.zpk").permissions(), static_cast<fs::perms>(0640)); }},
      {"over an earlier package it wrote",
       [&] { ASSERT_EQ(run_bundra(sign_args({"--output", (scratch_.path() / "out.zpk").string()})).exit_status, 0); },
       sign_to + "out.zpk", "out.zpk"},
      // The descriptor that the shell opened is written at its own offset, then the summary after it.
      {"/dev/stdout into a file", [] {}, sign_to + "/dev/stdout >written.zpk", "written.zpk",
       [&] { summary_follows("written.zpk"); }},
      {"/dev/fd/3 appending to a log",
       [&] { testing::write_file(scratch_.path() / "log.txt", "earlier entries\n"); },
       sign_to + "/dev/fd/3 3>>log.txt", "", [&] { appended_after("log.txt", "earlier entries\n"); }},
      {"/proc/PID/fd/3 of its own process", [] {},
       fmt::format(R"(exec {}{} --output /proc/$$/fd/3 3>opened.zpk)", SIGN, KEYS), "opened.zpk"},
      {"/dev/fd/3 where /proc is not mounted",
       [&] { testing::write_file(scratch_.path() / "log.txt", "earlier entries\n"); },
       "unshare -m sh -c 'mount -t tmpfs none /proc && exec \"$@\"' sh " + sign_to + "/dev/fd/3 3>>log.txt", "",
       [&] { appended_after("log.txt", "earlier entries\n"); }, true, true},
      // Named FIFOs wait for the other side, as cat and shell redirection do. The other side gives
      // up after a while, so that a run that does not come leaves no process behind.
      {"a FIFO whose reader comes a moment later",
       [&] { ASSERT_EQ(::mkfifo((scratch_.path() / "out.fifo").c_str(), 0600), 0); },
       "(sleep 1; timeout 300 cat out.fifo >piped.zpk) & " + sign_to + "out.fifo; wait", "piped.zpk"},
      {"a private key FIFO whose writer comes a moment later",
       [&] { ASSERT_EQ(::mkfifo((scratch_.path() / "key.fifo").c_str(), 0600), 0); },
       fmt::format(R"((sleep 1; timeout 300 sh -c 'cat "$0" >key.fifo' "$4") & {} --developer-public-key "$3" --developer-private-key key.fifo )"
                   R"(--output out.zpk; wait)",
                   SIGN),
       "out.zpk"},
      {"a template FIFO whose writer comes a moment later",
       [&] {
         testing::write_file(scratch_.path() / "template.json", testing::DEMO_TEMPLATE);
         fs::remove(root() / "zpk.template.json");
         ASSERT_EQ(::mkfifo((root() / "zpk.template.json").c_str(), 0600), 0);
       },
       R"((sleep 1; timeout 300 sh -c 'cat template.json >"$0/zpk.template.json"' "$2") & )" + sign_to + "out.zpk; wait", "out.zpk"},
      // A folder that lets no file be made or renamed in it: the package is written in place.
      {"a writable package in a folder this user cannot write",
       [&] {
         testing::write_file(scratch_.path() / "out/demo.zpk", "an earlier package");
         fs::permissions(scratch_.path() / "out/demo.zpk", static_cast<fs::perms>(0666));
         fs::permissions(scratch_.path() / "out", static_cast<fs::perms>(0555));
       },
       as_another_user + sign_to + "out/demo.zpk", "out/demo.zpk",
       [&] { fs::permissions(scratch_.path() / "out", fs::perms::owner_all); }},
      {"another user's writable package in a sticky folder",
       [&] {
         testing::write_file(scratch_.path() / "shared/demo.zpk", "an earlier package");
         fs::permissions(scratch_.path() / "shared/demo.zpk", static_cast<fs::perms>(0666));
         fs::permissions(scratch_.path() / "shared", static_cast<fs::perms>(01777));
       },
       as_another_user + sign_to + "shared/demo.zpk", "shared/demo.zpk", [] {}, true},
      // Standard output named another way is still the descriptor the shell opened for appending.
      {"/dev/fd/../fd/1 appending to a log",
       [&] { testing::write_file(scratch_.path() / "log.txt", "earlier entries\n"); },
       sign_to + "/dev/fd/../fd/1 >>log.txt", "", [&] { summary_follows("log.txt", "earlier entries\n"); }},
      {"d/1 appending to a log, d a link to /dev/fd",
       [&] {
         testing::write_file(scratch_.path() / "log.txt", "earlier entries\n");
         fs::create_symlink("/dev/fd", scratch_.path() / "d");
       },
       sign_to + "d/1 >>log.txt", "", [&] { summary_follows("log.txt", "earlier entries\n"); }},
      // Another process's descriptor that is the very open file bundra holds as its own is written
      // through it; another that appends is appended to. Either way the earlier content stays.
      // (Not the subshell's last command, which the shell would run in its own process.)
      {"the shell's /proc/PID/fd/3, appending, which bundra holds too",
       [&] { testing::write_file(scratch_.path() / "log.txt", "earlier entries\n"); },
       "( exec 3>>log.txt; " + sign_to + "/proc/$BASHPID/fd/3; exit $? )", "",
       [&] { appended_after("log.txt", "earlier entries\n"); }},
      {"the shell's /proc/PID/task/TID/fd/3 past its first line, which bundra holds too",
       [&] { testing::write_file(scratch_.path() / "log.txt", "earlier entries\nand more\n"); },
       "( exec 3<>log.txt; read -r _ <&3; " + sign_to + "/proc/$BASHPID/task/$BASHPID/fd/3; exit $? )", "",
       [&] { appended_after("log.txt", "earlier entries\n"); }},
      {"another process's appending /proc/PID/fd/1",
       [&] { testing::write_file(scratch_.path() / "log.txt", "earlier entries\n"); },
       "sleep 60 >>log.txt & " + sign_to + "/proc/$!/fd/1; status=$?; kill $!; exit $status", "",
       [&] { appended_after("log.txt", "earlier entries\n"); }},
      // An append writes over nothing: a log that is written all the while it is searched still
      // takes the package, among its lines.
      {"another process's appending /proc/PID/fd/1 of a log written all the while",
       [&] { testing::write_file(scratch_.path() / "log.txt", "earlier entries\n"); },
       "( while :; do printf 'a line of a log\\n%.0s' {1..64} >>log.txt; done ) & writer=$!; "
       "until [ \"$(stat -c %s log.txt)\" -gt 4096 ]; do :; done; sleep 60 >>log.txt & " + sign_to + "/proc/$!/fd/1; status=$?; kill $! $writer; wait $writer; exit $status",
       "", [&] {
         const std::string written = testing::read_file(scratch_.path() / "log.txt");
         const std::size_t start = written.find("zpk.json");
         ASSERT_NE(start, std::string::npos);
         const std::size_t end = std::min(written.find("a line of a log\n", start), written.size());
         package_within("log.txt", start, written.size() - end);
       }},
      // As a container is given a file of its host: a mount point, which rename cannot replace.
      {"a bind-mounted output file",
       [&] {
         testing::write_file(scratch_.path() / "host.zpk", "an earlier package");
         testing::write_file(scratch_.path() / "out/demo.zpk", "");
       },
       "unshare -m sh -c 'mount --bind host.zpk out/demo.zpk && exec \"$@\"' sh " + sign_to + "out/demo.zpk",
       "host.zpk", [] {}, true},
      // A standard output that someone set not to block, full when the summary comes, is waited on.
      // The reader comes a moment after the package is there, which the summary follows at once.
      {"a summary into a full non-blocking pipe whose reader comes a moment later",
       [&] {
         testing::write_file(scratch_.path() / "summary.txt", "");
         testing::write_file(scratch_.path() / "fill_and_run.py",
                             "import os, sys\n"
                             "os.set_blocking(1, False)\n"
                             "try:\n"
                             "    while True:\n"
                             "        os.write(1, bytes(4096))\n"
                             "except BlockingIOError:\n"
                             "    pass\n"
                             "os.execv(sys.argv[1], sys.argv[1:])\n");
       },
       fmt::format("set -o pipefail; {} fill_and_run.py {}out.zpk | "
                   "(timeout 300 sh -c 'until [ -e out.zpk ]; do sleep 0.1; done'; sleep 0.5; exec cat >summary.txt)",
                   PYTHON3_PROGRAM, sign_to),
       "out.zpk",
       [&] {
         const std::string piped = testing::read_file(scratch_.path() / "summary.txt");
         const std::size_t summary = piped.find_first_not_of('\0');
         ASSERT_NE(summary, std::string::npos);
         EXPECT_GT(summary, 0u) << "the pipe was not filled first";
         EXPECT_EQ(piped.substr(summary),
                   fmt::format("{{\n  \"developer_did\": \"{}\",\n  \"output\": \"out.zpk\"\n}}\n", developer_did()));
       }},
      // The summary shows such a name escaped, as the same JSON value.
      {"a name with controls that act on a terminal, summary into a file",
       [&] { testing::write_file(scratch_.path() / "summary.json", ""); },
       sign_to + "'" + std::string(ODD_NAME) + "' >summary.json", ODD_NAME,
       [&] {
         const std::string summary = testing::read_file(scratch_.path() / "summary.json");
         EXPECT_TRUE(summary.starts_with("{\n  \"developer_did\": \"" + developer_did() + "\",\n")) << summary;
         EXPECT_TRUE(summary.ends_with(R"(  "output": "odd\u007f\u0085\u009b\u202e\u2028\u2066.zpk")" "\n}\n"))
             << summary.substr(summary.find("\"output\""));
         EXPECT_EQ(nlohmann::json::parse(summary).at("output"), ODD_NAME);
       }},
      // FAT through FUSE keeps no modes (chmod fails with ENOSYS), and refuses a truncate that
      // does not shrink; nor does it tell its size or free space.
      {"a package as large as the earlier one, on FUSE FAT", fat_image_with(earlier_package), on_fuse_fat(""),
       "fat.zpk", as_large_as_the_earlier, false, false, true},
      {"a larger package, on FUSE FAT", fat_image_with(small_earlier_package), on_fuse_fat(""), "fat.zpk", [] {},
       false, false, true},
      {"a package as large as the earlier one, written in place on FUSE FAT", fat_image_with(earlier_package),
       on_fuse_fat(cannot_rename), "fat.zpk", as_large_as_the_earlier, false, false, true},
      {"a larger package, written in place on FUSE FAT", fat_image_with(small_earlier_package),
       on_fuse_fat(cannot_rename), "fat.zpk", [] {}, false, false, true},
      // A view that will not set a mode: the package written in place keeps the one it had.
      {"a package of mode 640 through a bindfs view that refuses chmod", package_of_mode_640,
       through_bindfs("--chmod-deny"), "real/demo.zpk", mode_stays_640, false, false, true},
      {"a package of mode 640 through a bindfs view that ignores chmod", package_of_mode_640,
       through_bindfs("--chmod-ignore"), "real/demo.zpk", mode_stays_640, false, false, true},
  };
  std::vector<std::string> not_run;
  for (const Case& test : cases) {
    if ((test.needs_root && !root_user) || (test.hides_proc && SANITIZED)) {
      not_run.push_back(test.name + (test.needs_root && !root_user ? " (needs root)" : " (the sanitizers need /proc)"));
      continue;
    }
    if (test.needs_fuse && !fuse_here) {
      not_run.push_back(test.name + " (needs root, /dev/fuse, fusefat, bindfs and mkfs.fat)");
      continue;
    }
    SCOPED_TRACE(test.name);
    SetUp();
    test.prepare();
    const std::set<std::string> before = testing::names_in(scratch_.path());
    const testing::ProgramRun run = run_in_bash(test.command);
    EXPECT_EQ(run.exit_status, 0) << test.name << ": " << run.err;
    EXPECT_EQ(run.err, ALL_STEPS) << test.name;
    // Nothing is left beside the package: no temporary file, no second copy.
    std::set<std::string> expected = before;
    if (!test.package.empty()) expected.insert(test.package.string());
    EXPECT_EQ(testing::names_in(scratch_.path()), expected) << test.name;
    if (!test.package.empty()) expect_package(scratch_.path() / test.package, test.name);
    test.check();
    fs::remove_all(scratch_.path());
    fs::create_directories(scratch_.path());
  }
  if (!not_run.empty()) {
    GTEST_SKIP() << fmt::format("ran {} of {} cases; not run here: {}", cases.size() - not_run.size(), cases.size(),
                                fmt::join(not_run, ", "));
  }
}

// A package written into a file that is there already (in place, or through a descriptor that a
// process holds, appending or at its offset) fails before its first byte where it cannot fit or the
// file cannot be written, and the file stays byte for byte as it was.
TEST_F(WhereUsersPoint, AWriteIntoAFileThatCannotSucceedLeavesItAsItWas) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string command;  // a bash command line
    fs::path kept;        // where the earlier package must be found, relative to the scratch folder
    std::string earlier;  // its bytes
    std::string output;   // as the message shows it
    std::string reason;
    bool needs_root = false;  // to mount
  };
  const bool root_user = ::geteuid() == 0;
  const std::string as_another_user = root_user ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const std::string sign_to = fmt::format("{}{} --output ", SIGN, KEYS);
  const std::string cannot_reserve = fmt::format("{} fallocate=EOPNOTSUPP -- ", FAIL_SYSCALLS_PROGRAM);
  // Larger than the new package, whose ML-DSA signature and key alone take 10 KB.
  std::string earlier(std::size_t{64} << 10, 'o');
  earlier.replace(0, 18, "an earlier package");
  const std::string small_earlier = "an earlier package";
  // A limit that a write from the start fits and one from the end of `earlier` does not.
  const std::string limit_past_earlier = fmt::format("prlimit --fsize={} ", earlier.size() + 4096);
  std::string sparse_earlier(std::size_t{1} << 20, '\0');
  sparse_earlier.replace(0, 18, "an earlier package");
  // The message names the descriptor of a process whose number the table cannot know.
  auto with_pid_named = [](const std::string& command, const std::string& pid, const std::string& name) {
    return fmt::format(R"({} 2>err.txt; status=$?; sed "s#/proc/{}/#/proc/{}/#" err.txt >&2; rm err.txt; exit $status)",
                       command, pid, name);
  };
  auto earlier_in = [&](const std::string& path, const std::string& bytes) {
    return [&, path, bytes] { testing::write_file(scratch_.path() / path, bytes); };
  };
  auto in_a_folder_it_cannot_write = [&](const std::string& package) {
    return [&, package] {
      testing::write_file(scratch_.path() / "out/demo.zpk", package);
      fs::permissions(scratch_.path() / "out/demo.zpk", static_cast<fs::perms>(0666));
      fs::permissions(scratch_.path() / "out", static_cast<fs::perms>(0555));
    };
  };
  const std::vector<Case> cases = {
      {"a size limit over a larger earlier package", in_a_folder_it_cannot_write(earlier),
       as_another_user + "prlimit --fsize=4096 " + sign_to + "out/demo.zpk", "out/demo.zpk", earlier,
       "out/demo.zpk", "File too large"},
      {"a size limit where room cannot be reserved", in_a_folder_it_cannot_write(small_earlier),
       as_another_user + cannot_reserve + "prlimit --fsize=4096 " + sign_to + "out/demo.zpk", "out/demo.zpk",
       small_earlier, "out/demo.zpk", "File too large"},
      // 16 pages, all taken; what is left is copied out before the mount goes.
      {"a full file system where room cannot be reserved",
       [&] {
         testing::write_file(scratch_.path() / "earlier.zpk", small_earlier);
         fs::create_directories(scratch_.path() / "t");
       },
       "unshare -m sh -c 'mount -t tmpfs -o size=64k none t && mkdir t/out && cp earlier.zpk t/out/demo.zpk && "
       "chmod 666 t/out/demo.zpk && chmod 555 t/out && { head -c 65536 /dev/zero >t/fill 2>/dev/null; "
       "\"$@\"; status=$?; cp t/out/demo.zpk left.zpk; exit $status; }' sh " +
           as_another_user + cannot_reserve + sign_to + "t/out/demo.zpk",
       "left.zpk", small_earlier, "t/out/demo.zpk", "No space left on device", true},
      {"a read-only bind-mounted output file",
       [&] {
         testing::write_file(scratch_.path() / "host.zpk", earlier);
         testing::write_file(scratch_.path() / "out/demo.zpk", "");
       },
       "unshare -m sh -c 'mount --bind host.zpk out/demo.zpk && mount -o remount,bind,ro out/demo.zpk && "
       "exec \"$@\"' sh " + sign_to + "out/demo.zpk",
       "host.zpk", earlier, "out/demo.zpk", "Read-only file system", true},
      // A descriptor handed over is written at its offset, or at the end where it appends: the
      // checks measure where the write will end, from there.
      {"/dev/stdout opened <> over a larger earlier package, under a size limit", earlier_in("out/demo.zpk", earlier),
       "prlimit --fsize=4096 " + sign_to + "/dev/stdout 1<>out/demo.zpk", "out/demo.zpk", earlier, "/dev/stdout",
       "File too large"},
      {"/dev/fd/3 opened <> and read up to near its end, under a size limit", earlier_in("out/demo.zpk", earlier),
       fmt::format("exec 3<>out/demo.zpk; read -r -N {} _ <&3; prlimit --fsize={} {}/dev/fd/3", earlier.size() - 4096,
                   earlier.size(), sign_to),
       "out/demo.zpk", earlier, "/dev/fd/3", "File too large"},
      {"/dev/fd/3 opened >>, under a size limit past its end", earlier_in("out/demo.zpk", earlier),
       limit_past_earlier + sign_to + "/dev/fd/3 3>>out/demo.zpk", "out/demo.zpk", earlier, "/dev/fd/3",
       "File too large"},
      {"the parent's /proc/PID/fd/3 opened <>, under a size limit", earlier_in("out/demo.zpk", earlier),
       "( exec 3<>out/demo.zpk; " +
           with_pid_named("prlimit --fsize=4096 " + sign_to + "/proc/$BASHPID/fd/3", "$BASHPID", "PARENT") + " )",
       "out/demo.zpk", earlier, "/proc/PARENT/fd/3", "File too large"},
      {"another process's appending /proc/PID/fd/1, under a size limit past its end", earlier_in("log.txt", earlier),
       "sleep 60 >>log.txt & other=$!; trap 'kill $other' EXIT; " +
           with_pid_named(limit_past_earlier + sign_to + "/proc/$other/fd/1", "$other", "OTHER"),
       "log.txt", earlier, "/proc/OTHER/fd/1", "File too large"},
      // The room for the package is reserved where the earlier package has holes.
      {"/dev/stdout opened <> over a sparse earlier package on a full file system",
       [&] { fs::create_directories(scratch_.path() / "t"); },
       "unshare -m sh -c 'mount -t tmpfs -o size=64k none t && truncate -s 1M t/demo.zpk && "
       "printf \"an earlier package\" | dd of=t/demo.zpk conv=notrunc 2>/dev/null && "
       "{ head -c 65536 /dev/zero >t/fill 2>/dev/null; \"$@\" 1<>t/demo.zpk; status=$?; cp t/demo.zpk left.zpk; "
       "exit $status; }' sh " + sign_to + "/dev/stdout",
       "left.zpk", sparse_earlier, "/dev/stdout", "No space left on device", true},
      {"/dev/fd/3 opened >> on a full file system where room cannot be reserved",
       [&] {
         testing::write_file(scratch_.path() / "earlier.zpk", small_earlier);
         fs::create_directories(scratch_.path() / "t");
       },
       "unshare -m sh -c 'mount -t tmpfs -o size=64k none t && cp earlier.zpk t/log.txt && "
       "{ head -c 65536 /dev/zero >t/fill 2>/dev/null; \"$@\" 3>>t/log.txt; status=$?; cp t/log.txt left.zpk; "
       "exit $status; }' sh " + cannot_reserve + sign_to + "/dev/fd/3",
       "left.zpk", small_earlier, "/dev/fd/3", "No space left on device", true},
  };
  std::vector<std::string> not_run;
  for (const Case& test : cases) {
    if (test.needs_root && !root_user) {
      not_run.push_back(test.name);
      continue;
    }
    SetUp();
    test.prepare();
    const testing::ProgramRun run = run_in_bash(test.command);
    EXPECT_EQ(run.exit_status, 1) << test.name;
    EXPECT_EQ(run.err, fmt::format("{}bundra: failed to write {}: {}\n", ALL_STEPS, test.output, test.reason))
        << test.name;
    const std::string kept = testing::read_file(scratch_.path() / test.kept);
    EXPECT_TRUE(kept == test.earlier) << test.name << ": " << kept.size() << " bytes";
    std::error_code no_folder;
    fs::permissions(scratch_.path() / "out", fs::perms::owner_all, fs::perm_options::add, no_folder);
    fs::remove_all(scratch_.path());
    fs::create_directories(scratch_.path());
  }
  if (!not_run.empty()) GTEST_SKIP() << fmt::format("not run without root, which mounts: {}", fmt::join(not_run, ", "));
}

TEST_F(WhereUsersPoint, TheSameCommandTwicePacksTheFirstPackageIntoTheSecond) {
  const fs::path output = root() / "demo-package.zpk";
  const std::vector<std::string> args = sign_args({"--output", output.string()});
  ASSERT_EQ(run_bundra(args).exit_status, 0);
  const std::string first = testing::read_file(output);
  const testing::ProgramRun second = run_bundra(args);
  ASSERT_EQ(second.exit_status, 0) << second.err;
  std::string packed;
  for (const testing::TarMember& member : testing::read_archive_with_tarfile(output)) {
    if (member.name == "demo-package.zpk") packed = member.data;
  }
  EXPECT_EQ(packed, first);
}

// Stopped at any moment, a run leaves the output's folder as it found it: the earlier package
// whole (or, stopped after the rename, the new one) and no temporary file beside it.
TEST_F(WhereUsersPoint, ARunStoppedWhileItWritesLeavesNothingBehind) {
  testing::write_file(root() / "large.bin", std::string(std::size_t{96} << 20, 'l'));
  const fs::path output = scratch_.path() / "out/demo.zpk";
  std::vector<std::string> argv = {BUNDRA_PROGRAM};
  for (const std::string& arg : sign_args({"--output", output.string()})) argv.push_back(arg);
  for (const int signal : {SIGTERM, SIGKILL}) {
    auto start = [&] {
      testing::write_file(output, "an earlier package");
      return testing::start_program(argv);
    };
    const std::optional<testing::Ending> ending = testing::stop_a_run_while_it_writes(start, output.parent_path(), signal);
    ASSERT_TRUE(ending) << strsignal(signal) << ": every run ended before it could be stopped";
    EXPECT_TRUE(WIFSIGNALED(ending->status) && WTERMSIG(ending->status) == signal) << strsignal(signal);
    EXPECT_EQ(testing::names_in(output.parent_path()), std::set<std::string>{"demo.zpk"}) << strsignal(signal);
    const std::string left = testing::read_file(output);
    EXPECT_TRUE(left == "an earlier package" || stored_manifest(output).starts_with("{")) << strsignal(signal);
  }
}

// Ends the run if it has not ended within five minutes, a guard against a run that hangs; a
// sanitizer build on a loaded machine can take minutes where a quiet one takes seconds.
testing::Ending wait_with_hang_guard(pid_t pid) {
  std::jthread guard([pid](std::stop_token stop) {
    for (int tenths = 0; tenths < 3000 && !stop.stop_requested(); ++tenths) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!stop.stop_requested()) ::kill(pid, SIGKILL);
  });
  testing::Ending ending = testing::wait_for(pid);
  guard.request_stop();
  return ending;
}

// An address-space limit keeps a run that reads without end from filling the machine's memory;
// AddressSanitizer cannot reserve its shadow memory under one.
std::vector<std::string> memory_guarded(std::vector<std::string> argv) {
  if (!SANITIZED) argv.insert(argv.begin(), {"/usr/bin/prlimit", "--as=4294967296", "--"});
  return argv;
}

// Each device or file is read no further than a few times the longest key file, a huge regular
// file not at all: the run takes no more memory than one whose private key file is missing.
TEST_F(WhereUsersPoint, KeysFromEndlessDevicesAndHugeFilesFailInLittleMemory) {
  auto run_with_private_key = [this](const std::string& key) {
    const std::vector<std::string> argv = {
        "/bin/sh", "-c", R"(exec "$@" 2>"$0")", (scratch_.path() / "stderr").string(), BUNDRA_PROGRAM,
        "developer-sign", "--root", root().string(), "--developer-public-key", public_key_path().string(),
        "--developer-private-key", key};
    return wait_with_hang_guard(testing::start_program(memory_guarded(argv)));
  };
  const testing::Ending missing = run_with_private_key((scratch_.path() / "missing.key").string());
  ASSERT_TRUE(WIFEXITED(missing.status) && WEXITSTATUS(missing.status) == 1);
  const std::string sparse = (scratch_.path() / "sparse.key").string();
  testing::write_file(sparse, "");
  ASSERT_EQ(::truncate(sparse.c_str(), off_t{1} << 30), 0);
  struct Case {
    std::string key;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"/dev/zero", "not a regular file, and longer than 32768 bytes"},
      {"/dev/urandom", "not a regular file, and longer than 32768 bytes"},
      {sparse, "larger than 32768 bytes"},
  };
  for (const Case& test : cases) {
    const testing::Ending ending = run_with_private_key(test.key);
    EXPECT_TRUE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 1) << test.key;
    EXPECT_EQ(testing::read_file(scratch_.path() / "stderr"),
              fmt::format("[*] rendering package\nbundra: failed to read developer private key {}: {}\n", test.key,
                          test.reason));
    EXPECT_LT(ending.peak_memory_kib, missing.peak_memory_kib + 16 * 1024) << test.key;
  }
}

// 20,000 folders, one inside the other, with a file at the bottom: made and removed through open
// folders, since their path is longer than any path the system takes at once.
TEST_F(WhereUsersPoint, TwentyThousandNestedFoldersEndInAClearMessageAndLittleMemory) {
  constexpr int DEPTH = 20000;
  struct RemovedAtTheEnd {
    fs::path path;
    ~RemovedAtTheEnd() { support::testing::run_program({"rm", "-rf", path.string()}); }
  } nested{root()};
  int folder = ::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < DEPTH && folder >= 0; ++level) {
    ::mkdirat(folder, "d", 0755);
    const int inner = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(folder);
    folder = inner;
  }
  ASSERT_GE(folder, 0);
  ::close(::openat(folder, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ::close(folder);

  std::vector<std::string> argv = {"/bin/sh", "-c", R"(exec "$@" 2>"$0")", (scratch_.path() / "stderr").string(),
                                   BUNDRA_PROGRAM};
  for (const std::string& arg : sign_args({"--output", (scratch_.path() / "out.zpk").string()})) argv.push_back(arg);
  const testing::Ending ending = wait_with_hang_guard(testing::start_program(memory_guarded(argv)));
  const std::string err = testing::read_file(scratch_.path() / "stderr");
  EXPECT_TRUE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 1) << err.substr(0, 200);
  EXPECT_TRUE(err.starts_with(std::string(ALL_STEPS) +
                              "bundra: failed to build inner ZPK archive: tar path is too long for example packer: d/d/"))
      << err.substr(0, 200);
  EXPECT_TRUE(err.ends_with("d/f\n")) << err.substr(err.size() - std::min<std::size_t>(err.size(), 200));
  EXPECT_LT(ending.peak_memory_kib, 256 * 1024);
}

}  // namespace
}  // namespace bundra
