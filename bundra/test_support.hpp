// Helpers shared by the packer's tests: a scratch folder, files written into it, key pairs,
// running a program with its output captured, and reading an archive back with python3's
// tarfile module.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "signed-docs/multibase.hpp"

extern char** environ;

namespace bundra::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::random_device random;
    path_ = fs::temp_directory_path() / fmt::format("bundra-test-{:08x}{:08x}", random(), random());
    fs::create_directories(path_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Writes `bytes` to `path`, creating the folders above it.
inline void write_file(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ProgramRun {
  int exit_status = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs `program` with `args` in `working_folder` (this process's own when empty), standard input
// empty, standard output and error captured through files in `scratch`.
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                              const fs::path& scratch, const fs::path& working_folder = {}) {
  const fs::path out_path = scratch / ".run-stdout";
  const fs::path err_path = scratch / ".run-stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!working_folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  ProgramRun run;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    run.err = fmt::format("cannot start {}", program);
    return run;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  fs::remove(out_path);
  fs::remove(err_path);
  return run;
}

// One archive member as python3's tarfile reads it.
struct TarMember {
  std::string name;
  std::uint64_t size = 0;
  unsigned mode = 0;
  unsigned uid = 0;
  unsigned gid = 0;
  std::int64_t mtime = -1;
  std::string type;  // tarfile's type byte, "0" for a regular file
  std::string data;
};

// Lists `archive` with python3's tarfile module (an implementation independent of ours).
inline std::vector<TarMember> read_archive_with_tarfile(const fs::path& archive) {
  const std::string script =
      "import base64, json, sys, tarfile\n"
      "members = []\n"
      "with tarfile.open(sys.argv[1], 'r:') as tar:\n"
      "    for m in tar.getmembers():\n"
      "        data = tar.extractfile(m).read() if m.isreg() else b''\n"
      "        members.append({'name': m.name, 'size': m.size, 'mode': m.mode, 'uid': m.uid, 'gid': m.gid,\n"
      "                        'mtime': m.mtime, 'type': m.type.decode(),\n"
      "                        'data': 'u' + base64.urlsafe_b64encode(data).decode().rstrip('=')})\n"
      "print(json.dumps(members))\n";
  const fs::path script_path = archive.parent_path() / ".read_archive.py";
  write_file(script_path, script);
  const ProgramRun run = run_program(PYTHON3_PROGRAM, {script_path.string(), archive.string()}, archive.parent_path());
  fs::remove(script_path);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  std::vector<TarMember> members;
  if (run.exit_status != 0) return members;
  for (const nlohmann::json& member : nlohmann::json::parse(run.out)) {
    const auto data = signed_docs::multibase_decode(member.at("data").get<std::string>()).value();
    members.push_back({member.at("name"), member.at("size"), member.at("mode"), member.at("uid"), member.at("gid"),
                       member.at("mtime"), member.at("type"), std::string(data.begin(), data.end())});
  }
  return members;
}

}  // namespace bundra::testing
