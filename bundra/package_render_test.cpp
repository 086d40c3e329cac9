/*
 * Tests check_package_path against a table of paths, and the rendering functions against scratch
 * folders built fresh for each case. They check which files the walk keeps and in what order, that
 * the template passes through unchanged except for its replaced `files` list, that render_manifest
 * matches render_package except for dropped contents, and the exact message of each failure.
 * wasm_template gives a manifest that validates, pipeline_template turns it into a pipeline
 * plugin, and message_of folds a result into one comparable string.
 */
#include "bundra/package_render.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bundra/blake3_digest.hpp"
#include "bundra/package_files.hpp"
#include "bundra/test_support.hpp"

namespace bundra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ScratchFolder;
using testing::write_file;

// Only the root's copy of this name is left out; docs/zpk.template.json is kept in the walk test.
constexpr std::string_view TEMPLATE = "zpk.template.json";

// A minimal manifest that passes validation: ">=0.1" parses as a requirement, and the wasm
// entrypoint names no pipeline.
json wasm_template() {
  return json::parse(R"({
    "kind": "wasm",
    "plugin": {"id": "demo", "name": "Demo", "version": "0.1.0", "plugin_api": "tovik.plugin.v1",
               "description": "Demo plugin"},
    "actions": [], "model_slots": [],
    "requirements": {"tovik": ">=0.1", "tools": {"required": [], "optional": []},
                     "plugins": {"required": [], "optional": []}},
    "config": {}, "entrypoint": {"wasm": "plugin.wasm"}
  })");
}

// The whole entrypoint is replaced, so the result has no wasm key left.
json pipeline_template(std::string_view pipeline) {
  json manifest = wasm_template();
  manifest["kind"] = "pipeline";
  manifest["entrypoint"] = {{"pipeline", pipeline}};
  return manifest;
}

// Success reads as "ok", so passing and failing cases compare against one list of strings.
std::string message_of(const PackerResult<RenderedPackage>& rendered) {
  return rendered ? "ok" : rendered.error().message;
}

std::vector<std::string> paths_of(const RenderedPackage& rendered) {
  std::vector<std::string> paths;
  for (const PackageFile& file : rendered.files) paths.push_back(file.path);
  return paths;
}

// Only a first segment "." is refused, so "a/./b" passes, and only whole ".." segments are
// refused, so "..a/b.." passes. The empty path is accepted.
TEST(CheckPackagePath, RefusesAbsoluteAndEscapingPaths) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "ok"},
      {"plugin.wasm", "ok"},
      {"a/./b", "ok"},
      {"a/", "unsafe package path: a/"},
      {"a//b", "unsafe package path: a//b"},
      {"..a/b..", "ok"},
      {"/etc/passwd", "package path must be relative: /etc/passwd"},
      {"./a", "unsafe package path: ./a"},
      {"..", "unsafe package path: .."},
      {"a/../b", "unsafe package path: a/../b"},
      {"a/..", "unsafe package path: a/.."},
  };
  for (const auto& [path, expected] : cases) {
    const PackerResult<void> checked = check_package_path(path);
    EXPECT_EQ(checked ? "ok" : checked.error().message, expected) << path;
  }
}

TEST(RenderPackage, WalkKeepsFilesByTheExclusionRulesInByteOrder) {
  ScratchFolder scratch;
  const fs::path root = scratch.path() / "plugin";
  write_file(root / TEMPLATE, wasm_template().dump());
  const std::vector<std::string> kept = {
      ".hidden", "Upper.txt", "a.b", "a/b", "docs/.gitignore", "docs/Makefile", "docs/README.md",
      "docs/zpk.template.json", "empty.txt", "lib/src/inner.txt", "lib/tests/t.txt", "plugin.wasm",
  };
  const std::vector<std::string> left_out = {
      "README.md", "Makefile", ".gitignore", "Cargo.toml", "Cargo.lock/inside", "zpk.json", "src/main.rs",
      "tests/t.txt", "dist/old.zpk", "target/debug/x", ".git/HEAD", "lib/target/y", "lib/dist/z", "lib/.git/c",
      "\xff-top/inside.txt",
  };
  for (const std::string& path : kept) write_file(root / path, path == "empty.txt" ? "" : "content of " + path);
  for (const std::string& path : left_out) write_file(root / path, "left out");
  // Neither link nor the pipe appears in the kept list, so none of them is followed or kept.
  fs::create_symlink("plugin.wasm", root / "link-to-file");
  fs::create_directory_symlink("lib", root / "link-to-dir");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

  const PackerResult<RenderedPackage> rendered = render_package(root, TEMPLATE);
  ASSERT_TRUE(rendered) << rendered.error().message;
  EXPECT_EQ(paths_of(*rendered), kept);
  const json& files = rendered->manifest.at("files");
  ASSERT_EQ(files.size(), kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const PackageFile& file = rendered->files[i];
    // empty.txt is written with no content, so it checks that an empty file is still kept with
    // size 0.
    EXPECT_EQ(file.bytes, testing::read_file(root / kept[i]));
    EXPECT_EQ(file.size, file.bytes.size());
    EXPECT_EQ(files[i], json({{"blake3", file.blake3}, {"path", file.path}, {"size", file.size}}));
    // The size must be stored as an unsigned JSON number, not as a signed or float one.
    EXPECT_TRUE(files[i].at("size").is_number_unsigned());
  }
}

