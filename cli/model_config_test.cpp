#include "cli/model_config.hpp"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cli {
namespace {

using models::LocalLlmBackend;
using models::ModelProviderKind;
using Variables = std::map<std::string, std::string, std::less<>>;

std::string kind_error(std::string_view text) {
  return fmt::format("unsupported model kind '{}', expected openai, openai_compatible, claude, or built_in_local",
                     text);
}
std::string backend_error(std::string_view text) {
  return fmt::format("unsupported local LLM backend '{}', expected auto, cpu, or metal", text);
}
std::string count_error(std::string_view variable) {
  return fmt::format("invalid {}: expected unsigned integer", variable);
}

TEST(ParseModelKind, AcceptsExactlyTheKnownNames) {
  const std::vector<std::pair<std::string, ModelProviderKind>> accepted = {
      {"openai", ModelProviderKind::OpenAi},
      {"gpt", ModelProviderKind::OpenAi},
      {"chatgpt", ModelProviderKind::OpenAi},
      {"claude", ModelProviderKind::Claude},
      {"anthropic", ModelProviderKind::Claude},
      {"openai_compatible", ModelProviderKind::OpenAiCompatible},
      {"openai-compatible", ModelProviderKind::OpenAiCompatible},
      {"compatible", ModelProviderKind::OpenAiCompatible},
      {"built_in_local", ModelProviderKind::BuiltInLocal},
      {"built-in-local", ModelProviderKind::BuiltInLocal},
      {"local", ModelProviderKind::BuiltInLocal},
  };
  for (const auto& [text, kind] : accepted) EXPECT_EQ(parse_model_kind(text), kind) << text;
  for (std::string text : {"Openai", "OPENAI", " openai", "openai ", "", "built in local", "ollama"}) {
    EXPECT_EQ(parse_model_kind(text), std::unexpected(CliError::usage(kind_error(text)))) << text;
  }
}

TEST(ParseLocalLlmBackend, AcceptsExactlyAutoCpuMetal) {
  EXPECT_EQ(parse_local_llm_backend("auto"), LocalLlmBackend::Auto);
  EXPECT_EQ(parse_local_llm_backend("cpu"), LocalLlmBackend::Cpu);
  EXPECT_EQ(parse_local_llm_backend("metal"), LocalLlmBackend::Metal);
  for (std::string text : {"CPU", "gpu", "", " auto"}) {
    EXPECT_EQ(parse_local_llm_backend(text), std::unexpected(CliError::usage(backend_error(text)))) << text;
  }
}

TEST(EnvU32, ReadsOnlyPlainDecimalNumbersThatFit) {
  const std::string name = "TOVIK_MODEL_CONTEXT_TOKENS";
  const auto refused = std::unexpected(CliError::usage(count_error(name)));
  struct Case {
    std::optional<std::string> value;
    std::expected<std::optional<std::uint32_t>, CliError> expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"\xff\xfe", std::nullopt},  // not UTF-8: as if unset
      {"+42", 42},
      {"007", 7},
      {"0", 0},
      {"4294967295", 4294967295u},
      {"000000000000000000004294967295", 4294967295u},
      {"", refused},
      {" 1", refused},
      {"1 ", refused},
      {"-1", refused},
      {"++1", refused},
      {"+", refused},
      {"1_000", refused},
      {"0x10", refused},
      {"4294967296", refused},
      {"99999999999999999999", refused},
  };
  for (const Case& c : cases) {
    Variables variables;
    if (c.value) variables.emplace(name, *c.value);
    EXPECT_EQ(env_u32(environment_of(variables), name), c.expected) << ::testing::PrintToString(c.value);
  }
}

TEST(EnvFlag, IsOnOnlyForItsFourWords) {
  for (std::string on : {"1", "on", "yes", "true"}) {
    EXPECT_TRUE(env_flag(environment_of({{"TOVIK_DEBUG_HTTP", on}}), "TOVIK_DEBUG_HTTP")) << on;
  }
  for (std::string off : {"TRUE", "Yes", "2", "0", "", " yes", "false", "\xff"}) {
    EXPECT_FALSE(env_flag(environment_of({{"TOVIK_DEBUG_HTTP", off}}), "TOVIK_DEBUG_HTTP")) << off;
  }
  EXPECT_FALSE(env_flag(environment_of({}), "TOVIK_DEBUG_HTTP"));
}

