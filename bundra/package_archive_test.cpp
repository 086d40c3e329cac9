/*
 * Tests the ustar writer byte by byte, the JSON comparison that pack relies on, and pack itself
 * against a small plugin folder. The Pack fixture writes a template and three files whose sizes
 * fall on and around the 512-byte block edge. It also builds an unsigned document whose payload is
 * the folder's current rendering, so each test starts from a folder that the document describes
 * and changes it to reach a refusal. Archives are read back with
 * testing::read_archive_with_tarfile and checked by byte counts, and each refusal is checked to
 * leave no output file.
 */
#include "bundra/package_archive.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bundra/json_match.hpp"
#include "bundra/package_render.hpp"
#include "bundra/test_support.hpp"
#include "bundra/ustar.hpp"
#include "signed-docs/crypto_doc.hpp"

namespace bundra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ScratchFolder;
using testing::write_file;

constexpr std::string_view TEMPLATE = "zpk.template.json";

// The unsigned sum of the header with its checksum field read as spaces.
unsigned header_sum(std::string header) {
  // The ustar checksum is taken over the header with its 8-byte field at offset 148 counted as
  // spaces, so the expected value can be computed from the finished header.
  header.replace(148, 8, 8, ' ');
  unsigned sum = 0;
  for (const char byte : header) sum += static_cast<unsigned char>(byte);
  return sum;
}

TEST(UstarHeader, FillsEveryFieldAndNothingElse) {
  const std::string name = "skills/step.md";
  const std::string header = ustar_header({name, std::string(1000, 'x')});
  ASSERT_EQ(header.size(), 512u);
  // Six octal digits, which the expected header follows with a NUL and a space.
  const std::string checksum = fmt::format("{:06o}", header_sum(header));
  std::string expected(512, '\0');
  auto put = [&expected](std::size_t offset, std::string_view bytes) { expected.replace(offset, bytes.size(), bytes); };
  put(0, name);
  // Mode 0644, uid 0 and gid 0, each as seven octal digits and a NUL in an 8-byte field.
  put(100, std::string_view("0000644\0" "0000000\0" "0000000\0", 24));
  // The size field holds 1000 in octal: 1*512 + 7*64 + 5*8 = 1000, so "00000001750"; the mtime
  // field is all zeros.
  put(124, std::string_view("00000001750\0" "00000000000\0", 24));
  // The "0" right after the checksum's NUL and space is the type flag at offset 156, a regular
  // file.
  put(148, checksum + std::string("\0 ", 2) + "0");
  // The magic "ustar" with its NUL, then the version "00", at offset 257.
  put(257, std::string_view("ustar\0" "00", 8));
  EXPECT_EQ(header, expected);

  // A name of exactly 100 bytes fills its field with no terminating zero.
  const std::string long_name(100, 'n');
  const std::string full = ustar_header({long_name, ""});
  // The byte at offset 100 is already the mode field's first digit.
  EXPECT_EQ(full.substr(0, 101), long_name + '0');
  EXPECT_EQ(full.substr(124, 12), std::string("00000000000\0", 12));
}

TEST(UstarArchive, PadsDataToWholeBlocksAndEndsWithTwoZeroBlocks) {
  // Each pair is a data size and the zeros that bring it to a whole block, e.g. 513 bytes take 511
  // zeros to fill two blocks.
  const std::vector<std::pair<std::size_t, std::size_t>> sizes_and_padding = {
      {0, 0}, {1, 511}, {511, 1}, {512, 0}, {513, 511}, {1024, 0}};
  for (const auto& [size, padding] : sizes_and_padding) {
    const std::string data(size, 'd');
    UstarWriter writer(0);
    ASSERT_TRUE(writer.add({"first", data}));
    ASSERT_TRUE(writer.add({"second", "z"}));
    const std::string archive(writer.finish().value());
    // First header, its padded data, the second header, one block for "z", then the two zero
    // blocks that end the archive.
    ASSERT_EQ(archive.size(), 512 + size + padding + 512 + 512 + 1024) << size;
    EXPECT_EQ(archive.substr(0, 512), ustar_header({"first", data}));
    EXPECT_EQ(archive.substr(512, size), data);
    EXPECT_EQ(archive.substr(512 + size, padding), std::string(padding, '\0')) << size;
    EXPECT_EQ(archive.substr(512 + size + padding, 512), ustar_header({"second", "z"})) << "next header at once, size " << size;
    EXPECT_EQ(archive.substr(archive.size() - 1024), std::string(1024, '\0'));
    // The entry size counts the header as well as the padded data.
    EXPECT_EQ(ustar_entry_size(size), 512 + size + padding);
  }
}

