/*
 * Turns a command's model flags and the environment into a CliModelConfig. Three option groups
 * (plain, routing, default) are described by GroupSource tables of member pointers and variable
 * prefixes, so one routine resolves each group. A command-line value wins, else the group's TOVIK_
 * variable is read. URLs and tokens pass request-head checks, kinds and backends must match fixed
 * spellings, and context token counts parse as unsigned 32-bit numbers. resolve_cli_model_config
 * stops at the first failure, then check_completeness uses the effective kinds to demand the
 * paths, URLs and model ids that the runtime set-up needs.
 */
#include "cli/model_config.hpp"

#include <array>
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "models/http_request_head.hpp"
#include "support/text/terminal_text.hpp"

namespace cli {
namespace {

using models::LocalLlmBackend;
using models::ModelProviderKind;

using TextField = std::optional<std::string> CliModelFlags::*;
using NumberField = std::optional<std::uint32_t> CliModelFlags::*;

// Where one option group comes from: its seven command-line fields and its variable names.
struct GroupSource {
  // Pointers to members of CliModelFlags; resolve_group reads them as flags.*field, so one routine
  // serves all three groups.
  TextField url;
  TextField model_id;
  TextField kind;
  TextField path;
  NumberField context_tokens;
  TextField backend;
  TextField token;
  std::string_view option_prefix;     // of the options ending in url and token
  std::string_view prefix;            // of the variables ending in URL, ID, KIND, PATH, BACKEND, TOKEN
  std::string_view context_variable;  // named apart: the routing and default ones lack the word MODEL
};

// For example, url resolves from --model-url, else from TOVIK_MODEL_URL.
constexpr GroupSource PLAIN_SOURCE{
    .url = &CliModelFlags::model_url,
    .model_id = &CliModelFlags::model_id,
    .kind = &CliModelFlags::model_kind,
    .path = &CliModelFlags::model_path,
    .context_tokens = &CliModelFlags::model_context_tokens,
    .backend = &CliModelFlags::model_backend,
    .token = &CliModelFlags::model_token,
    .option_prefix = "--model-",
    .prefix = "TOVIK_MODEL_",
    .context_variable = "TOVIK_MODEL_CONTEXT_TOKENS",
};

// The context variable drops the word MODEL, so it cannot be built from the prefix and is held
// whole.
constexpr GroupSource ROUTING_SOURCE{
    .url = &CliModelFlags::routing_model_url,
    .model_id = &CliModelFlags::routing_model_id,
    .kind = &CliModelFlags::routing_model_kind,
    .path = &CliModelFlags::routing_model_path,
    .context_tokens = &CliModelFlags::routing_context_tokens,
    .backend = &CliModelFlags::routing_model_backend,
    .token = &CliModelFlags::routing_model_token,
    .option_prefix = "--routing-model-",
    .prefix = "TOVIK_ROUTING_MODEL_",
    .context_variable = "TOVIK_ROUTING_CONTEXT_TOKENS",
};

constexpr GroupSource DEFAULT_SOURCE{
    .url = &CliModelFlags::default_model_url,
    .model_id = &CliModelFlags::default_model_id,
    .kind = &CliModelFlags::default_model_kind,
    .path = &CliModelFlags::default_model_path,
    .context_tokens = &CliModelFlags::default_context_tokens,
    .backend = &CliModelFlags::default_model_backend,
    .token = &CliModelFlags::default_model_token,
    .option_prefix = "--default-model-",
    .prefix = "TOVIK_DEFAULT_MODEL_",
    .context_variable = "TOVIK_DEFAULT_CONTEXT_TOKENS",
};

struct KindName {
  std::string_view text;
  ModelProviderKind kind;
};

// Several spellings map to each of the four kinds. parse_model_kind compares them exactly, so a
// spelling with capitals is refused.
constexpr std::array<KindName, 11> KIND_NAMES{{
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
}};

// The command-line value when given; the variable is then not read at all.
std::optional<std::string> option_text(const std::optional<std::string>& given, const Environment& env,
                                       std::string_view variable) {
  // An empty command-line value still counts as present and hides the variable.
  return given ? given : env_text(env, variable);
}

enum class HeadText { Url, Token };

// A URL or token goes into the request head as it stands, so one that could end a header line
// there, or that is no text at all, is refused, named as the user gave it; so is a URL that names
// a user, or that may name one, which would show its password wherever the URL is shown. The value
// is not shown: a token is a secret, and so is a password.
std::expected<std::optional<std::string>, CliError> request_head_text(const std::optional<std::string>& given,
                                                                      const Environment& env, std::string_view option,
                                                                      std::string_view variable, HeadText what) {
  std::optional<std::string> text = option_text(given, env, variable);
  // An absent value is returned as absent, without any checks.
  if (!text) return text;
  const auto refused = [&](std::string_view expected) {
    // The error names whichever source supplied the value: for example "--routing-model-url" when
    // it came from the command line, else the variable name.
    const std::string_view source = given ? option : variable;
    return std::unexpected(CliError::usage(fmt::format("invalid {}: expected {}", source, expected)));
  };
  if (const std::optional<models::HeadTextFault> fault = models::request_head_text_fault(*text)) {
    return refused(*fault == models::HeadTextFault::NotUtf8 ? "valid UTF-8 text" : "text without control characters");
  }
  if (what == HeadText::Url) {
    // Both Named and Possible are refused. Possible covers a URL whose host and port cannot be
    // read, so a user part cannot be ruled out.
    switch (models::user_part_in(*text)) {
      case models::UserPart::Named:
        return refused("a URL without a user name or password");
      case models::UserPart::Possible:
        return refused(
            "a URL whose host and port can be read (the URL is not shown: it may hold a user name or password)");
      case models::UserPart::None:
        break;
    }
  }
  return text;
}

// An absent text stays absent; a present one must parse.
template <class T>
std::expected<std::optional<T>, CliError> parse_if_present(const std::optional<std::string>& text,
                                                           std::expected<T, CliError> (*parse)(std::string_view)) {
  // Absence is not an error; only a present text can fail to parse.
  if (!text) return std::nullopt;
  std::expected<T, CliError> parsed = parse(*text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return *parsed;
}

std::expected<CliModelOptions, CliError> resolve_group(const CliModelFlags& flags, const GroupSource& source,
                                                       const Environment& env) {
  auto text = [&](TextField field, std::string_view suffix) {
    // For the routing group with suffix "ID", this reads TOVIK_ROUTING_MODEL_ID.
    return option_text(flags.*field, env, fmt::format("{}{}", source.prefix, suffix));
  };
  auto head_text = [&](TextField field, std::string_view option_suffix, std::string_view suffix, HeadText what) {
    // The option name, for example "--default-model-" plus "url", is used only to name the source
    // in an error.
    return request_head_text(flags.*field, env, fmt::format("{}{}", source.option_prefix, option_suffix),
                             fmt::format("{}{}", source.prefix, suffix), what);
  };
  CliModelOptions group;
  // The group is resolved in a fixed order (url, id, kind, path, context tokens, backend, token)
  // and the first failure is returned, so a bad URL hides a bad kind given alongside it.
  auto url = head_text(source.url, "url", "URL", HeadText::Url);
  if (!url) return std::unexpected(std::move(url.error()));
  group.url = std::move(*url);
  group.model_id = text(source.model_id, "ID");

  auto kind = parse_if_present(text(source.kind, "KIND"), &parse_model_kind);
  if (!kind) return std::unexpected(std::move(kind.error()));
  group.kind = *kind;

  group.path = text(source.path, "PATH");

  // A command-line count is already a number. Only the variable needs parsing, and its failure
  // ends the resolution.
  if (const std::optional<std::uint32_t>& given = flags.*source.context_tokens) {
    group.context_tokens = given;
  } else {
    auto from_env = env_u32(env, source.context_variable);
    if (!from_env) return std::unexpected(std::move(from_env.error()));
    group.context_tokens = *from_env;
  }

  auto backend = parse_if_present(text(source.backend, "BACKEND"), &parse_local_llm_backend);
  if (!backend) return std::unexpected(std::move(backend.error()));
  group.backend = *backend;

  auto token = head_text(source.token, "token", "TOKEN", HeadText::Token);
  if (!token) return std::unexpected(std::move(token.error()));
  group.token = std::move(*token);
  return group;
}

// Only the plain and routing groups are consulted here; the default group's path is checked
// separately.
bool any_path(const CliModelOptions& a, const CliModelOptions& b) { return a.path || b.path; }

// Passes every combination that the runtime set-up can build, and names what is missing otherwise.
std::expected<void, CliError> check_completeness(const CliModelConfig& config) {
  // This is nullopt when the routing group has its own URL but no kind, which makes routing_local
  // false.
  const std::optional<ModelProviderKind> routing_kind = effective_routing_kind(config);
  const ModelProviderKind default_kind = effective_default_kind(config);
  const bool routing_local = routing_kind == ModelProviderKind::BuiltInLocal;
  const bool default_local = default_kind == ModelProviderKind::BuiltInLocal;
  const bool configured = is_model_configured(config);

  // For example, "--model-kind local" with no path in the plain or routing group fails here, even
  // if --default-model-path is given.
  if (routing_local && !any_path(config.model, config.routing)) {
    return std::unexpected(
        CliError::usage("built_in_local model config requires --model-path or --routing-model-path"));
  }
  if (default_local && !any_path(config.model, config.routing) && !config.default_.path) {
    return std::unexpected(CliError::usage(
        "built_in_local default model config requires --default-model-path, --model-path, or "
        "--routing-model-path"));
  }
  // configured is true once any url, id, path or kind is given anywhere. For example, a lone
  // --default-model-path makes it true: the default kind falls back to openai_compatible and the
  // routing kind is unset, so the missing URL fails here.
  if (configured && !routing_local && !config.model.url && !config.routing.url) {
    return std::unexpected(CliError::usage("run-text model config requires --model-url or --routing-model-url"));
  }
  // This applies even to a local routing model, and a default group's model id does not satisfy
  // it.
  if (configured && !config.model.model_id && !config.routing.model_id) {
    return std::unexpected(CliError::usage("run-text model config requires --model-id or --routing-model-id"));
  }
  // A local routing model lets the checks above pass without any URL, yet a default model of
  // another kind still needs one to be called at all.
  if (configured && !default_local && !config.model.url && !config.routing.url && !config.default_.url) {
    return std::unexpected(CliError::usage(
        "a default model that is not built_in_local requires --default-model-url, --model-url, or "
        "--routing-model-url"));
  }
  // With nothing configured, no kind is set anywhere, so neither local check can fire and every
  // check passes.
  return {};
}

}  // namespace

std::expected<ModelProviderKind, CliError> parse_model_kind(std::string_view text) {
  for (const KindName& name : KIND_NAMES) {
    // A linear scan that returns the first exact match.
    if (name.text == text) return name.kind;
  }
  return std::unexpected(CliError::usage(
      fmt::format("unsupported model kind '{}', expected openai, openai_compatible, claude, or built_in_local",
                  support::text::escape_for_terminal(text))));
}

std::expected<LocalLlmBackend, CliError> parse_local_llm_backend(std::string_view text) {
  // Only these exact lower-case words are accepted.
  if (text == "auto") return LocalLlmBackend::Auto;
  if (text == "cpu") return LocalLlmBackend::Cpu;
  if (text == "metal") return LocalLlmBackend::Metal;
  return std::unexpected(CliError::usage(fmt::format("unsupported local LLM backend '{}', expected auto, cpu, or metal",
                                                     support::text::escape_for_terminal(text))));
}

std::expected<std::optional<std::uint32_t>, CliError> env_u32(const Environment& env, std::string_view name) {
  const std::optional<std::string> value = env_text(env, name);
  if (!value) return std::nullopt;
  std::string_view digits = *value;
  // Only one plus sign is removed: "++5" leaves "+5", which from_chars rejects.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint32_t number = 0;
  // from_chars takes no sign of its own, reads leading zeros as decimal and reports overflow.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // This rejects "" and a lone "+", trailing text such as "12k", a leading space, and overflow
  // such as "4294967296". "007" reads as 7. The message names the variable but never its value.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::unexpected(CliError::usage(fmt::format("invalid {}: expected unsigned integer", name)));
  }
  return number;
}

bool env_flag(const Environment& env, std::string_view name) {
  const std::optional<std::string> value = env_text(env, name);
  // Case-sensitive: "TRUE" or "0" gives false, and an unset variable gives false.
  return value && (*value == "1" || *value == "on" || *value == "yes" || *value == "true");
}

std::optional<ModelProviderKind> effective_routing_kind(const CliModelConfig& config) {
  if (config.routing.kind) return config.routing.kind;
  // A routing URL without a kind does not inherit the plain kind; for example, a local plain kind
  // plus a routing URL gives nullopt.
  if (!config.routing.url) return config.model.kind;
  return std::nullopt;
}

ModelProviderKind effective_default_kind(const CliModelConfig& config) {
  if (config.default_.kind) return *config.default_.kind;
  // The default group's own URL without a kind means openai_compatible, whatever kind the plain
  // group names.
  if (config.default_.url) return ModelProviderKind::OpenAiCompatible;
  if (config.model.kind) return *config.model.kind;
  if (config.routing.kind) return *config.routing.kind;
  return ModelProviderKind::OpenAiCompatible;
}

bool is_model_configured(const CliModelConfig& config) {
  for (const CliModelOptions* group : {&config.model, &config.routing, &config.default_}) {
    // Token, context tokens and backend do not count toward being configured.
    if (group->url || group->model_id || group->path || group->kind) return true;
  }
  return false;
}

std::expected<CliModelConfig, CliError> resolve_cli_model_config(const CliModelFlags& flags, const Environment& env) {
  CliModelConfig config;

  auto plain = resolve_group(flags, PLAIN_SOURCE, env);
  if (!plain) return std::unexpected(std::move(plain.error()));
  config.model = std::move(*plain);

  // The local backend belongs to no group and falls back to Auto when neither option nor variable
  // gives it.
  auto local_backend = parse_if_present(option_text(flags.local_llm_backend, env, "TOVIK_LOCAL_LLM_BACKEND"),
                                        &parse_local_llm_backend);
  if (!local_backend) return std::unexpected(std::move(local_backend.error()));
  config.local_llm_backend = local_backend->value_or(LocalLlmBackend::Auto);

  // A switch given on the command line stays on; the variable can turn it on but never off.
  config.debug_http = flags.debug_http || env_flag(env, "TOVIK_DEBUG_HTTP");
  config.debug_model = flags.debug_model || env_flag(env, "TOVIK_DEBUG_MODEL");

  auto routing = resolve_group(flags, ROUTING_SOURCE, env);
  if (!routing) return std::unexpected(std::move(routing.error()));
  config.routing = std::move(*routing);

  auto default_group = resolve_group(flags, DEFAULT_SOURCE, env);
  if (!default_group) return std::unexpected(std::move(default_group.error()));
  config.default_ = std::move(*default_group);

  // The checks run only after every group has parsed, so a parse error is reported before any
  // missing option.
  if (auto complete = check_completeness(config); !complete) return std::unexpected(std::move(complete.error()));
  return config;
}

}  // namespace cli