// Every variable set to a value of its own, so that a name read under the wrong field shows.
Variables all_variables() {
  return {
      {"TOVIK_MODEL_URL", "plain-url"},        {"TOVIK_MODEL_ID", "plain-id"},
      {"TOVIK_MODEL_KIND", "claude"},          {"TOVIK_MODEL_PATH", "plain-path"},
      {"TOVIK_MODEL_CONTEXT_TOKENS", "1"},     {"TOVIK_MODEL_BACKEND", "cpu"},
      {"TOVIK_MODEL_TOKEN", "plain-token"},    {"TOVIK_LOCAL_LLM_BACKEND", "metal"},
      {"TOVIK_DEBUG_HTTP", "on"},              {"TOVIK_DEBUG_MODEL", "1"},
      {"TOVIK_ROUTING_MODEL_URL", "r-url"},    {"TOVIK_ROUTING_MODEL_ID", "r-id"},
      {"TOVIK_ROUTING_MODEL_KIND", "gpt"},     {"TOVIK_ROUTING_MODEL_PATH", "r-path"},
      {"TOVIK_ROUTING_CONTEXT_TOKENS", "2"},   {"TOVIK_ROUTING_MODEL_BACKEND", "metal"},
      {"TOVIK_ROUTING_MODEL_TOKEN", "r-token"}, {"TOVIK_DEFAULT_MODEL_URL", "d-url"},
      {"TOVIK_DEFAULT_MODEL_ID", "d-id"},      {"TOVIK_DEFAULT_MODEL_KIND", "compatible"},
      {"TOVIK_DEFAULT_MODEL_PATH", "d-path"},  {"TOVIK_DEFAULT_CONTEXT_TOKENS", "3"},
      {"TOVIK_DEFAULT_MODEL_BACKEND", "auto"}, {"TOVIK_DEFAULT_MODEL_TOKEN", "d-token"},
  };
}

TEST(ResolveCliModelConfig, ReadsEveryVariableUnderItsOwnName) {
  const CliModelConfig expected{
      .model = {"plain-url", "plain-id", "plain-path", "plain-token", ModelProviderKind::Claude, 1,
                LocalLlmBackend::Cpu},
      .routing = {"r-url", "r-id", "r-path", "r-token", ModelProviderKind::OpenAi, 2, LocalLlmBackend::Metal},
      .default_ = {"d-url", "d-id", "d-path", "d-token", ModelProviderKind::OpenAiCompatible, 3,
                   LocalLlmBackend::Auto},
      .local_llm_backend = LocalLlmBackend::Metal,
      .debug_http = true,
      .debug_model = true,
  };
  EXPECT_EQ(resolve_cli_model_config({}, environment_of(all_variables())), expected);
}

TEST(ResolveCliModelConfig, TheCommandLineHidesTheVariable) {
  // Every variable is broken; the options given instead are never checked against them.
  Variables broken;
  for (const auto& [name, value] : all_variables()) broken.emplace(name, "broken\xff");
  for (std::string name : {"TOVIK_MODEL_KIND", "TOVIK_MODEL_CONTEXT_TOKENS", "TOVIK_MODEL_BACKEND",
                           "TOVIK_LOCAL_LLM_BACKEND", "TOVIK_DEBUG_HTTP"}) {
    broken[name] = "broken";
  }
  CliModelFlags flags;
  flags.model_kind = "local";
  flags.model_path = "model.gguf";
  flags.model_id = "m";
  flags.model_context_tokens = 64;
  flags.model_backend = "cpu";
  flags.local_llm_backend = "cpu";
  flags.debug_http = true;
  const CliModelConfig expected{
      .model = {std::nullopt, "m", "model.gguf", std::nullopt, ModelProviderKind::BuiltInLocal, 64,
                LocalLlmBackend::Cpu},
      .local_llm_backend = LocalLlmBackend::Cpu,
      .debug_http = true,
  };
  EXPECT_EQ(resolve_cli_model_config(flags, environment_of(broken)), expected);
}