TEST(UstarArchive, ReportsTheFirstEntryThatCannotBeStoredOnlyAtTheEnd) {
  UstarWriter writer(0);
  ASSERT_TRUE(writer.add({"first", "a"}));
  // A name that does not fit is kept back until the end: the entries after it are still read.
  EXPECT_EQ(writer.add({std::string(101, 'n'), "x"}).value(), "x");
  // Once a failure is kept back, later entries, even another name that is too long, are still
  // accepted.
  EXPECT_TRUE(writer.add({std::string(102, 'm'), "y"}));
  const auto finished = writer.finish();
  ASSERT_FALSE(finished);
  // Only the first name that failed is reported.
  EXPECT_EQ(finished.error(), "tar path is too long for example packer: " + std::string(101, 'n'));
}

TEST(UstarArchive, ReadsDataStraightIntoPageAlignedPlacesAndDropsAFailedEntry) {
  // The size given up front only sizes the buffer; the archive below is far smaller.
  UstarWriter writer(1 << 20);
  ASSERT_TRUE(writer.add({"before", "b"}));
  const auto failed = writer.add("failed", [](PageAlignedBytes& buffer) -> std::expected<void, std::string> {
    buffer.append(700, 'f');  // a read that broke off half way
    return std::unexpected(std::string("Input/output error"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Input/output error");
  const auto read = writer.add("read", [](PageAlignedBytes& buffer) -> std::expected<void, std::string> {
    buffer.append(600, 'r');
    return {};
  });
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, std::string(600, 'r'));
  const std::string_view archive = writer.finish().value();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(archive.data()) % MEMORY_PAGE_SIZE, 0u);
  // "before" took one header and one data block, so the failed entry left nothing and "read"
  // starts at offset 1024.
  EXPECT_EQ(std::string(archive.substr(1024, 512)), ustar_header({"read", std::string(600, 'r')}));
  // Two blocks for "before", a header and two data blocks for the 600 bytes of "read", and the two
  // closing zero blocks.
  EXPECT_EQ(archive.size(), 1024 + 512 + 1024 + 1024u);
}

TEST(JsonValuesMatch, TellsNumberClassesApart) {
  // Object key order is ignored, but array order, missing keys versus null, and integer versus
  // floating-point numbers all count.
  const std::vector<std::tuple<json, json, bool>> cases = {
      {json::parse(R"({"a": [1, -2, 3.5, "x", null, true], "b": {}})"),
       json::parse(R"({"b": {}, "a": [1, -2, 3.5, "x", null, true]})"), true},
      {json(1), json(1.0), false},
      {json(1), json(std::uint64_t{1}), true},  // a non-negative integer however it is held
      {json(-1), json(-1.0), false},
      {json(-1), json(1), false},
      {json(0.5), json(0.5), true},
      {json::parse("[1, 2]"), json::parse("[2, 1]"), false},
      {json::parse(R"({"a": 1})"), json::parse(R"({"a": 1, "b": 1})"), false},
      {json::parse(R"({"a": null})"), json::parse("{}"), false},
      {json("1"), json(1), false},
  };
  for (const auto& [a, b, expected] : cases) {
    // Checked both ways so that the comparison is known to give the same answer whichever side is
    // the signed one.
    EXPECT_EQ(json_values_match(a, b), expected) << a.dump() << " vs " << b.dump();
    EXPECT_EQ(json_values_match(b, a), expected) << b.dump() << " vs " << a.dump();
  }
}

// A plugin folder and a document whose payload is its rendering (unsigned: pack never verifies).
class Pack : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(root() / TEMPLATE, R"({
      "kind": "wasm",
      "plugin": {"id": "demo", "name": "Demo", "version": "0.1.0", "plugin_api": "tovik.plugin.v1",
                 "description": "Demo"},
      "actions": [], "model_slots": [],
      "requirements": {"tools": {"required": [], "optional": []}, "plugins": {"required": [], "optional": []}},
      "config": {}, "entrypoint": {"wasm": "plugin.wasm"}
    })");
    // 513 bytes cross a block edge by one byte, 512 fill one block exactly, and the empty file has
    // a header only.
    write_file(root() / "plugin.wasm", std::string(513, 'w'));
    write_file(root() / "skills/a.md", std::string(512, 'a'));
    write_file(root() / "skills/empty.md", "");
  }

  fs::path root() const { return scratch_.path() / "plugin"; }

  std::string document_text(std::string schema = "ai.plugin.v1") const {
    signed_docs::CryptoDoc document;
    document.schema = std::move(schema);
    document.issuer = "did:key:unot-checked";
    document.issued_at = 1;
    // The payload is the rendering of the folder as it is now, so pack's comparison passes until a
    // test changes the folder.
    document.payload = render_package(root(), TEMPLATE).value().manifest;
    return signed_docs::write_crypto_doc_pretty(document).value();
  }

  // No private key is given, so pack skips its search for one.
  PackRequest request(fs::path output, std::optional<std::string> signed_manifest) const {
    return {root(), std::string(TEMPLATE), std::move(output), std::move(signed_manifest)};
  }

  ScratchFolder scratch_;
};

