/*
 * Tests for parse_pipeline_document in three parts. One document reaches every record, mixing the
 * object form with the positional array form. A table checks that absent members and short forms
 * fall back to defaults. A table of faulty texts pins each error's exact wording and the line and
 * column where the reader stopped. Every check compares whole records with the defaulted
 * operator==, so a member added to a record is checked here only once the expected values set it.
 */
#include "plugins/pipeline_document.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace plugins {
namespace {

// Folds a parse into one string so the failure table can compare with a single EXPECT_EQ: "ok" on
// success, otherwise the error's display text, position included.
std::string message(std::string_view text) {
  const auto pipeline = parse_pipeline_document(text);
  return pipeline ? "ok" : fmt::format("{}", pipeline.error());
}

TEST(PipelineDocument, ReadsEveryRecord) {
  // The document mixes forms: an optional input field as a three-element array, the second step's
  // format as a single-key map with null, and the third step as a bare three-element array. It
  // also has "extra" and "unknown" keys that are skipped at any depth, and a null schema that
  // reads as absent.
  const auto pipeline = parse_pipeline_document(R"({
  "checkpoint": "after_each_step",
  "input": {
    "required": [{"id": "business", "title": "Business", "description": "What it is"}],
    "optional": [["assets", "Materials", "Links"]],
    "instructions": ["Ask first."]
  },
  "output": {"format": "json_object", "schema": null},
  "steps": [
    {"id": "one", "title": "One", "skill_path": "skills/One.md",
     "output": {"schema": "one.output.v1", "instructions": ["Be brief."]}},
    {"id": "two", "title": "Two", "skill_path": "skills/Two.md", "model_slot": "slot",
     "output": {"format": {"text": null}}, "unknown": [1, {"deep": null}]},
    ["three", "Three", "skills/Three.md"]
  ],
  "extra": {"ignored": true}
}
)");
  // Stops before *pipeline is dereferenced and prints the reader's message when parsing fails.
  ASSERT_TRUE(pipeline) << fmt::format("{}", pipeline.error());
  AiPluginPipeline expected;
  expected.checkpoint = AiPluginPipelineCheckpoint::AfterEachStep;
  expected.input.required = {{"business", "Business", "What it is"}};
  expected.input.optional = {{"assets", "Materials", "Links"}};
  expected.input.instructions = {"Ask first."};
  expected.output.format = AiPluginPipelineOutputFormat::JsonObject;
  // The third step gives only three of its five members, so it gets an empty model_slot and a
  // default output, the same as a step object that omits both.
  expected.steps = {
      {"one", "One", "skills/One.md", "", {std::nullopt, "one.output.v1", {"Be brief."}}},
      {"two", "Two", "skills/Two.md", "slot", {AiPluginPipelineOutputFormat::Text, std::nullopt, {}}},
      {"three", "Three", "skills/Three.md", "", {}},
  };
  EXPECT_EQ(*pipeline, expected);
  // to_string spells a value as the document does, so its result is text the reader accepts back.
  EXPECT_EQ(to_string(pipeline->checkpoint), "after_each_step");
  EXPECT_EQ(to_string(AiPluginPipelineOutputFormat::JsonObject), "json_object");
}

TEST(PipelineDocument, DefaultsForAbsentAndShortForms) {
  struct Case {
    std::string text;
    AiPluginPipeline expected;
  };
  AiPluginPipeline manual_only;
  manual_only.checkpoint = AiPluginPipelineCheckpoint::ManualOnly;
  // The same pipeline is written three ways: a minimal object; the checkpoint as a single-key map,
  // with empty input and output as an object and as an array; and the whole pipeline as a
  // four-element array whose output holds two nulls. Absent, empty and null optional members all
  // give defaults.
  const std::vector<Case> cases = {
      {R"({"checkpoint": "manual_only", "steps": []})", manual_only},
      {R"({"checkpoint": {"manual_only": null}, "input": {}, "output": [], "steps": []})",
       manual_only},
      {R"(["manual_only", [], [null, null], []])", manual_only},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto pipeline = parse_pipeline_document(c.text);
    ASSERT_TRUE(pipeline) << fmt::format("{}", pipeline.error());
    EXPECT_EQ(*pipeline, c.expected);
  }
}

