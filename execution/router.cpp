/*
 * Turns the registered plugins into a prompt for the routing model and reads its free-form reply
 * back into one registered action id. The reply yields a few distinct candidates in a fixed order:
 * the whole reply, its first line with text, then the "action" and "action_id" strings of a JSON
 * object reply. Each candidate is tried first as an exact id, then as a unique prefix of an id
 * with or without "_audit", and the first candidate that resolves wins. A reply is read as JSON
 * only after a SAX pass has bounded its nesting. build_routing_registry makes the per-call
 * registry whose plugins feed both the prompt and the reply reading.
 */
#include "execution/router.hpp"

#include <algorithm>
#include <cstddef>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "plugins/builtin_plugins.hpp"
#include "plugins/builtin_tools.hpp"
#include "support/text/white_space.hpp"

namespace execution {

namespace {

using Json = nlohmann::json;

// Deeper replies are not read as JSON at all; a routing reply is never nested this far.
constexpr std::size_t max_json_depth = 128;

// A SAX pass that only checks the nesting depth, so that the real parse never sees a reply
// nested deeper than the limit.
class DepthCheck final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // Objects and arrays count together, and returning false stops the SAX parse: the test's object
  // holding 127 nested arrays reaches depth 128 and passes, while one more bracket makes sax_parse
  // fail.
  bool start_object(std::size_t) override { return ++depth_ <= max_json_depth; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return ++depth_ <= max_json_depth; }
  bool end_array() override { return leave(); }
  // A syntax error also fails this pass, so invalid JSON never reaches the real parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool leave() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
};

// The reply as a JSON object, when the whole reply (white space around it aside) is one.
std::optional<Json> parse_reply_object(std::string_view reply) {
  // The JSON parser would skip a leading byte-order mark, which is no white space to a reader.
  if (reply.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  DepthCheck depth_check;
  if (!Json::sax_parse(reply, &depth_check)) return std::nullopt;
  // With exceptions off, a failed parse yields a discarded value, which is not an object and is
  // refused below like arrays and scalars.
  Json value = Json::parse(reply, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

// Returns the raw line, with a trailing CR dropped, so the caller normalizes it again. Lines split
// on LF only: "\r\n  \n quorvel_audit.generate_audit\r\n..." skips "\r" and "  " and returns the
// third line without its CR.
std::optional<std::string_view> first_nonblank_line(std::string_view reply) {
  while (true) {
    const std::size_t end = reply.find('\n');
    std::string_view line = reply.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!normalize_route_candidate(line).empty()) return line;
    // No line feed is left, so the last line was blank too.
    if (end == std::string_view::npos) return std::nullopt;
    reply.remove_prefix(end + 1);
  }
}

std::vector<std::string> route_candidates(std::string_view reply) {
  std::vector<std::string> candidates;
  // Candidates are normalized, and empty ones and repeats are dropped. A one-line reply therefore
  // gives one candidate, not two, and an empty candidate, which every id would begin with, never
  // reaches prefix matching.
  const auto add = [&candidates](std::string_view raw) {
    std::string candidate = normalize_route_candidate(raw);
    if (!candidate.empty() && std::ranges::find(candidates, candidate) == candidates.end()) {
      candidates.push_back(std::move(candidate));
    }
  };
  // The order matters because parse_router_reply stops at the first candidate that resolves: the
  // whole reply comes before its first line, and both come before the JSON fields.
  add(reply);
  if (const auto line = first_nonblank_line(reply)) add(*line);
  if (const auto object = parse_reply_object(reply)) {
    for (const char* key : {"action", "action_id"}) {
      const auto field = object->find(key);
      // Non-string values are skipped: in {"action": 7, "action_id":
      // "quorvel_systems.run_pipeline"} only the action_id string becomes a candidate.
      if (field != object->end() && field->is_string()) add(field->get_ref<const std::string&>());
    }
  }
  return candidates;
}

// Every registered action id: plugins in id order, actions in declaration order.
std::vector<std::string_view> registered_action_ids(const plugins::PluginRegistry& plugins) {
  // The views point into the registry's action specs, so they stay valid only while the registry
  // is alive and unchanged.
  std::vector<std::string_view> ids;
  for (const auto& [plugin_id, plugin] : plugins) {
    for (const plugins::ActionSpec& action : plugin.actions) ids.push_back(action.id);
  }
  return ids;
}

// The id itself, or the id followed by a space and whatever the model added to explain it.
bool names_action_exactly(std::string_view candidate, std::string_view action_id) {
  // "quorvel_audit.generate_auditing" begins with an id, but the next character is 'i', so it is
  // not an exact name. A line feed after the id is not a space either, which is why the reply's
  // first line is also tried.
  return candidate.starts_with(action_id) &&
         (candidate.size() == action_id.size() || candidate[action_id.size()] == ' ');
}

std::string without_audit_marker(std::string_view action_id) {
  constexpr std::string_view marker = "_audit";
  std::string result;
  // Removes every occurrence, not only a trailing one: "quorvel_audit.generate_audit" becomes
  // "quorvel.generate".
  for (std::size_t at; (at = action_id.find(marker)) != std::string_view::npos;) {
    result.append(action_id.substr(0, at));
    action_id.remove_prefix(at + marker.size());
  }
  result.append(action_id);
  return result;
}

}  // namespace

plugins::Registry build_routing_registry(const CliRuntime& runtime) {
  plugins::Registry registry;
  // The tools are filled in before the plugins are registered, because plugin registration is
  // handed this tool registry.
  plugins::register_builtin_tools(registry.tools);
  for (const models::ModelEndpoint& endpoint : runtime.endpoints) registry.register_model_endpoint(endpoint);
  registry.model_selection = plugins::ModelSelection{.routing_model = runtime.routing_endpoint_id,
                                                     .default_model = runtime.default_endpoint_id};
  plugins::register_builtin_plugins(registry.plugins, registry.tools);
  return registry;
}

std::string build_router_prompt(const plugins::PluginRegistry& plugins, std::string_view text) {
  std::string prompt = "ACTIONS\n";
  for (const auto& [plugin_id, plugin] : plugins) {
    for (const plugins::ActionSpec& action : plugin.actions) {
      prompt += fmt::format(
          "- id={} plugin={} plugin_description={} action_description={} input_schema={} "
          "output_schema={}\n",
          action.id, plugin.plugin.id, plugin.plugin.description, action.description,
          action.input_schema, action.output_schema);
    }
  }
  // The user's text follows exactly as given, with its outer white space and line feeds kept and
  // nothing marking its end.
  prompt += "USER\n";
  prompt += text;
  return prompt;
}

std::optional<std::string> parse_router_reply(std::string_view reply,
                                              const plugins::PluginRegistry& plugins) {
  const std::vector<std::string_view> action_ids = registered_action_ids(plugins);
  // Within each candidate, every id is checked for an exact name before any prefix match. So
  // "demo.ask" picks demo.ask even though demo.ask_more also begins with it.
  for (const std::string& candidate : route_candidates(reply)) {
    for (std::string_view action_id : action_ids) {
      if (names_action_exactly(candidate, action_id)) return std::string(action_id);
    }
    // A prefix counts only when exactly one id matches. "quorvel" begins both built-in ids, the
    // audit one once "_audit" is removed, so it gives two matches and the next candidate is tried.
    if (const auto matches = match_action_prefix(action_ids, candidate); matches.size() == 1) {
      return std::string(matches.front());
    }
  }
  return std::nullopt;
}

std::string normalize_route_candidate(std::string_view text) {
  constexpr std::string_view punctuation = "\"'`,.;{}";
  const auto is_punctuation = [punctuation](char c) { return punctuation.find(c) != std::string_view::npos; };
  // Repeats until a pass changes nothing, because white space and punctuation can alternate: "' \"
  // id \" '" needs three passes that change it. before starts at size + 1 so that the first pass
  // always runs.
  for (std::size_t before = text.size() + 1; text.size() != before;) {
    before = text.size();
    // Besides ASCII white space, this also trims the no-break and ideographic spaces used in the
    // test.
    text = support::text::trim_white_space(text);
    while (!text.empty() && is_punctuation(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_punctuation(text.back())) text.remove_suffix(1);
  }
  return std::string(text);
}

std::vector<std::string_view> match_action_prefix(const std::vector<std::string_view>& action_ids,
                                                  std::string_view candidate) {
  std::vector<std::string_view> matches;
  for (std::string_view action_id : action_ids) {
    // Both forms are tried, so "a_audit.x" and "a.x" each find "a_audit.x_audit". An empty
    // candidate would match every id.
    if (action_id.starts_with(candidate) || without_audit_marker(action_id).starts_with(candidate)) {
      matches.push_back(action_id);
    }
  }
  return matches;
}

}  // namespace execution
