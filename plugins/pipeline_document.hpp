// The pipeline document of a declarative plugin: its records and its reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/error.hpp"

namespace plugins {

enum class AiPluginPipelineCheckpoint : std::uint8_t { AfterEachStep = 0, ManualOnly = 1 };

// "after_each_step" or "manual_only".
std::string_view to_string(AiPluginPipelineCheckpoint checkpoint);

enum class AiPluginPipelineOutputFormat : std::uint8_t { Text = 0, JsonObject = 1 };

// "text" or "json_object".
std::string_view to_string(AiPluginPipelineOutputFormat format);

struct AiPluginPipelineInputField {
  std::string id;
  std::string title;
  std::string description;

  bool operator==(const AiPluginPipelineInputField&) const = default;
};

// Every field defaults: a default-constructed value is the empty input.
struct AiPluginPipelineInputSpec {
  std::vector<AiPluginPipelineInputField> required;
  std::vector<AiPluginPipelineInputField> optional;
  std::vector<std::string> instructions;

  bool operator==(const AiPluginPipelineInputSpec&) const = default;
};

// Every field defaults: a default-constructed value is the empty output.
struct AiPluginPipelineOutputSpec {
  std::optional<AiPluginPipelineOutputFormat> format;
  std::optional<std::string> schema;
  std::vector<std::string> instructions;

  bool operator==(const AiPluginPipelineOutputSpec&) const = default;
};

struct AiPluginPipelineStep {
  std::string id;
  std::string title;
  std::string skill_path;
  std::string model_slot;  // empty when the document gives none
  AiPluginPipelineOutputSpec output;

  bool operator==(const AiPluginPipelineStep&) const = default;
};

struct AiPluginPipeline {
  AiPluginPipelineCheckpoint checkpoint = AiPluginPipelineCheckpoint::AfterEachStep;
  AiPluginPipelineInputSpec input;
  AiPluginPipelineOutputSpec output;
  std::vector<AiPluginPipelineStep> steps;

  bool operator==(const AiPluginPipeline&) const = default;
};

// Reads a pipeline document from JSON text (the bytes of the packaged file or an embedded text).
// The error's display text ends with " at line {} column {}".
std::expected<AiPluginPipeline, support::json::Error> parse_pipeline_document(std::string_view text);

}  // namespace plugins