TEST_F(Pack, WritesTheSignedManifestThenTheFilesAsTarfileReadsThem) {
  const std::string document = document_text();
  const fs::path output = scratch_.path() / "out/deeper/demo.zpk";
  const PackerResult<PackOutput> packed = pack(request(output, document));
  ASSERT_TRUE(packed) << packed.error().message;
  EXPECT_EQ(packed->output, output);
  EXPECT_EQ(packed->manifest_entry, "zpk.json");
  const RenderedPackage rendered = render_package(root(), TEMPLATE).value();
  std::vector<plugins::AiPluginFile> expected_files;
  for (const PackageFile& file : rendered.files) expected_files.push_back({file.path, file.blake3, file.size});
  EXPECT_EQ(packed->files, expected_files);

  const std::vector<testing::TarMember> members = testing::read_archive_with_tarfile(output);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"zpk.json", document},
      {"plugin.wasm", std::string(513, 'w')},
      {"skills/a.md", std::string(512, 'a')},
      {"skills/empty.md", ""},
  };
  ASSERT_EQ(members.size(), expected.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(members[i].name, expected[i].first);
    EXPECT_EQ(members[i].data, expected[i].second) << members[i].name;
    EXPECT_EQ(members[i].size, expected[i].second.size());
    // Every entry gets the same fixed mode, owner, time and type, whatever the file on disk has.
    EXPECT_EQ(members[i].mode, 0644u);
    EXPECT_EQ(members[i].uid, 0u);
    EXPECT_EQ(members[i].gid, 0u);
    EXPECT_EQ(members[i].mtime, 0);
    EXPECT_EQ(members[i].type, "0");
  }
  const std::string bytes = testing::read_file(output);
  const std::size_t manifest_blocks = (document.size() + 511) / 512;
  // The manifest's header and blocks; plugin.wasm a header and two blocks; a.md a header and one;
  // empty.md a header alone; then 1024 bytes of zeros.
  EXPECT_EQ(bytes.size(), 512 * (1 + manifest_blocks) + 512 * (1 + 2) + 512 * (1 + 1) + 512 + 1024);

  // Made again from the same folder and bytes: the same archive.
  const fs::path again = scratch_.path() / "again.zpk";
  ASSERT_TRUE(pack(request(again, document)));
  // With fixed owners and times, the same folder and document give identical bytes.
  EXPECT_EQ(testing::read_file(again), bytes);
}