TEST(RenderPackage, KeepsTheTemplateAndReplacesItsFiles) {
  ScratchFolder scratch;
  json manifest = wasm_template();
  // Fields the renderer never reads, including nested numbers of several kinds, must come back
  // unchanged.
  manifest["plugin"]["homepage"] = {{"url", "https://example.test"}, {"tags", {1, 2.5, -3}}};
  // A stale list in the template must be replaced, not merged.
  manifest["files"] = json::array({{{"path", "stale"}, {"blake3", "x"}, {"size", 1}}});
  write_file(scratch.path() / TEMPLATE, manifest.dump());
  write_file(scratch.path() / "plugin.wasm", "wasm");

  const PackerResult<RenderedPackage> rendered = render_package(scratch.path(), TEMPLATE);
  ASSERT_TRUE(rendered) << rendered.error().message;
  // "wasm" is 4 bytes, so the one expected entry has size 4.
  manifest["files"] = json::array({{{"blake3", blake3_digest_text("wasm")}, {"path", "plugin.wasm"}, {"size", 4}}});
  EXPECT_EQ(rendered->manifest, manifest);

  // Only the template in an otherwise empty folder: an empty list.
  fs::remove(scratch.path() / "plugin.wasm");
  const PackerResult<RenderedPackage> empty = render_package(scratch.path(), TEMPLATE);
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(empty->manifest.at("files"), json::array());
}

TEST(RenderManifest, RendersAsThePackageDoesKeepingOnlyThePipelineContent) {
  const std::string pipeline = R"({"checkpoint": "manual_only", "steps": []})";
  json array_entrypoint = pipeline_template("flow/p.json");
  // The array form of the entrypoint, with the pipeline as its fourth element, must be found as
  // the object form is.
  array_entrypoint["entrypoint"] = json::array({nullptr, nullptr, nullptr, "flow/p.json"});
  const std::vector<std::pair<std::string, json>> templates = {
      {"wasm", wasm_template()},
      {"pipeline", pipeline_template("flow/p.json")},
      {"pipeline entrypoint as an array", array_entrypoint},
  };
  for (const auto& [name, manifest] : templates) {
    ScratchFolder scratch;
    write_file(scratch.path() / TEMPLATE, manifest.dump());
    write_file(scratch.path() / "plugin.wasm", std::string(3000, 'w'));
    write_file(scratch.path() / "flow/p.json", pipeline);
    const PackerResult<RenderedPackage> whole = render_package(scratch.path(), TEMPLATE);
    const PackerResult<RenderedPackage> light = render_manifest(scratch.path(), TEMPLATE);
    ASSERT_TRUE(whole) << name << ": " << whole.error().message;
    ASSERT_TRUE(light) << name << ": " << light.error().message;
    EXPECT_EQ(light->manifest, whole->manifest) << name;
    ASSERT_EQ(light->files.size(), whole->files.size()) << name;
    for (std::size_t i = 0; i < light->files.size(); ++i) {
      PackageFile expected = whole->files[i];
      // The light rendering keeps bytes only for the pipeline document, and only when the template
      // is a pipeline plugin; for the wasm template no path matches, so every file loses its
      // bytes.
      if (expected.path != "flow/p.json" || name == "wasm") expected.bytes.clear();
      EXPECT_EQ(light->files[i], expected) << name;
    }
  }
  // A pipeline document that does not read fails the same way in both.
  ScratchFolder scratch;
  write_file(scratch.path() / TEMPLATE, pipeline_template("flow/p.json").dump());
  // This document lacks `checkpoint`, so it does not parse as a pipeline.
  write_file(scratch.path() / "flow/p.json", R"({"steps": []})");
  EXPECT_EQ(message_of(render_manifest(scratch.path(), TEMPLATE)), message_of(render_package(scratch.path(), TEMPLATE)));
  EXPECT_NE(message_of(render_manifest(scratch.path(), TEMPLATE)), "ok");
}

