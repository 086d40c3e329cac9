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

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "signed-docs/multibase.hpp"
#include "support/testing/run_program.hpp"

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

using support::testing::ProgramRun;

// Runs `program` with `args` in `working_folder` (this process's own when empty), standard input
// empty, standard output and error captured. `scratch` is the caller's folder; the output is
// captured in a private one, so nothing appears among the files a run may pack.
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                              [[maybe_unused]] const fs::path& scratch, const fs::path& working_folder = {}) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return support::testing::run_program(argv, {.working_folder = working_folder});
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
