#pragma once

#include "plugins/pipeline_document.hpp"
#include "plugins/plugin_manifest.hpp"
#include "plugins/plugin_registry.hpp"
#include "plugins/tool_registry.hpp"

// The two plugins that the program carries: quorvel_audit (one action, carried out by the
// built-in audit action) and quorvel_systems (a pipeline that nothing executes).
// Their texts are part of the program, so a failure to read or register them is a defect of the
// build: it stops the program with the broken expectation and a dump of the error.
namespace plugins {

AiPluginManifest builtin_audit_manifest();
AiPluginManifest builtin_systems_manifest();
AiPluginPipeline builtin_systems_pipeline();

// Registers the audit plugin, then the systems plugin with its pipeline. `available_tools`
// should hold the three built-in tools.
void register_builtin_plugins(PluginRegistry& registry, const ToolRegistry& available_tools);

}  // namespace plugins