// Each case gets its own scratch folder, so files from one case never reach another.
TEST(RenderPackage, ReportsEachFailure) {
  struct Case {
    std::string name;
    std::string template_text;  // empty: no template at all
    std::vector<std::pair<std::string, std::string>> files;
    std::string expected;  // "{root}" stands for the root folder
  };
  const std::string pipeline_ok = R"({"checkpoint": "manual_only", "steps": []})";
  json bad_requirement = wasm_template();
  bad_requirement["requirements"]["tovik"] = ">=banana";
  json wasm_with_pipeline = wasm_template();
  wasm_with_pipeline["entrypoint"]["pipeline"] = "p.json";
  json pipeline_without_path = pipeline_template("");
  pipeline_without_path["entrypoint"].erase("pipeline");

  // The null template gets past the object check and fails validation, while the array template
  // fails the object check. src/p.json is left out by the walk, so it is not found. "sub\x" reads
  // as sub/x, '\xff' reads as U+FFFD, "a\\b" reads as the refused "a//b", and a trailing backslash
  // leaves an empty last segment.
  const std::vector<Case> cases = {
      {"missing template", "", {}, "failed to read {root}/zpk.template.json: No such file or directory"},
      {"template not JSON", "{\"kind\": ", {}, "manifest template is not JSON: EOF while parsing a value at line 1 column 9"},
      {"trailing text", "{} {}", {}, "manifest template is not JSON: trailing characters at line 1 column 4"},
      {"null template", "null", {}, "plugin manifest is invalid: missing field `kind`"},
      {"array template", "[]", {}, "manifest template must be a JSON object, not array"},
      {"bad requirement", bad_requirement.dump(), {},
       "plugin manifest requirements.tovik is invalid (>=banana): unexpected character 'b' while parsing major version number"},
      {"pipeline without path", pipeline_without_path.dump(), {},
       "pipeline plugin entrypoint must reference a pipeline JSON file"},
      {"pipeline file in src", pipeline_template("src/p.json").dump(), {{"src/p.json", pipeline_ok}},
       "pipeline file src/p.json is not included in plugin files"},
      {"pipeline file invalid", pipeline_template("p.json").dump(), {{"p.json", R"({"checkpoint": "manual_only"})"}},
       "pipeline file p.json is invalid: missing field `steps` at line 1 column 29"},
      {"wasm with pipeline", wasm_with_pipeline.dump(), {{"p.json", pipeline_ok}},
       "wasm plugin must not declare a pipeline entrypoint"},
      {"backslash name beside the path it reads as", wasm_template().dump(), {{"sub/x", "a"}, {"sub\\x", "b"}},
       "package path names more than one file: sub/x"},
      {"invalid UTF-8 beside its replacement", wasm_template().dump(), {{"lib/\xff", "x"}, {"lib/\xEF\xBF\xBD", "y"}},
       "package path names more than one file: lib/\xEF\xBF\xBD"},
      {"doubled separator", wasm_template().dump(), {{"a/b", "x"}, {"a\\\\b", "y"}}, "unsafe package path: a//b"},
      {"name ending in a backslash", wasm_template().dump(), {{"a\\", "x"}}, "unsafe package path: a/"},
  };
  for (const Case& test : cases) {
    ScratchFolder scratch;
    const fs::path root = scratch.path() / "plugin";
    fs::create_directories(root);
    // An empty template_text writes no template, giving the missing-template case.
    if (!test.template_text.empty()) write_file(root / TEMPLATE, test.template_text);
    for (const auto& [path, bytes] : test.files) write_file(root / path, bytes);
    std::string expected = test.expected;
    // Replaces the placeholder with the real root path; 6 is the length of "{root}".
    if (auto at = expected.find("{root}"); at != std::string::npos) expected.replace(at, 6, root.string());
    EXPECT_EQ(message_of(render_package(root, TEMPLATE)), expected) << test.name;
  }
  // A valid pipeline plugin renders.
  ScratchFolder scratch;
  write_file(scratch.path() / TEMPLATE, pipeline_template("flow/p.json").dump());
  write_file(scratch.path() / "flow/p.json", pipeline_ok);
  EXPECT_EQ(message_of(render_package(scratch.path(), TEMPLATE)), "ok");
}

}  // namespace
}  // namespace bundra
