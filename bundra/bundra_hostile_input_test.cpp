// Runs the real bundra program on plugin folders and paths that try to smuggle other files into
// a package or to make a run destroy a file, and on an ordinary folder whose package must not
// change from one version of the program to the next.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bundra/blake3_digest.hpp"
#include "bundra/key_copies.hpp"
#include "bundra/packer_run_fixture.hpp"
#include "bundra/ustar.hpp"
#include "support/text/white_space.hpp"

namespace bundra {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view OUTSIDE_SECRET = "outside the plugin folder";
constexpr std::string_view GIT_SECRET = "url = https://user:token@example.test/repo";
constexpr std::string_view RENDERING = "[*] rendering package\n";
constexpr std::string_view SIGNING = "[*] rendering package\n[*] signing package\n";
constexpr std::string_view ALL_STEPS = "[*] rendering package\n[*] signing package\n[*] launching pack\n";

class HostileInput : public testing::PackerRun {
 protected:
  void SetUp() override {
    PackerRun::SetUp();
    testing::write_file(outside() / "secret.txt", OUTSIDE_SECRET);
  }

  fs::path outside() const { return scratch_.path() / "outside"; }
  fs::path output() const { return scratch_.path() / "out/demo.zpk"; }

  // Runs under a time limit, so that a run that blocks fails the case instead of the suite.
  testing::ProgramRun run_limited(const std::vector<std::string>& args, std::vector<std::string> limits = {}) const {
    std::vector<std::string> argv = {"timeout", "300"};
    argv.insert(argv.end(), limits.begin(), limits.end());
    argv.push_back(BUNDRA_PROGRAM);
    argv.insert(argv.end(), args.begin(), args.end());
    return support::testing::run_program(argv);
  }

  // The arguments of a run whose private key comes through a pipe from `key_source`, as
  // `--developer-private-key <(cat key_source)` gives it, with `limits` before the program.
  std::vector<std::string> with_key_through_a_pipe(const fs::path& key_source, const fs::path& output,
                                                   std::vector<std::string>& limits) const {
    limits.insert(limits.end(), {"bash", "-c", R"(key=$1; shift; exec "$@" --developer-private-key <(cat "$key"))",
                                 "bash", key_source.string()});
    return {"developer-sign", "--root", root().string(), "--developer-public-key", public_key_path().string(),
            "--output", output.string()};
  }

  // The files of the folder that the run's temporary files would be left in.
  static std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with(".bundra-")) names.push_back(entry.path().string());
    }
    return names;
  }
};