TEST(ResolveCliModelConfig, ReportsTheFirstBrokenOptionInTableOrder) {
  struct Case {
    Variables variables;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{"TOVIK_MODEL_KIND", "Openai"}}, kind_error("Openai")},
      {{{"TOVIK_MODEL_KIND", "a"}, {"TOVIK_MODEL_BACKEND", "b"}}, kind_error("a")},
      {{{"TOVIK_MODEL_CONTEXT_TOKENS", "-1"}, {"TOVIK_MODEL_BACKEND", "b"}}, count_error("TOVIK_MODEL_CONTEXT_TOKENS")},
      {{{"TOVIK_MODEL_BACKEND", "b"}, {"TOVIK_ROUTING_MODEL_KIND", "k"}}, backend_error("b")},
      {{{"TOVIK_LOCAL_LLM_BACKEND", "gpu"}, {"TOVIK_ROUTING_MODEL_KIND", "k"}}, backend_error("gpu")},
      {{{"TOVIK_ROUTING_CONTEXT_TOKENS", " 5"}, {"TOVIK_DEFAULT_MODEL_KIND", "k"}},
       count_error("TOVIK_ROUTING_CONTEXT_TOKENS")},
      {{{"TOVIK_ROUTING_MODEL_BACKEND", "r"}, {"TOVIK_DEFAULT_MODEL_KIND", "k"}}, backend_error("r")},
      {{{"TOVIK_DEFAULT_MODEL_KIND", "k"}, {"TOVIK_DEFAULT_CONTEXT_TOKENS", "x"}}, kind_error("k")},
      {{{"TOVIK_DEFAULT_CONTEXT_TOKENS", "4294967296"}}, count_error("TOVIK_DEFAULT_CONTEXT_TOKENS")},
      {{{"TOVIK_DEFAULT_MODEL_BACKEND", ""}}, backend_error("")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_cli_model_config({}, environment_of(c.variables)), std::unexpected(CliError::usage(c.message)))
        << ::testing::PrintToString(c.variables);
  }
}

TEST(ResolveCliModelConfig, RefusesUrlsAndTokensThatCouldForgeARequestHead) {
  struct Source {
    std::optional<std::string> CliModelFlags::*field;
    std::string option;
    std::string variable;
  };
  const std::vector<Source> sources = {
      {&CliModelFlags::model_url, "--model-url", "TOVIK_MODEL_URL"},
      {&CliModelFlags::model_token, "--model-token", "TOVIK_MODEL_TOKEN"},
      {&CliModelFlags::routing_model_url, "--routing-model-url", "TOVIK_ROUTING_MODEL_URL"},
      {&CliModelFlags::routing_model_token, "--routing-model-token", "TOVIK_ROUTING_MODEL_TOKEN"},
      {&CliModelFlags::default_model_url, "--default-model-url", "TOVIK_DEFAULT_MODEL_URL"},
      {&CliModelFlags::default_model_token, "--default-model-token", "TOVIK_DEFAULT_MODEL_TOKEN"},
  };
  const std::vector<std::string> forged = {"sk-x\r\nX-Injected: 1", "sk-x\r\n\r\n{\"a\":1}", "sk-x\r",
                                           "sk-x\n", std::string("sk\0x", 4), "sk\tx", "sk\x1Bx", "sk\x7F",
                                           "sk\xC2\x85x"};
  const auto refused = [](const std::string& name) {
    return std::unexpected(
        CliError::usage(fmt::format("invalid {}: expected text without control characters", name)));
  };
  for (const Source& source : sources) {
    for (const std::string& value : forged) {
      SCOPED_TRACE(source.option + " " + ::testing::PrintToString(value));
      CliModelFlags flags;
      flags.*source.field = value;
      const auto from_option = resolve_cli_model_config(flags, environment_of({}));
      EXPECT_EQ(from_option, refused(source.option));
      const auto from_variable = resolve_cli_model_config({}, environment_of({{source.variable, value}}));
      EXPECT_EQ(from_variable, refused(source.variable));
      // The value itself is never shown: a token is a secret.
      EXPECT_EQ(from_variable.error().message.find(value), std::string::npos);
    }
    // Ordinary texts pass: spaces around a pasted token, letters of any script, a query.
    for (std::string value : {" sk-proj-0123456789abcdef ", "ключ-ключ", "http://h:8080/v1?q=a b", ""}) {
      CliModelFlags flags;
      flags.model_url = "http://h/v1";
      flags.model_id = "m";
      flags.*source.field = value;
      const auto config = resolve_cli_model_config(flags, environment_of({}));
      EXPECT_TRUE(config.has_value()) << source.option << " " << value << ": " << config.error().message;
    }
  }
  // The refusal is reported in the fixed order: the plain URL before the plain kind.
  EXPECT_EQ(resolve_cli_model_config({}, environment_of({{"TOVIK_MODEL_URL", "u\n"}, {"TOVIK_MODEL_KIND", "k"}})),
            refused("TOVIK_MODEL_URL"));
}

