/*
 * Checks the three listings against exact expected texts. The tools test covers an empty registry,
 * built-in tools registered out of id order, and hand-made descriptors that rely on default
 * fields. The models test shows that the given order is kept and that URL and token values stay
 * out. The plugins test registers the built-in tools and plugins, then a near-copy of the audit
 * manifest. The copy shows that the categories line follows the exact id and that a schema line
 * appears only when its schema is present.
 */
#include "cli/listings.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugins/builtin_plugins.hpp"
#include "plugins/builtin_tools.hpp"

namespace cli {
namespace {

using models::ModelEndpoint;
using models::ModelProviderKind;
using plugins::ToolPermission;

TEST(RenderToolsListing, ListsToolsInIdOrderWithTheirPermissions) {
  plugins::ToolRegistry tools;
  EXPECT_EQ(render_tools_listing(tools), "tools:");

  // Registered as chat, http, event, yet expected as event, http, model: the listing does not
  // follow registration order.
  tools.register_tool(plugins::builtin_model_chat_tool());
  tools.register_tool(plugins::builtin_http_request_tool());
  tools.register_tool(plugins::builtin_event_emit_tool());
  EXPECT_EQ(render_tools_listing(tools),
            "tools:\n"
            "- tovik.event.emit.v1 available=true permissions=event.emit\n"
            "- tovik.http.request.v1 available=true permissions=network.read\n"
            "- tovik.model.chat.v1 available=true permissions=model.use");

  plugins::ToolRegistry unusual;
  // No permissions are set here, so the expected line ends in a bare "permissions=".
  plugins::ToolDescriptor none;
  none.id = "b.none";
  none.available = true;
  unusual.register_tool(none);
  // available is left at its default, which the expected text shows as false.
  plugins::ToolDescriptor multi;
  multi.id = "a.multi";
  // The expected "network.read,model.use" keeps this given order rather than sorting the
  // permissions.
  multi.permissions = {ToolPermission::NetworkRead, ToolPermission::ModelUse};
  unusual.register_tool(multi);
  // "a.multi" comes first even though "b.none" was registered first.
  EXPECT_EQ(render_tools_listing(unusual),
            "tools:\n"
            "- a.multi available=false permissions=network.read,model.use\n"
            "- b.none available=true permissions=");
}

TEST(RenderModelsListing, ShowsKindModelAndStateButNoSettings) {
  // The url and token_ref values must not appear in the expected text. The last two entries leave
  // enabled unset and are expected as true. "z" is listed before "a", as given.
  const std::vector<ModelEndpoint> endpoints = {
      {.id = "cli_routing", .model_id = "m 1", .url = "https://secret-host/v1", .token_ref = "secret:cli.model_token",
       .enabled = true, .kind = ModelProviderKind::Claude},
      {.id = "cli_default", .model_id = "", .local = models::LocalModelConfig{.path = "/models/x.gguf"},
       .enabled = false, .kind = ModelProviderKind::BuiltInLocal},
      {.id = "z", .model_id = "g", .kind = ModelProviderKind::OpenAi},
      {.id = "a", .model_id = "c", .kind = ModelProviderKind::OpenAiCompatible},
  };
  EXPECT_EQ(render_models_listing(endpoints),
            "models:\n"
            "- cli_routing kind=claude model_id=m 1 enabled=true\n"
            "- cli_default kind=built_in_local model_id= enabled=false\n"
            "- z kind=openai model_id=g enabled=true\n"
            "- a kind=openai_compatible model_id=c enabled=true");
  // An empty span yields the header alone.
  EXPECT_EQ(render_models_listing({}), "models:");
}

TEST(RenderPluginsListing, ShowsCategoriesOnlyForTheAuditPluginAndOnlyPresentSchemas) {
  plugins::ToolRegistry tools;
  plugins::register_builtin_tools(tools);
  plugins::PluginRegistry registry;
  plugins::register_builtin_plugins(registry, tools);

  // A near-copy of the audit plugin under another id, with a public schema only.
  plugins::AiPluginManifest lookalike = plugins::builtin_audit_manifest();
  // Under the new id the expected action id takes the new prefix, while the input and output
  // schema names stay unchanged.
  lookalike.plugin.id = "quorvel_audit_copy";
  // A line feed in the description is expected raw in the output.
  lookalike.plugin.description = "two\nlines";
  // Only the public_config line is then expected for the copy.
  lookalike.config.secret_schema.reset();
  // ASSERT stops the test here, so the listing is never compared against a registry that lacks the
  // copy.
  ASSERT_TRUE(registry.register_plugin(lookalike, std::nullopt, tools).has_value());

  // Three plugins in id order. The systems plugin has no configuration schemas, so only its action
  // line follows it.
  EXPECT_EQ(render_plugins_listing(registry),
            "plugins:\n"
            "- quorvel_audit name=Quorvel Audit description=Quorvel Audit-compatible Wasm plugin for structured "
            "audit flows.\n"
            "  categories=audience, brand, offer, content\n"
            "  public_config=quorvel_audit.public_config.v1\n"
            "  secret_config=quorvel_audit.secret_config.v1\n"
            "  action=quorvel_audit.generate_audit description=Generate structured audit JSON for brand, offer, "
            "content, or audience. input=quorvel_audit.generate.input.v1 output=quorvel_audit.result.output.v1\n"
            "- quorvel_audit_copy name=Quorvel Audit description=two\nlines\n"
            "  public_config=quorvel_audit.public_config.v1\n"
            "  action=quorvel_audit_copy.generate_audit description=Generate structured audit JSON for brand, "
            "offer, content, or audience. input=quorvel_audit.generate.input.v1 "
            "output=quorvel_audit.result.output.v1\n"
            "- quorvel_systems name=Quorvel Systems description=Declarative pipeline plugin for Quorvel audience, "
            "brand, offer, content, and design systems.\n"
            "  action=quorvel_systems.run_pipeline description=Run this pipeline-only plugin from its packaged "
            "pipeline.json and skills. input=quorvel_systems.pipeline.input.v1 "
            "output=quorvel_systems.pipeline.output.v1");
}

}  // namespace
}  // namespace cli