TEST_F(Pack, RefusesWhatDoesNotDescribeTheFolder) {
  const std::string document = document_text();
  const fs::path output = scratch_.path() / "dist/demo.zpk";
  struct Case {
    std::string name;
    std::optional<std::string> signed_manifest;
    std::function<void()> change_folder;
    std::string expected;
  };
  // Each case resets the folder, changes it, and expects pack's exact message.
  const std::vector<Case> cases = {
      {"no document", std::nullopt, [] {}, "developer-signed zpk.json is required"},
      {"not a document", R"({"schema": "ai.plugin.v1"})", [] {},
       "signed zpk.json is not valid CryptoDoc JSON: missing field `issuer` at line 1 column 26"},
      {"another type", document_text("crate.v1"), [] {}, "signed zpk.json must use schema ai.plugin.v1, got crate.v1"},
      {"file edited", document, [this] { write_file(root() / "skills/a.md", "edited"); },
       "signed zpk.json payload does not match the rendered plugin manifest: skills/a.md changed while the folder was "
       "packed"},
      {"file added", document, [this] { write_file(root() / "extra.txt", ""); },
       "signed zpk.json payload does not match the rendered plugin manifest: extra.txt appeared while the folder was "
       "packed"},
      {"file removed", document, [this] { fs::remove(root() / "skills/empty.md"); },
       "signed zpk.json payload does not match the rendered plugin manifest: skills/empty.md disappeared while the "
       "folder was packed"},
      {"files added, edited and removed: the first in path order is named", document,
       [this] {
         write_file(root() / "z.txt", "");
         write_file(root() / "skills/empty.md", "no longer empty");
         // In path order skills/a.md comes before skills/empty.md and z.txt, so its removal is the
         // one named.
         fs::remove(root() / "skills/a.md");
       },
       "signed zpk.json payload does not match the rendered plugin manifest: skills/a.md disappeared while the folder "
       "was packed"},
      {"a name with a terminal's escape sequence added", document, [this] { write_file(root() / "x\x1B[2J", ""); },
       R"(signed zpk.json payload does not match the rendered plugin manifest: x\u{1b}[2J appeared while the folder )"
       "was packed"},
      {"template broken", document, [this] { write_file(root() / TEMPLATE, "[1"); },
       "manifest template is not JSON: EOF while parsing a list at line 1 column 2"},
  };
  for (const Case& test : cases) {
    fs::remove_all(root());
    // SetUp writes the folder afresh, so one case's change never reaches the next.
    SetUp();
    test.change_folder();
    const PackerResult<PackOutput> packed = pack(request(output, test.signed_manifest));
    EXPECT_EQ(packed ? "ok" : packed.error().message, test.expected) << test.name;
    // Every refusal comes before pack creates the parent folder, so not even the dist folder
    // appears.
    EXPECT_FALSE(fs::exists(output)) << test.name;
  }
}

TEST_F(Pack, ReportsFolderNameAndWriteFailures) {
  // With "skills/" in front the path is 101 bytes, one more than the ustar name field holds.
  const std::string name(101 - std::string("skills/").size(), 'n');
  write_file(root() / "skills" / name, "x");
  const fs::path output = scratch_.path() / "made/demo.zpk";
  PackerResult<PackOutput> packed = pack(request(output, document_text()));
  ASSERT_FALSE(packed);
  EXPECT_EQ(packed.error().message,
            "failed to build inner ZPK archive: tar path is too long for example packer: skills/" + name);
  EXPECT_FALSE(fs::exists(output));
  // Removed so that the later packs in this test are not refused for the same name.
  fs::remove(root() / "skills" / name);

  // A regular file where the output's parent folder should be makes the folder's creation fail.
  write_file(scratch_.path() / "blocker", "a file where a folder should be");
  packed = pack(request(scratch_.path() / "blocker/demo.zpk", document_text()));
  ASSERT_FALSE(packed);
  EXPECT_EQ(packed.error().message, fmt::format("failed to create {}/blocker: File exists", scratch_.path().string()));

  // The output path is a folder, so pack passes its checks and fails only when the file is
  // written.
  fs::create_directories(scratch_.path() / "folder.zpk");
  packed = pack(request(scratch_.path() / "folder.zpk", document_text()));
  ASSERT_FALSE(packed);
  EXPECT_EQ(packed.error().message, fmt::format("failed to write {}/folder.zpk: Is a directory", scratch_.path().string()));
}

}  // namespace
}  // namespace bundra