struct HeadTextSource {
  std::optional<std::string> CliModelFlags::*field;
  std::string option;
  std::string variable;
};

const std::vector<HeadTextSource> url_sources = {
    {&CliModelFlags::model_url, "--model-url", "TOVIK_MODEL_URL"},
    {&CliModelFlags::routing_model_url, "--routing-model-url", "TOVIK_ROUTING_MODEL_URL"},
    {&CliModelFlags::default_model_url, "--default-model-url", "TOVIK_DEFAULT_MODEL_URL"},
};
const std::vector<HeadTextSource> token_sources = {
    {&CliModelFlags::model_token, "--model-token", "TOVIK_MODEL_TOKEN"},
    {&CliModelFlags::routing_model_token, "--routing-model-token", "TOVIK_ROUTING_MODEL_TOKEN"},
    {&CliModelFlags::default_model_token, "--default-model-token", "TOVIK_DEFAULT_MODEL_TOKEN"},
};

// A model id and a URL in a field other than `source`'s, so that the rest of the configuration holds.
CliModelFlags usable_flags_besides(const HeadTextSource& source) {
  CliModelFlags flags;
  flags.model_id = "m";
  (source.field == &CliModelFlags::model_url ? flags.routing_model_url : flags.model_url) = "http://h/v1";
  return flags;
}

TEST(ResolveCliModelConfig, RefusesAUrlThatNamesAUserWithoutShowingIt) {
  const std::string named = "a URL without a user name or password";
  const std::string possible =
      "a URL whose host and port can be read (the URL is not shown: it may hold a user name or password)";
  const std::vector<std::pair<std::string, std::string>> with_user = {
      {"http://alice:s3cretPassw0rd@127.0.0.1:8080/v1", named},
      {"http://alice:s3cretPassw0rd@127.0.0.1/v1", named},
      {"http://alice@h/v1", named},
      {"http://:s3cretPassw0rd@[::1]?q", named},
      {"https://alice:s3cretPassw0rd@h", named},
      // A password holding "/", "?" or "#" ends the authority before the "@".
      {"http://alice:wJalrXUtn/K7MDENG@127.0.0.1:8080/v1", possible},
      {"http://alice:Pa55#word@127.0.0.1/v1", possible},
      {"http://alice:s3cr?et@[::1]:8080/v1", possible},
  };
  for (const HeadTextSource& source : url_sources) {
    for (const auto& [url, expected] : with_user) {
      SCOPED_TRACE(source.option + " " + url);
      const auto refused = [&expected](const std::string& name) {
        return std::unexpected(CliError::usage(fmt::format("invalid {}: expected {}", name, expected)));
      };
      CliModelFlags flags = usable_flags_besides(source);
      flags.*source.field = url;
      EXPECT_EQ(resolve_cli_model_config(flags, environment_of({})), refused(source.option));
      EXPECT_EQ(resolve_cli_model_config(usable_flags_besides(source), environment_of({{source.variable, url}})),
                refused(source.variable));
    }
    // An "@" after a host and port that can be read is no user part, nor is one in a token.
    for (std::string url : {"http://h/v1/@x", "http://h:8080?mail=a@b", "http://h#a@b",
                            "http://h:8080/v1/models/name@001:predict"}) {
      CliModelFlags flags = usable_flags_besides(source);
      flags.*source.field = url;
      EXPECT_TRUE(resolve_cli_model_config(flags, environment_of({})).has_value()) << source.option << " " << url;
    }
  }
  CliModelFlags flags = usable_flags_besides(url_sources[1]);
  flags.model_token = "http://alice:pw@h";
  EXPECT_TRUE(resolve_cli_model_config(flags, environment_of({})).has_value());
}