void make_fifo(const fs::path& path) {
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// Why a FUSE view of a folder (bindfs) cannot be mounted here, if it cannot.
std::optional<std::string> why_no_fuse_view() {
  if (::geteuid() != 0) return "needs root";
  testing::ScratchFolder scratch;
  fs::create_directories(scratch.path() / "view");
  const testing::ProgramRun trial = support::testing::run_program(
      {"unshare", "-m", "sh", "-c", R"(bindfs "$0" "$0/view" && umount "$0/view")", scratch.path().string()});
  if (trial.exit_status != 0) return fmt::format("bindfs cannot mount here: {}", trial.err);
  return std::nullopt;
}

// An archive as bundra writes it, of these members in this order.
std::string package_of(const std::vector<TarEntry>& members) {
  UstarWriter writer(0);
  for (const TarEntry& member : members) EXPECT_TRUE(writer.add(member)) << member.name;
  const auto archive = writer.finish();
  EXPECT_TRUE(archive);
  return archive ? std::string(*archive) : std::string();
}
TEST_F(HostileInput, NamesThatReadAsOtherPathsPackOnlyTheirOwnEntries) {
  const fs::path testdata(BUNDRA_TESTDATA);
  const std::string public_text = testing::read_file(testdata / "developer.pub");
  const signed_docs::Bytes public_key =
      signed_docs::multibase_decode(support::text::trim_white_space(public_text)).value();
  const std::string public_raw(public_key.begin(), public_key.end());
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::map<std::string, std::string> also_packed;  // beside plugin.wasm and skills/guide.md
  };
  const std::vector<Case> cases = {
      {"backslash name through a link to a folder outside",
       [&] {
         fs::create_directory_symlink(outside(), root() / "ext");
         testing::write_file(root() / "ext\\secret.txt", "decoy");
       },
       {}},
      {"backslash name through a link deeper down",
       [&] {
         testing::write_file(root() / "lib/kept.txt", "kept");
         fs::create_directory_symlink(outside(), root() / "lib/ext");
         testing::write_file(root() / "lib/ext\\secret.txt", "decoy");
       },
       {{"lib/kept.txt", "kept"}}},
      {"backslash name onto a link to a file", [&] {
         fs::create_symlink(outside() / "secret.txt", root() / "skills/link");
         testing::write_file(root() / "skills\\link", "decoy");
       },
       {}},
      {"backslash name into the repository folder",
       [&] {
         testing::write_file(root() / ".git/config", GIT_SECRET);
         testing::write_file(root() / ".git\\config", "decoy");
       },
       {}},
      {"backslash names into the other excluded places",
       [&] {
         testing::write_file(root() / "src\\main.rs", "fn main() {}");
         testing::write_file(root() / "lib/dist\\old.zpk", "old");
         testing::write_file(root() / "README.md\\.", "readme");
       },
       {}},
      {"backslash name that reads as an ordinary path",
       [&] { testing::write_file(root() / "notes\\a.txt", "own bytes"); },
       {{"notes/a.txt", "own bytes"}}},
      // The private key begins with what its public key begins with; only the rest is secret.
      {"the developer public key, as text and raw",
       [&] {
         fs::copy_file(testdata / "developer.pub", public_key_path(), fs::copy_options::overwrite_existing);
         fs::copy_file(testdata / "developer.key", private_key_path(), fs::copy_options::overwrite_existing);
         testing::write_file(root() / "keys/developer.pub", public_text);
         testing::write_file(root() / "keys/developer.raw", public_raw);
       },
       {{"keys/developer.pub", public_text}, {"keys/developer.raw", public_raw}}},
      {"name below the root that is not UTF-8",
       [&] { testing::write_file(root() / "lib/bad\xff.bin", "own bytes"); },
       {{"lib/bad\xEF\xBF\xBD.bin", "own bytes"}}},
  };
  for (const Case& test : cases) {
    SetUp();
    test.prepare();
    const testing::ProgramRun run = run_limited(sign_args({"--output", output().string()}));
    ASSERT_EQ(run.exit_status, 0) << test.name << ": " << run.err;
    EXPECT_EQ(run.err, ALL_STEPS) << test.name;
    std::map<std::string, std::string> expected = test.also_packed;
    expected.emplace("plugin.wasm", testing::read_file(root() / "plugin.wasm"));
    expected.emplace("skills/guide.md", testing::read_file(root() / "skills/guide.md"));
    std::map<std::string, std::string> packed;
    for (const testing::TarMember& member : testing::read_archive_with_tarfile(output())) {
      if (member.name == "zpk.json") continue;
      packed.emplace(member.name, member.data);
      EXPECT_EQ(member.data.find(OUTSIDE_SECRET), std::string::npos) << test.name << ": " << member.name;
      EXPECT_EQ(member.data.find(GIT_SECRET), std::string::npos) << test.name << ": " << member.name;
    }
    EXPECT_EQ(packed, expected) << test.name;
    fs::remove_all(scratch_.path());
    fs::create_directories(scratch_.path());
  }
}

