/*
 * Reads a plugin pipeline document from JSON text into AiPluginPipeline and its nested records.
 * Each record type has a static table that maps JSON keys to members as required or defaulted, and
 * each enum has a table that maps names to values. json::from_text reads against the
 * AiPluginPipeline table and, through its members, the nested tables. The enum tables also serve
 * to_string, so the names written out are the names the reader accepts.
 */
#include "plugins/pipeline_document.hpp"

#include "support/json/reader.hpp"

namespace plugins {

namespace json = support::json;
using json::defaulted;
using json::required;

// Declared first: each table reads records declared in others.
const json::Variants<AiPluginPipelineCheckpoint>& enum_variants(json::Tag<AiPluginPipelineCheckpoint>);
const json::Variants<AiPluginPipelineOutputFormat>& enum_variants(
    json::Tag<AiPluginPipelineOutputFormat>);
const json::RecordFields<AiPluginPipelineInputField>& record_fields(
    json::Tag<AiPluginPipelineInputField>);
const json::RecordFields<AiPluginPipelineInputSpec>& record_fields(
    json::Tag<AiPluginPipelineInputSpec>);
const json::RecordFields<AiPluginPipelineOutputSpec>& record_fields(
    json::Tag<AiPluginPipelineOutputSpec>);
const json::RecordFields<AiPluginPipelineStep>& record_fields(json::Tag<AiPluginPipelineStep>);
const json::RecordFields<AiPluginPipeline>& record_fields(json::Tag<AiPluginPipeline>);

const json::Variants<AiPluginPipelineCheckpoint>& enum_variants(json::Tag<AiPluginPipelineCheckpoint>) {
  // A function-local static is built once, on first use, with thread-safe initialization, and
  // every call returns the same table.
  static const json::Variants<AiPluginPipelineCheckpoint> variants{
      {"after_each_step", AiPluginPipelineCheckpoint::AfterEachStep},
      {"manual_only", AiPluginPipelineCheckpoint::ManualOnly},
  };
  return variants;
}

const json::Variants<AiPluginPipelineOutputFormat>& enum_variants(
    json::Tag<AiPluginPipelineOutputFormat>) {
  static const json::Variants<AiPluginPipelineOutputFormat> variants{
      {"text", AiPluginPipelineOutputFormat::Text},
      {"json_object", AiPluginPipelineOutputFormat::JsonObject},
  };
  return variants;
}

// Reuses the reading table, so the name returned is the one the reader accepts; AfterEachStep
// gives "after_each_step".
std::string_view to_string(AiPluginPipelineCheckpoint checkpoint) {
  return enum_variants(json::Tag<AiPluginPipelineCheckpoint>{}).name(checkpoint);
}

std::string_view to_string(AiPluginPipelineOutputFormat format) {
  return enum_variants(json::Tag<AiPluginPipelineOutputFormat>{}).name(format);
}

const json::RecordFields<AiPluginPipelineInputField>& record_fields(
    json::Tag<AiPluginPipelineInputField>) {
  static const json::RecordFields<AiPluginPipelineInputField> fields{"AiPluginPipelineInputField", {
      required("id", &AiPluginPipelineInputField::id),
      required("title", &AiPluginPipelineInputField::title),
      required("description", &AiPluginPipelineInputField::description),
  }};
  return fields;
}

const json::RecordFields<AiPluginPipelineInputSpec>& record_fields(
    json::Tag<AiPluginPipelineInputSpec>) {
  // All three lists are defaulted, so an input object may leave out any of them and still read.
  static const json::RecordFields<AiPluginPipelineInputSpec> fields{"AiPluginPipelineInputSpec", {
      defaulted("required", &AiPluginPipelineInputSpec::required),
      defaulted("optional", &AiPluginPipelineInputSpec::optional),
      defaulted("instructions", &AiPluginPipelineInputSpec::instructions),
  }};
  return fields;
}

const json::RecordFields<AiPluginPipelineOutputSpec>& record_fields(
    json::Tag<AiPluginPipelineOutputSpec>) {
  // Each key is defaulted; the systems pipeline gives only schema, so format reads as absent and
  // instructions as empty.
  static const json::RecordFields<AiPluginPipelineOutputSpec> fields{"AiPluginPipelineOutputSpec", {
      defaulted("format", &AiPluginPipelineOutputSpec::format),
      defaulted("schema", &AiPluginPipelineOutputSpec::schema),
      defaulted("instructions", &AiPluginPipelineOutputSpec::instructions),
  }};
  return fields;
}

const json::RecordFields<AiPluginPipelineStep>& record_fields(json::Tag<AiPluginPipelineStep>) {
  // id, title and skill_path are marked required; model_slot is defaulted and reads as an empty
  // string when the key is absent.
  static const json::RecordFields<AiPluginPipelineStep> fields{"AiPluginPipelineStep", {
      required("id", &AiPluginPipelineStep::id),
      required("title", &AiPluginPipelineStep::title),
      required("skill_path", &AiPluginPipelineStep::skill_path),
      defaulted("model_slot", &AiPluginPipelineStep::model_slot),
      defaulted("output", &AiPluginPipelineStep::output),
  }};
  return fields;
}

const json::RecordFields<AiPluginPipeline>& record_fields(json::Tag<AiPluginPipeline>) {
  // checkpoint and steps are marked required, while input and output are defaulted, so a document
  // may leave out either block.
  static const json::RecordFields<AiPluginPipeline> fields{"AiPluginPipeline", {
      required("checkpoint", &AiPluginPipeline::checkpoint),
      defaulted("input", &AiPluginPipeline::input),
      defaulted("output", &AiPluginPipeline::output),
      required("steps", &AiPluginPipeline::steps),
  }};
  return fields;
}

// Returns the parsed pipeline or the reader's error; nothing is checked here beyond what the
// tables describe.
std::expected<AiPluginPipeline, json::Error> parse_pipeline_document(std::string_view text) {
  return json::from_text<AiPluginPipeline>(text);
}

}  // namespace plugins