// Each column is where the reader stopped. In the first case, the text `{"checkpoint":
// "manual_only"}` is 29 characters long, and the missing `steps` is reported at 29, its closing
// brace. The duplicate key is reported at column 42, the closing quote of the second "checkpoint".
TEST(PipelineDocument, Failures) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Notable rules: variant names match case-sensitively; null is refused for model_slot, input,
  // output and every list; a step array needs at least id, title and skill_path; and a sixth step
  // element is reported as trailing characters, not as a length error.
  const std::vector<Case> cases = {
      {R"({"checkpoint": "manual_only"})", "missing field `steps` at line 1 column 29"},
      {R"({"input": {}})", "missing field `checkpoint` at line 1 column 13"},
      {R"({"checkpoint": "manual_only", "checkpoint": "manual_only", "steps": []})",
       "duplicate field `checkpoint` at line 1 column 42"},
      {R"({"checkpoint": "After_each_step", "steps": []})",
       "unknown variant `After_each_step`, expected `after_each_step` or `manual_only` at line 1 "
       "column 32"},
      {R"({"checkpoint": "manual_only", "output": {"format": "markdown"}, "steps": []})",
       "unknown variant `markdown`, expected `text` or `json_object` at line 1 column 61"},
      {R"({"checkpoint": "manual_only", "steps": [{"id": "a", "title": "A", "skill_path": "s",
          "model_slot": null}]})",
       "invalid type: null, expected a string at line 2 column 28"},
      {R"({"checkpoint": "manual_only", "steps": [{"skill_path": "s"}]})",
       "missing field `id` at line 1 column 59"},
      {R"({"checkpoint": "manual_only", "steps": [["a", "A"]]})",
       "invalid length 2, expected struct AiPluginPipelineStep with 5 elements at line 1 column 50"},
      {R"({"checkpoint": "manual_only", "steps": [["a", "A", "s", "", [], 1]]})",
       "trailing characters at line 1 column 65"},
      {R"(["manual_only", [], []])",
       "invalid length 3, expected struct AiPluginPipeline with 4 elements at line 1 column 23"},
      {R"({"checkpoint": "manual_only", "input": {"required": [["id", "title"]]}, "steps": []})",
       "invalid length 2, expected struct AiPluginPipelineInputField with 3 elements at line 1 "
       "column 68"},
      {R"({"checkpoint": "manual_only", "input": null, "steps": []})",
       "invalid type: null, expected struct AiPluginPipelineInputSpec at line 1 column 43"},
      {R"({"checkpoint": "manual_only", "output": null, "steps": []})",
       "invalid type: null, expected struct AiPluginPipelineOutputSpec at line 1 column 44"},
      {R"({"checkpoint": "manual_only", "steps": null})",
       "invalid type: null, expected a sequence at line 1 column 43"},
      {R"({"checkpoint": "manual_only", "input": {"instructions": null}, "steps": []})",
       "invalid type: null, expected a sequence at line 1 column 60"},
      {R"({"checkpoint": "manual_only", "steps": [1]})",
       "invalid type: integer `1`, expected struct AiPluginPipelineStep at line 1 column 41"},
      {R"(true)", "invalid type: boolean `true`, expected struct AiPluginPipeline at line 1 column 4"},
      {R"({"checkpoint": "manual_only", "steps": []}, )", "trailing characters at line 1 column 43"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // SCOPED_TRACE above names the input text when this comparison fails.
    EXPECT_EQ(message(c.text), c.message);
  }
}

}  // namespace
}  // namespace plugins