TEST(ResolveCliModelConfig, RefusesAUrlOrTokenOptionThatIsNotUtf8AndIgnoresSuchAVariable) {
  std::vector<HeadTextSource> sources = url_sources;
  sources.insert(sources.end(), token_sources.begin(), token_sources.end());
  // 0x85 is NEL to a parser that reads the head as Latin-1.
  const std::vector<std::string> not_utf8 = {"sk-abc\x85" "def", "sk-\xFF", "sk-\xC2", "http://h/v1\xED\xA0\x80"};
  for (const HeadTextSource& source : sources) {
    for (const std::string& value : not_utf8) {
      SCOPED_TRACE(source.option + " " + ::testing::PrintToString(value));
      CliModelFlags flags = usable_flags_besides(source);
      flags.*source.field = value;
      EXPECT_EQ(resolve_cli_model_config(flags, environment_of({})),
                std::unexpected(CliError::usage(fmt::format("invalid {}: expected valid UTF-8 text", source.option))));
      // A variable that is not UTF-8 counts as absent, as every TOVIK_ variable does.
      EXPECT_EQ(resolve_cli_model_config(usable_flags_besides(source), environment_of({{source.variable, value}})),
                resolve_cli_model_config(usable_flags_besides(source), environment_of({})));
    }
  }
}

TEST(ResolveCliModelConfig, SettingsAloneConfigureNoModel) {
  const Variables variables = {
      {"TOVIK_MODEL_TOKEN", "t"},        {"TOVIK_ROUTING_MODEL_BACKEND", "cpu"},
      {"TOVIK_DEFAULT_CONTEXT_TOKENS", "9"}, {"TOVIK_DEBUG_HTTP", "TRUE"},
      {"TOVIK_DEBUG_MODEL", "yes"},      {"TOVIK_MODEL_URL", "\xc3\x28"},  // not UTF-8: unset
  };
  const CliModelConfig expected{
      .model = {.token = "t"},
      .routing = {.backend = LocalLlmBackend::Cpu},
      .default_ = {.context_tokens = 9},
      .debug_model = true,
  };
  std::expected<CliModelConfig, CliError> config = resolve_cli_model_config({}, environment_of(variables));
  EXPECT_EQ(config, expected);
  EXPECT_FALSE(is_model_configured(*config));
}

