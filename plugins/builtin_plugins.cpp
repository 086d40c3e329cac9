/*
 * Builds the built-in plugins from their embedded texts and registers them, turning any read or
 * registration error into an immediate process exit. Each parse or register result passes through
 * a checker that either unwraps it or writes the broken expectation and the error dump to stderr,
 * then exits with status 70.
 */
#include "plugins/builtin_plugins.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "plugins/builtin_plugin_texts.hpp"

namespace plugins {

namespace {

// EX_SOFTWARE: an internal defect, told apart from the command line's own statuses 0 and 2.
constexpr int defect_exit_status = 70;

// std::_Exit skips atexit handlers and static destructors and need not flush open streams, so
// stderr is flushed first to keep the message.
[[noreturn]] void fail_expectation(std::string_view expectation, const std::string& dump) {
  std::fputs(fmt::format("{}: {}\n", expectation, dump).c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(defect_exit_status);
}

// Moves the value out of the result; the move is reached only when the read succeeded, because the
// failure path never returns.
template <class T>
T expect_read(support::json::Result<T> read, std::string_view expectation) {
  if (!read) fail_expectation(expectation, support::json::dump(read.error()));
  return std::move(*read);
}

void expect_registered(std::expected<const PluginRecord*, PluginRegistryError> registered,
                       std::string_view expectation) {
  if (!registered) fail_expectation(expectation, dump(registered.error()));
}

}  // namespace

AiPluginManifest builtin_audit_manifest() {
  return expect_read(parse_plugin_manifest(builtin_audit_manifest_text()),
                     "quorvel audit manifest template should parse");
}

AiPluginManifest builtin_systems_manifest() {
  return expect_read(parse_plugin_manifest(builtin_systems_manifest_text()),
                     "quorvel systems manifest template should parse");
}

AiPluginPipeline builtin_systems_pipeline() {
  return expect_read(parse_pipeline_document(builtin_systems_pipeline_text()),
                     "quorvel systems pipeline should parse");
}

// The audit plugin goes first, so with no tools its failure is the one reported and the systems
// plugin is never tried, which the death test matches.
void register_builtin_plugins(PluginRegistry& registry, const ToolRegistry& available_tools) {
  {
    const AiPluginManifest audit = builtin_audit_manifest();
    expect_registered(registry.register_plugin(audit, std::nullopt, available_tools),
                      "audit package should register with built-in tools");
  }
  const AiPluginManifest systems = builtin_systems_manifest();
  expect_registered(
      registry.register_plugin(systems, builtin_systems_pipeline(), available_tools),
      "pipeline package should register with built-in tools");
}

}  // namespace plugins