TEST_F(HostileInput, RunsThatWouldLoseOrDestroyAFileFailAndChangeNothing) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::function<fs::path()> output;  // the --output given
    std::string expected_err;          // "{root}", "{scratch}" and "{output}" stand for those paths
    std::vector<std::string> limits = {};
    fs::path key_through_a_pipe = {};  // else the private key file is given
    bool needs_root = false;           // to mount over a file
    bool stderr_into_root_log = false;  // standard error into build.log in the root, as `2>build.log` puts it
    bool needs_fuse_view = false;       // mounts one
    bool appended_meanwhile = false;    // the output only keeps its earlier bytes at its start
  };
  const bool root_user = ::geteuid() == 0;
  // Of the key pair that each case's set-up makes afresh.
  auto key_text = [this] { return testing::read_file(private_key_path()); };
  auto raw_key = [this] { return std::string(keys_.signing_key.begin(), keys_.signing_key.end()); };
  const std::string packed_key_message =
      "bundra: the developer private key {scratch}/developer.key would be packed as keys/dev.key: keep it outside the "
      "plugin folder\n";
  auto given = [](fs::path path) { return [path] { return path; }; };
  auto earlier_package = [this] { testing::write_file(output(), "an earlier package"); };
  const std::string holds_key_message =
      std::string(RENDERING) + "bundra: output {output} holds a copy of the developer private key {scratch}/developer.key\n";
  // An earlier package as bundra writes it, holding the key's text in `members` (zpk.json first)
  // and then changed by `change`: what bundra would not write is searched whole.
  auto earlier_package_with = [&](std::function<std::vector<TarEntry>(const std::string& text)> members,
                                  std::function<void(std::string& archive, const std::string& text)> change) {
    return [&, members, change] {
      const std::string text = key_text();
      std::string archive = package_of(members(text));
      change(archive, text);
      testing::write_file(output(), archive);
    };
  };
  auto unchanged = [](std::string&, const std::string&) {};
  // From after the header of zpk.json ("{}") and its padding, and the next header.
  constexpr std::size_t SECOND_DATA = 3 * TAR_BLOCK_SIZE;
  // Runs the program with the plugin's folder seen through a FUSE view of the scratch folder,
  // mounted for this run alone, and says on standard error when `real` was written over.
  auto through_a_view_of_the_folder = [&](const fs::path& real) {
    return std::vector<std::string>{"unshare", "-m", "sh", "-c",
                                    R"sh(real=$1; shift
           cp "$real" "$0/kept" && mkdir "$0/view" && bindfs "$0" "$0/view" || exit 9
           "$@"; status=$?
           umount "$0/view"
           cmp -s "$0/kept" "$real" || echo 'the input was written over' >&2
           exit $status)sh",
                                    scratch_.path().string(), real.string()};
  };
  // The template with the private key's text put in by `place`, spelled with \u escapes when asked,
  // so that the template's own bytes never hold the text.
  auto key_in_template = [&](std::function<void(nlohmann::json&, const std::string&)> place, bool escaped) {
    return [&, place, escaped] {
      earlier_package();
      const std::string text = signed_docs::multibase_encode(keys_.signing_key);
      constexpr std::string_view stand_in = "@private key@";
      nlohmann::json manifest = nlohmann::json::parse(testing::DEMO_TEMPLATE);
      place(manifest, escaped ? std::string(stand_in) : text);
      std::string written = manifest.dump(2);
      if (escaped) {
        std::string spelled;
        for (const char c : text) spelled += fmt::format("\\u{:04x}", c);
        written.replace(written.find(stand_in), stand_in.size(), spelled);
      }
      testing::write_file(root() / "zpk.template.json", written);
    };
  };
  auto plugin_description = [](nlohmann::json& manifest, const std::string& value) {
    manifest["plugin"]["description"] = value;
  };
  const std::string key_in_manifest_message =
      std::string(ALL_STEPS) + "bundra: the developer private key {scratch}/developer.key would be packed in "
                               "zpk.json: keep it out of the manifest template\n";
  const std::vector<Case> cases = {
      {"two names for one package path",
       [&] {
         earlier_package();
         testing::write_file(root() / "sub/x", "one");
         testing::write_file(root() / "sub\\x", "two");
       },
       [&] { return output(); }, std::string(RENDERING) + "bundra: package path names more than one file: sub/x\n"},
      {"a name that is not UTF-8 beside its replacement",
       [&] {
         earlier_package();
         testing::write_file(root() / "lib/bad\xff.bin", "one");
         testing::write_file(root() / "lib/bad\xEF\xBF\xBD.bin", "two");
       },
       [&] { return output(); },
       std::string(RENDERING) + "bundra: package path names more than one file: lib/bad\xEF\xBF\xBD.bin\n"},
      {"write beyond the file size limit", [&] { earlier_package(); testing::write_file(root() / "big.bin", std::string(64 * 1024, 'b')); },
       [&] { return output(); }, std::string(ALL_STEPS) + "bundra: failed to write {output}: File too large\n",
       {"prlimit", "--fsize=32768"}},
      // A limit inside a disk block cuts a direct write where the disk cannot take it.
      {"write beyond a file size limit within a block",
       [&] {
         earlier_package();
         testing::write_file(root() / "big.bin", std::string(64 * 1024, 'b'));
       },
       [&] { return output(); }, std::string(ALL_STEPS) + "bundra: failed to write {output}: File too large\n",
       {"prlimit", "--fsize=33000"}},
      {"output is the private key", [] {}, given(private_key_path()),
       std::string(RENDERING) + "bundra: output {output} is the same file as the developer private key {output}\n"},
      {"output is the public key", [] {}, given(public_key_path()),
       std::string(RENDERING) + "bundra: output {output} is the same file as the developer public key {output}\n"},
      {"output is a hard link to the private key",
       [&] { fs::create_hard_link(private_key_path(), scratch_.path() / "key-link.zpk"); },
       given(scratch_.path() / "key-link.zpk"),
       std::string(RENDERING) +
           "bundra: output {output} is the same file as the developer private key {scratch}/developer.key\n"},
      {"output is the template", [] {}, given(root() / "zpk.template.json"),
       std::string(RENDERING) + "bundra: output {output} is the same file as the manifest template {output}\n"},
      {"output is a symbolic link to the private key",
       [&] { fs::create_symlink(private_key_path(), scratch_.path() / "key-link.zpk"); },
       given(scratch_.path() / "key-link.zpk"),
       std::string(RENDERING) +
           "bundra: output {output} is the same file as the developer private key {scratch}/developer.key\n"},
      {"private key inside the plugin folder",
       [&] {
         earlier_package();
         fs::create_directories(root() / "keys");
         fs::create_hard_link(private_key_path(), root() / "keys/dev.key");
       },
       [&] { return output(); },
       std::string(ALL_STEPS) + "bundra: the developer private key {scratch}/developer.key would be packed as "
                                "keys/dev.key: keep it outside the plugin folder\n"},
      {"name ending in a backslash", [&] { testing::write_file(root() / "a\\", "x"); }, [&] { return output(); },
       std::string(RENDERING) + "bundra: unsafe package path: a/\n"},
      // A copy of the key is as secret as its file, whatever its name or form.
      {"a copy of the private key file inside the plugin folder",
       [&] { testing::write_file(root() / "keys/dev.key", key_text()); }, [&] { return output(); },
       std::string(ALL_STEPS) + packed_key_message},
      {"the private key's text with other line endings and white space",
       [&] { testing::write_file(root() / "keys/dev.key", "\r\n  " + signed_docs::multibase_encode(keys_.signing_key) + "  \r\n"); },
       [&] { return output(); }, std::string(ALL_STEPS) + packed_key_message},
      {"the raw private key inside the plugin folder", [&] { testing::write_file(root() / "keys/dev.key", raw_key()); },
       [&] { return output(); }, std::string(ALL_STEPS) + packed_key_message},
      {"the private key through a pipe from its file inside the plugin folder",
       [&] { testing::write_file(root() / "keys/dev.key", key_text()); }, [&] { return output(); },
       std::string(ALL_STEPS) + "bundra: the developer private key /dev/fd/63 would be packed as keys/dev.key: keep it "
                                "outside the plugin folder\n",
       {}, root() / "keys/dev.key"},
      {"output is the private key file, the key given through a pipe", [] {}, given(private_key_path()),
       std::string(RENDERING) + "bundra: output {output} holds a copy of the developer private key /dev/fd/63\n", {},
       private_key_path()},
      {"output holds a copy of the private key",
       [&] { testing::write_file(scratch_.path() / "backup.key", key_text()); }, given(scratch_.path() / "backup.key"),
       std::string(RENDERING) + "bundra: output {output} holds a copy of the developer private key "
                                "{scratch}/developer.key\n"},
      // Names are shown escaped: they come from whoever made the folder.
      {"a name that holds a terminal's escape sequence",
       [&] { testing::write_file(root() / "..\\\x1b[2J\x07", "x"); }, [&] { return output(); },
       std::string(RENDERING) + "bundra: unsafe package path: ../\\u{1b}[2J\\u{7}\n"},
      {"a name that holds a right-to-left override",
       [&] {
         testing::write_file(root() / "x\u202e/a", "one");
         testing::write_file(root() / "x\u202e\\a", "two");
       },
       [&] { return output(); }, std::string(RENDERING) + "bundra: package path names more than one file: x\\u{202e}/a\n"},
      // Read only up to the size it had when it was opened: /proc gives its files size 0 and content.
      {"a plugin file whose content outgrows its size",
       [&] { testing::write_file(root() / "status.txt", ""); }, [&] { return output(); },
       std::string(RENDERING) + "bundra: failed to read package file status.txt: the file changed size while it was "
                                "read\n",
       {"unshare", "-m", "sh", "-c", R"(mount --bind "/proc/$$/status" "$0" && exec "$@")", (root() / "status.txt").string()},
       {}, true},
      // Written in place, the package is given its room first: a size limit or a full disk fails
      // with the earlier package whole, and the message names that failure, not the folder's.
      {"in place beyond the file size limit, in a folder this user cannot write",
       [&] {
         earlier_package();
         fs::permissions(output(), static_cast<fs::perms>(0666));
         fs::permissions(output().parent_path(), static_cast<fs::perms>(0555));
         testing::write_file(root() / "big.bin", std::string(64 * 1024, 'b'));
       },
       [&] { return output(); }, std::string(ALL_STEPS) + "bundra: failed to write {output}: File too large\n",
       {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "prlimit", "--fsize=32768"}, {}, true},
      // The small file system is the run's own and gone when it ends: the shell says whether the
      // earlier package on it was lost.
      {"in place on a full file system, in a folder this user cannot write",
       [&] {
         fs::create_directories(output().parent_path());
         testing::write_file(root() / "big.bin", std::string(64 * 1024, 'b'));
       },
       [&] { return output(); }, std::string(ALL_STEPS) + "bundra: failed to write {output}: No space left on device\n",
       {"unshare", "-m", "sh", "-c",
        R"sh(mount -t tmpfs -o size=16k tmpfs "$0" && printf 'an earlier package' >"$0/demo.zpk" &&
           chmod 666 "$0/demo.zpk" && chmod 555 "$0" || exit 9
           setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; status=$?
           [ "$(cat "$0/demo.zpk")" = 'an earlier package' ] || echo 'the earlier package is lost' >&2
           exit $status)sh",
        (scratch_.path() / "out").string()},
       {}, true},
      // A descriptor that is not open is reported so, before any folder can take its number.
      {"/dev/fd/3 when descriptor 3 is closed", [] {}, given("/dev/fd/3"),
       std::string(ALL_STEPS) + "bundra: failed to write {output}: Bad file descriptor\n",
       {"sh", "-c", R"(exec "$@" 3>&-)", "sh"}},
      // A copy among other bytes is a copy all the same.
      {"the private key file followed by more bytes",
       [&] { testing::write_file(root() / "keys/dev.key", key_text() + "# rotated in May\n"); }, [&] { return output(); },
       std::string(ALL_STEPS) + packed_key_message},
      {"the raw private key followed by a line feed",
       [&] { testing::write_file(root() / "keys/dev.key", raw_key() + "\n"); }, [&] { return output(); },
       std::string(ALL_STEPS) + packed_key_message},
      {"the private key's text after a byte-order mark",
       [&] { testing::write_file(root() / "keys/dev.key", "\xEF\xBB\xBF" + key_text()); }, [&] { return output(); },
       std::string(ALL_STEPS) + packed_key_message},
      {"the private key's text inside a JSON string",
       [&] {
         testing::write_file(root() / "keys/dev.key",
                             R"({"signing_key": ")" + signed_docs::multibase_encode(keys_.signing_key) + "\"}\n");
       },
       [&] { return output(); }, std::string(ALL_STEPS) + packed_key_message},
      {"the private key's text across a read boundary deep in a large file",
       [&] {
         testing::write_file(root() / "keys/dev.key",
                             std::string((128 << 10) - 100, 'x') + key_text() + std::string(200000, 'y'));
       },
       [&] { return output(); }, std::string(ALL_STEPS) + packed_key_message},
      {"output holds the private key's text among other lines",
       [&] { testing::write_file(scratch_.path() / "notes.txt", "keys, as of May:\n" + key_text() + "(end)\n"); },
       given(scratch_.path() / "notes.txt"),
       std::string(RENDERING) + "bundra: output {output} holds a copy of the developer private key "
                                "{scratch}/developer.key\n"},
      // Every byte that would ship is searched, the signed manifest's above all.
      {"the private key's text in a template value", key_in_template(plugin_description, false),
       [&] { return output(); }, key_in_manifest_message},
      {"the private key's text in a template value spelled with \\u escapes",
       key_in_template(plugin_description, true), [&] { return output(); }, key_in_manifest_message},
      {"the private key's text in an action's description",
       key_in_template([](nlohmann::json& m, const std::string& value) { m["actions"][0]["description"] = value; },
                       true),
       [&] { return output(); }, key_in_manifest_message},
      {"the private key's text as a setting's default value",
       key_in_template(
           [](nlohmann::json& m, const std::string& value) {
             m["config"]["public_settings"] = {{{"key", "k"}, {"title", "K"}, {"description", "d"},
                                                {"value_kind", "string"}, {"required", false},
                                                {"default_value", value}}};
           },
           false),
       [&] { return output(); }, key_in_manifest_message},
      // A long piece is as secret as the whole: the text without its "u", or any run of it.
      {"the private key's text without its u in a template value",
       key_in_template([](nlohmann::json& m, const std::string& value) { m["plugin"]["description"] = value.substr(1); },
                       false),
       [&] { return output(); }, key_in_manifest_message},
      {"a piece of the private key's text in a template value",
       key_in_template(
           [](nlohmann::json& m, const std::string& value) { m["plugin"]["description"] = value.substr(2000, 300); },
           false),
       [&] { return output(); }, key_in_manifest_message},
      // Messages quote template values; the key is hidden in them, read for that alone when the
      // run failed before the keys.
      {"the private key's text as an object key of the template",
       key_in_template([](nlohmann::json& m, const std::string& value) { m["config"][value] = 1; }, true),
       [&] { return output(); },
       std::string(SIGNING) + "bundra: failed to create signed zpk.json: invalid payload key: [redacted]\n"},
      {"the private key's text as the plugin kind",
       key_in_template([](nlohmann::json& m, const std::string& value) { m["kind"] = value; }, false),
       [&] { return output(); },
       std::string(RENDERING) +
           "bundra: plugin manifest is invalid: unknown variant `[redacted]`, expected `wasm` or `pipeline`\n"},
      {"the private key's text cut short at both ends as the plugin kind",
       key_in_template([](nlohmann::json& m, const std::string& value) { m["kind"] = value.substr(2, value.size() - 3); },
                       false),
       [&] { return output(); },
       std::string(RENDERING) +
           "bundra: plugin manifest is invalid: unknown variant `[redacted]`, expected `wasm` or `pipeline`\n"},
      // The key is not known then, and a FIFO would wait for its writer: the message is shown as it is.
      {"a long plugin kind, with the private key a FIFO that no one writes",
       [&] {
         key_in_template([](nlohmann::json& m, const std::string&) { m["kind"] = std::string(5000, 'k'); }, false)();
         make_fifo(private_key_path());
       },
       [&] { return output(); },
       fmt::format("{}bundra: plugin manifest is invalid: unknown variant `{}`, expected `wasm` or `pipeline`\n",
                   RENDERING, std::string(5000, 'k'))},
      // A run of the key's text that ends a file and goes on in the next entry's name, which its
      // header holds right after the data. The file's own search looks at every KEY_STRIDE-th offset
      // from its start: the file is sized so that none of those falls on a whole window of the run,
      // and the name is too short to hold one (zpk.json lists it too).
      {"a run of the private key's text across a file's end and the next entry's name",
       [&] {
         earlier_package();
         const std::string run = signed_docs::multibase_encode(keys_.signing_key).substr(1000, KEY_RUN_FOUND);
         const std::string name = run.substr(run.size() - (KEY_WINDOW - 1));
         const std::size_t in_file = run.size() - name.size();
         auto looked_up_in_run = [&](std::size_t size) {
           const std::size_t first = (size - in_file + KEY_STRIDE - 1) / KEY_STRIDE * KEY_STRIDE;
           return first + KEY_WINDOW <= size;
         };
         std::size_t size = 512;
         while (looked_up_in_run(size)) size += 512;
         testing::write_file(root() / name.substr(0, name.size() - 1),
                             std::string(size - in_file, '.') + run.substr(0, in_file));
         testing::write_file(root() / name, "x");
       },
       [&] { return output(); },
       std::string(ALL_STEPS) + "bundra: the developer private key {scratch}/developer.key would be packed across "
                                "entries of the package: keep it outside the plugin folder\n"},
      {"output holds the raw private key far past what a key file may hold, across a read boundary",
       [&] {
         testing::write_file(scratch_.path() / "archive.bin",
                             std::string((128 << 10) - 100, 'x') + raw_key() + std::string(200000, 'y'));
       },
       given(scratch_.path() / "archive.bin"),
       std::string(RENDERING) + "bundra: output {output} holds a copy of the developer private key "
                                "{scratch}/developer.key\n"},
      {"the same through a descriptor it was handed",
       [&] {
         testing::write_file(scratch_.path() / "archive.bin",
                             std::string((128 << 10) - 100, 'x') + raw_key() + std::string(200000, 'y'));
       },
       given("/dev/fd/3"),
       std::string(RENDERING) + "bundra: output {output} holds a copy of the developer private key "
                                "{scratch}/developer.key\n",
       {"sh", "-c", R"(exec "$@" 3<>"$0")", (scratch_.path() / "archive.bin").string()}},
      // Another mount's view of a file gives it another identity; its bytes tell it.
      {.name = "output is the template through a FUSE view of its folder",
       .prepare = [] {},
       .output = [&] { return scratch_.path() / "view/plugin/zpk.template.json"; },
       .expected_err = std::string(RENDERING) + "bundra: output {output} is the same file as the manifest template "
                                                "{root}/zpk.template.json\n",
       .limits = through_a_view_of_the_folder(root() / "zpk.template.json"),
       .needs_fuse_view = true},
      {.name = "output is the public key through a FUSE view of its folder",
       .prepare = [] {},
       .output = [&] { return scratch_.path() / "view/developer.pub"; },
       .expected_err = std::string(RENDERING) + "bundra: output {output} is the same file as the developer public key "
                                                "{scratch}/developer.pub\n",
       .limits = through_a_view_of_the_folder(public_key_path()),
       .needs_fuse_view = true},
      // The search covers what it read, however the file grows meanwhile.
      {.name = "output holds the private key's text at its end while another process appends to it",
       .prepare = [&] { testing::write_file(scratch_.path() / "notes.txt", std::string(20 << 20, 'n') + key_text()); },
       .output = given(scratch_.path() / "notes.txt"),
       .expected_err = holds_key_message,
       .limits = {"sh", "-c",
                  R"sh(size=$(stat -c %s "$0")
                    ( while :; do echo 'a line of a log' >>"$0"; done ) & writer=$!
                    while [ "$(stat -c %s "$0")" = "$size" ]; do :; done
                    "$@"; status=$?
                    kill $writer
                    exit $status)sh",
                  (scratch_.path() / "notes.txt").string()},
       .appended_meanwhile = true},
      // /proc gives its files size 0 and content: the file has grown whenever it is read.
      {.name = "output that keeps growing while it is searched",
       .prepare = [&] { testing::write_file(scratch_.path() / "notes.txt", ""); },
       .output = given(scratch_.path() / "notes.txt"),
       .expected_err = std::string(RENDERING) + "bundra: cannot tell whether output {output} holds a copy of the "
                                                "developer private key {scratch}/developer.key: the file changed size "
                                                "while it was read\n",
       .limits = {"unshare", "-m", "sh", "-c", R"(mount --bind "/proc/$$/status" "$0" && exec "$@")",
                  (scratch_.path() / "notes.txt").string()},
       .needs_root = true},
      // An earlier package is searched but for its files' data only where it is what bundra writes.
      {"an earlier package with the private key's text in its signed manifest",
       earlier_package_with([](const std::string& text) { return std::vector<TarEntry>{{"zpk.json", text}}; }, unchanged),
       [&] { return output(); }, holds_key_message},
      {"an earlier package with the private key's text running on into a file's padding",
       earlier_package_with(
           [](const std::string& text) {
             return std::vector<TarEntry>{{"zpk.json", "{}"}, {"a.bin", std::string_view(text).substr(0, text.size() - 100)}};
           },
           [](std::string& archive, const std::string& text) {
             archive.replace(SECOND_DATA + text.size() - 100, 100, text.substr(text.size() - 100));
           }),
       [&] { return output(); }, holds_key_message},
      {"an earlier package with the private key's text running on into its end blocks",
       earlier_package_with(
           [](const std::string& text) {
             return std::vector<TarEntry>{{"zpk.json", "{}"}, {"a.bin", std::string_view(text).substr(0, 6144)}};
           },
           [](std::string& archive, const std::string& text) {
             archive.replace(SECOND_DATA + 6144, text.size() - 6144, text.substr(6144));
           }),
       [&] { return output(); }, holds_key_message},
      {"an earlier package with the private key's text after its end blocks",
       earlier_package_with([](const std::string&) { return std::vector<TarEntry>{{"zpk.json", "{}"}}; },
                            [](std::string& archive, const std::string& text) { archive += text; }),
       [&] { return output(); }, holds_key_message},
      {"an earlier package whose file with the private key's text is said to end past the file",
       earlier_package_with(
           [](const std::string& text) { return std::vector<TarEntry>{{"zpk.json", "{}"}, {"a.bin", text}}; },
           [](std::string& archive, const std::string&) {
             archive.replace(2 * TAR_BLOCK_SIZE, TAR_BLOCK_SIZE, ustar_header("a.bin", std::uint64_t{1} << 20));
           }),
       [&] { return output(); }, holds_key_message},
      {"an earlier package with the private key's text under a name bundra does not write",
       earlier_package_with(
           [](const std::string& text) { return std::vector<TarEntry>{{"zpk.json", "{}"}, {"../keys/dev.key", text}}; },
           unchanged),
       [&] { return output(); }, holds_key_message},
      {"another tool's tar archive of zpk.json and the private key",
       [&] {
         testing::write_file(scratch_.path() / "archived/zpk.json", "{}");
         testing::write_file(scratch_.path() / "archived/dev.key", key_text());
         fs::create_directories(output().parent_path());
         ASSERT_EQ(support::testing::run_program({"tar", "cf", output().string(), "-C",
                                                  (scratch_.path() / "archived").string(), "zpk.json", "dev.key"})
                       .exit_status,
                   0);
       },
       [&] { return output(); }, holds_key_message},
      // A file that changed between the rendering that was signed and the one packed is named.
      {"the run's own standard error written into the plugin folder", earlier_package, [&] { return output(); },
       std::string(ALL_STEPS) + "bundra: signed zpk.json payload does not match the rendered plugin manifest: "
                                "build.log changed while the folder was packed\n",
       {}, {}, false, true},
  };
  const std::optional<std::string> no_fuse_view = why_no_fuse_view();
  std::vector<std::string> not_run;
  for (const Case& test : cases) {
    if (test.needs_root && !root_user) {
      not_run.push_back(test.name + " (needs root)");
      continue;
    }
    if (test.needs_fuse_view && no_fuse_view) {
      not_run.push_back(fmt::format("{} ({})", test.name, *no_fuse_view));
      continue;
    }
    SetUp();
    test.prepare();
    const fs::path output = test.output();
    // Only a file the case made is compared: in this process a descriptor's name such as /dev/fd/3
    // leads to whatever the test runner holds there, which it may be writing meanwhile.
    const fs::path from_scratch = output.lexically_relative(scratch_.path());
    const bool made_here = !from_scratch.empty() && *from_scratch.begin() != "..";
    const bool existed = made_here && fs::is_regular_file(output);
    const std::string before = existed ? testing::read_file(output) : "";
    const fs::file_type type_before = fs::symlink_status(output).type();
    std::vector<std::string> limits = test.limits;
    const fs::path log = root() / "build.log";
    if (test.stderr_into_root_log) limits.insert(limits.begin(), {"sh", "-c", R"(exec "$@" 2>"$0")", log.string()});
    const std::vector<std::string> args = test.key_through_a_pipe.empty()
                                              ? sign_args({"--output", output.string()})
                                              : with_key_through_a_pipe(test.key_through_a_pipe, output, limits);
    const testing::ProgramRun run = run_limited(args, limits);
    const std::string err = test.stderr_into_root_log ? testing::read_file(log) : run.err;

    std::string expected = test.expected_err;
    for (auto [placeholder, path] : {std::pair{"{root}", root()}, std::pair{"{scratch}", scratch_.path()},
                                     std::pair{"{output}", output}}) {
      for (std::size_t at; (at = expected.find(placeholder)) != std::string::npos;) {
        expected.replace(at, std::string_view(placeholder).size(), path.string());
      }
    }
    EXPECT_EQ(run.exit_status, 1) << test.name;
    EXPECT_EQ(err, expected) << test.name;
    EXPECT_EQ(run.out, "") << test.name;
    if (existed) {
      const std::string after = testing::read_file(output);
      EXPECT_TRUE(test.appended_meanwhile ? after.starts_with(before) : after == before) << test.name;
    }
    EXPECT_EQ(fs::symlink_status(output).type(), type_before) << test.name;
    if (fs::is_directory(output.parent_path())) {
      EXPECT_EQ(leftovers(output.parent_path()), std::vector<std::string>{}) << test.name;
    }
    fs::remove_all(scratch_.path());
    fs::create_directories(scratch_.path());
  }
  if (!not_run.empty()) {
    GTEST_SKIP() << fmt::format("ran {} of {} cases; not run here: {}", cases.size() - not_run.size(), cases.size(),
                                fmt::join(not_run, ", "));
  }
}