TEST(ResolveCliModelConfig, ChecksThatTheModelsCanBeBuilt) {
  const std::string needs_local_path = "built_in_local model config requires --model-path or --routing-model-path";
  const std::string needs_default_path =
      "built_in_local default model config requires --default-model-path, --model-path, or --routing-model-path";
  const std::string needs_url = "run-text model config requires --model-url or --routing-model-url";
  const std::string needs_id = "run-text model config requires --model-id or --routing-model-id";
  const std::string needs_default_url =
      "a default model that is not built_in_local requires --default-model-url, --model-url, or "
      "--routing-model-url";
  struct Case {
    std::vector<std::pair<std::string, std::string>> variables;
    std::optional<std::string> refused;  // the message, or nothing when the combination passes
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{{"TOVIK_MODEL_ID", "m"}}, needs_url},
      {{{"TOVIK_MODEL_URL", ""}}, needs_id},  // an empty text is present
      {{{"TOVIK_MODEL_URL", "u"}, {"TOVIK_MODEL_ID", "m"}}, std::nullopt},
      {{{"TOVIK_ROUTING_MODEL_URL", "u"}, {"TOVIK_ROUTING_MODEL_ID", "m"}}, std::nullopt},
      {{{"TOVIK_MODEL_KIND", "local"}, {"TOVIK_MODEL_PATH", "p"}, {"TOVIK_MODEL_ID", "m"}}, std::nullopt},
      {{{"TOVIK_MODEL_KIND", "local"}, {"TOVIK_MODEL_PATH", "p"}}, needs_id},
      {{{"TOVIK_ROUTING_MODEL_KIND", "local"}, {"TOVIK_DEFAULT_MODEL_PATH", "p"}, {"TOVIK_MODEL_ID", "m"}},
       needs_local_path},
      {{{"TOVIK_MODEL_KIND", "local"}, {"TOVIK_MODEL_ID", "m"}}, needs_local_path},
      {{{"TOVIK_MODEL_URL", "u"}, {"TOVIK_MODEL_ID", "m"}, {"TOVIK_DEFAULT_MODEL_KIND", "local"}}, needs_default_path},
      {{{"TOVIK_MODEL_URL", "u"}, {"TOVIK_MODEL_ID", "m"}, {"TOVIK_DEFAULT_MODEL_KIND", "local"},
        {"TOVIK_DEFAULT_MODEL_PATH", "p"}},
       std::nullopt},
      // A routing URL of its own keeps the plain kind from the routing model: it is not local,
      // while the default model takes the plain kind and the plain file.
      {{{"TOVIK_ROUTING_MODEL_URL", "u"}, {"TOVIK_MODEL_KIND", "local"}, {"TOVIK_MODEL_PATH", "p"},
        {"TOVIK_MODEL_ID", "m"}},
       std::nullopt},
      {{{"TOVIK_ROUTING_MODEL_URL", "u"}, {"TOVIK_MODEL_KIND", "local"}, {"TOVIK_MODEL_ID", "m"}}, needs_default_path},
      {{{"TOVIK_DEFAULT_MODEL_URL", "u"}, {"TOVIK_DEFAULT_MODEL_ID", "m"}}, needs_url},
      {{{"TOVIK_MODEL_URL", "u"}, {"TOVIK_DEFAULT_MODEL_ID", "m"}}, needs_id},
      {{{"TOVIK_MODEL_KIND", "local"}, {"TOVIK_MODEL_PATH", "p"}, {"TOVIK_MODEL_ID", "m"},
        {"TOVIK_DEFAULT_MODEL_KIND", "openai"}},
       needs_default_url},
      {{{"TOVIK_MODEL_KIND", "local"}, {"TOVIK_MODEL_PATH", "p"}, {"TOVIK_MODEL_ID", "m"},
        {"TOVIK_DEFAULT_MODEL_KIND", "openai"}, {"TOVIK_DEFAULT_MODEL_URL", "u"}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    std::expected<CliModelConfig, CliError> config =
        resolve_cli_model_config({}, environment_of({c.variables.begin(), c.variables.end()}));
    if (c.refused) {
      EXPECT_EQ(config, std::unexpected(CliError::usage(*c.refused))) << ::testing::PrintToString(c.variables);
    } else {
      EXPECT_TRUE(config.has_value()) << ::testing::PrintToString(c.variables) << ": " << config.error().message;
    }
  }
}

TEST(EffectiveKinds, FallBackInTheirOwnOrder) {
  const auto local = ModelProviderKind::BuiltInLocal;
  const auto claude = ModelProviderKind::Claude;
  const auto openai = ModelProviderKind::OpenAi;
  const auto compatible = ModelProviderKind::OpenAiCompatible;
  struct Case {
    CliModelConfig config;
    std::optional<ModelProviderKind> routing;
    ModelProviderKind default_kind;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, compatible},
      {{.model = {.kind = local}}, local, local},
      {{.model = {.kind = local}, .routing = {.url = "u"}}, std::nullopt, local},
      {{.model = {.kind = local}, .routing = {.url = "u", .kind = claude}}, claude, local},
      {{.routing = {.kind = claude}}, claude, claude},
      {{.model = {.kind = openai}, .routing = {.kind = claude}}, claude, openai},
      {{.model = {.kind = openai}, .default_ = {.url = "u"}}, openai, compatible},
      {{.model = {.kind = openai}, .default_ = {.url = "u", .kind = local}}, openai, local},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(effective_routing_kind(c.config), c.routing);
    EXPECT_EQ(effective_default_kind(c.config), c.default_kind);
  }
}

}  // namespace
}  // namespace cli