// Hides what differs from run to run, the issue time and the signature, behind fixed bytes of the
// same length, so that a digest can hold everything else of the archive.
std::string without_time_and_signature(std::string archive) {
  auto mask = [&archive](std::string_view key, std::string_view allowed, char filler) {
    const std::size_t start = archive.find(key);
    if (start == std::string::npos) {
      ADD_FAILURE() << key << " is not in the archive";
      return;
    }
    const std::size_t from = start + key.size();
    const std::size_t to = archive.find_first_not_of(allowed, from);
    archive.replace(from, to - from, to - from, filler);
  };
  mask("\"issued_at\": ", "0123456789", '0');
  mask("\"sig\": \"", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 'x');
  return archive;
}

// The fixture folder packed by the program before its walk was hardened; the clutter added here
// (repository, build and link entries) was there too, and left out as now.
TEST_F(HostileInput, AnOrdinaryFolderPacksAsItAlwaysDid) {
  const fs::path fixture = scratch_.path() / "ordinary";
  fs::copy(fs::path(BUNDRA_TESTDATA) / "ordinary-plugin", fixture, fs::copy_options::recursive);
  testing::write_file(fixture / ".git/config", GIT_SECRET);
  testing::write_file(fixture / "dist/old.zpk", "old");
  testing::write_file(fixture / "lib/target/x", "built");
  fs::create_directory_symlink(outside(), fixture / "outside-link");
  make_fifo(fixture / "pipe");
  // The key pair is fixed (noble's ML-DSA-87 key generation from 32 bytes of 7), so the issuer is.
  const fs::path keys(BUNDRA_TESTDATA);
  const testing::ProgramRun run =
      run_limited({"developer-sign", "--root", fixture.string(), "--output", output().string(),
                   "--developer-public-key", (keys / "developer.pub").string(), "--developer-private-key",
                   (keys / "developer.key").string()});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(blake3_digest_text(without_time_and_signature(testing::read_file(output()))),
            "blake3:uneAftzXMwhRo0CaTBGhHWlNhIbG0m-PTHmMxw2gPmj8");
}

}  // namespace
}  // namespace bundra
