// Runs the real program against a fake model server on 127.0.0.1 that records the raw bytes of
// every request and answers with canned replies.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/runtime_setup.hpp"
#include "execution/audit_prompts.hpp"
#include "execution/router.hpp"
#include "support/testing/run_program.hpp"

namespace cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Reads the whole file in binary, so recorded request bytes, CR and NUL included, are compared
// unchanged.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes a reply file byte for byte; the temporary stream is flushed and closed at the end of the
// statement.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The name joins the process id, the given name and a per-process counter. Repeated servers within
// one run and parallel test processes thus get separate directories, and remove_all first clears a
// leftover of the same name.
fs::path fresh_directory(std::string_view name) {
  static int count = 0;
  fs::path dir = fs::temp_directory_path() / fmt::format("http_provider_program_test.{}.{}.{}", getpid(), name, ++count);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Builds an argv-style array ending in nullptr. The pointers point into texts, which must outlive
// the array and not be resized meanwhile.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Which loopback address the fake server listens on.
enum class Loopback { Ipv4, Ipv6 };

// The fake server of cli/testdata, answering connection N with replies[N] (empty: close at once).
// On IPv6 it may find no loopback address to listen on; its port is then 0.
class FakeModelServer {
 public:
  // Writes reply.0, reply.1 and so on into its directory, then starts the server script through
  // python3 found on PATH. The child's standard output goes to a pipe, and the first line it
  // prints is read as its port.
  explicit FakeModelServer(const std::vector<std::string>& replies, Loopback loopback = Loopback::Ipv4)
      : dir_(fresh_directory("server")), host_(loopback == Loopback::Ipv6 ? "[::1]" : "127.0.0.1") {
    for (std::size_t i = 0; i < replies.size(); ++i) write_file(dir_ / fmt::format("reply.{}", i), replies[i]);
    // out[0] is the read end kept here; out[1] becomes the child's standard output.
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The child closes its copy of the read end, so only this process holds it.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> argv = {"python3", FAKE_MODEL_SERVER, dir_.string()};
    if (loopback == Loopback::Ipv6) argv.push_back("--ipv6");
    // environ hands the test's own environment to the server.
    EXPECT_EQ(posix_spawnp(&pid_, "python3", &actions, nullptr, pointers(argv).data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the write end here lets read return 0 once the child's output closes, so a server
    // that dies before printing does not block the loop below.
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    // An empty line, as when the server could not start, leaves port 0.
    port_ = line.empty() ? 0 : std::stoi(line);
    // Only IPv4 must start. On IPv6 a port of 0 means there is no loopback address, and the caller
    // skips the case.
    if (loopback == Loopback::Ipv4) {
      EXPECT_NE(port_, 0) << "the fake server did not start";
    }
  }
  // stop(0ms) ends a still running server at once; after an explicit stop it does nothing.
  ~FakeModelServer() {
    stop(0ms);
    fs::remove_all(dir_);
  }
  FakeModelServer(const FakeModelServer&) = delete;
  FakeModelServer& operator=(const FakeModelServer&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path = "/v1") const { return fmt::format("http://{}:{}{}", host_, port_, path); }

  // Lets the server finish the replies it was given for up to `grace`, then ends it.
  void stop(std::chrono::milliseconds grace = 10s) {
    // pid_ is 0 before a successful spawn and after a stop, so repeated calls return here.
    if (pid_ <= 0) return;
    const auto give_up = std::chrono::steady_clock::now() + grace;
    // waitpid with WNOHANG returns 0 while the child runs, and its pid or -1 once there is nothing
    // left to wait for, which ends the loop.
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= give_up) {
        // Past the grace period the server is sent SIGTERM and reaped with a blocking wait, so no
        // zombie remains.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    pid_ = 0;
  }

  // The raw bytes of request N; call after `stop`.
  std::optional<std::string> request(int index) const {
    // Requests are recorded as request.N beside the replies. A connection that never came leaves
    // no file, hence nothing is returned.
    const fs::path path = dir_ / fmt::format("request.{}", index);
    if (!fs::exists(path)) return std::nullopt;
    return read_file(path);
  }

 private:
  fs::path dir_;
  std::string host_;
  // 0 whenever there is no server process left to wait for.
  pid_t pid_ = 0;
  int port_ = 0;
};

using Finished = support::testing::ProgramRun;

// Runs tovik with `args` in an environment of `variables` ("NAME=value") and no other TOVIK_ one.
Finished run_tovik(std::vector<std::string> args, std::vector<std::string> variables = {}) {
  // The program path goes first, as argv[0]. Only the listed variables and a fixed PATH are handed
  // to run_program as the environment.
  args.insert(args.begin(), TOVIK_PROGRAM);
  variables.push_back("PATH=/usr/bin:/bin");
  return support::testing::run_program(args, {.environment = std::move(variables)});
}

// Whether `text` shows any 12-character run of `secret`: a part that long identifies a key.
bool shows_part_of(std::string_view text, std::string_view secret) {
  // Slides a 12-character window over secret; a secret shorter than 12 characters never matches.
  // For example, the 19-character "sk-test-secret-7c1f" gives 8 windows, starting at 0 through 7.
  for (std::size_t at = 0; at + 12 <= secret.size(); ++at) {
    if (text.find(secret.substr(at, 12)) != std::string_view::npos) return true;
  }
  return false;
}

std::string http_reply(std::string_view status, std::string_view body) {
  // A reply with a status line and a JSON content type but no Content-Length, so the body is read
  // until the connection ends.
  return fmt::format("HTTP/1.1 {}\r\nContent-Type: application/json\r\n\r\n{}", status, body);
}

// Serialises a text as a JSON string literal, quotes and escapes included.
std::string json_text(std::string_view text) { return nlohmann::json(text).dump(); }

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // Each search resumes after the inserted text, so a replacement that contains from is not
  // replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The answer of a server of `kind`, as the body it would send.
std::string answer_body(std::string_view kind, std::string_view text) {
  // The kind "claude" answers with a content array of text parts and usage counts. Every other
  // kind answers with a choices array holding an assistant message.
  if (kind == "claude") {
    return fmt::format(R"({{"content":[{{"type":"text","text":{}}}],"usage":{{"input_tokens":10,"output_tokens":2}}}})",
                       json_text(text));
  }
  return fmt::format(R"({{"choices":[{{"message":{{"role":"assistant","content":{}}}}}]}})", json_text(text));
}

// One model call as it must arrive: head and body.
std::string expected_request(int port, std::string_view kind, std::string_view token, std::string_view model,
                             std::string_view system, std::string_view user, int max_tokens, bool audit_schema) {
  // Builds the request byte for byte: request line, fixed headers, the body's Content-Length, the
  // credential header, a blank line and the body. Object keys are listed in alphabetical order at
  // every level, so the comparison holds for a serializer that writes keys sorted.
  std::string body;
  std::string headers;
  std::string path;
  // The "claude" kind posts to /v1/messages, with the token in x-api-key and the system prompt as
  // a top-level field. The others post to /v1/chat/completions, with a Bearer token and the system
  // prompt as the first message.
  if (kind == "claude") {
    path = "/v1/messages";
    headers = fmt::format("x-api-key: {}\r\nanthropic-version: 2023-06-01\r\n", token);
    body = fmt::format(R"({{"max_tokens":{},"messages":[{{"content":{},"role":"user"}}],"model":{},"system":{}}})",
                       max_tokens, json_text(user), json_text(model), json_text(system));
  } else {
    path = "/v1/chat/completions";
    headers = fmt::format("Authorization: Bearer {}\r\n", token);
    // Only the audit generation asks for a JSON-schema response format. It is spliced in after
    // "model" and before "stream", where alphabetical order puts "response_format".
    const std::string format =
        audit_schema ? R"(,"response_format":{"json_schema":{"name":"quorvel_audit_result_output_v1","schema":)"
                       R"({"additionalProperties":true,"type":"object"},"strict":false},"type":"json_schema"})"
                     : "";
    body = fmt::format(
        R"({{"max_tokens":{},"messages":[{{"content":{},"role":"system"}},{{"content":{},"role":"user"}}],)"
        R"("model":{}{},"stream":false}})",
        max_tokens, json_text(system), json_text(user), json_text(model), format);
  }
  return fmt::format(
      "POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\nAccept: application/json\r\n"
      "Content-Length: {}\r\nConnection: close\r\n{}\r\n{}",
      path, port, body.size(), headers, body);
}

// The body is everything after the first blank line of the head.
std::string body_of(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

// A run-text call that routes to the audit action makes three calls. These are the action router
// (128 tokens), the category router (32) and the audit generation (4096), each compared byte for
// byte for every provider kind.
TEST(HttpProviderProgram, SendsTheRoutingCategoryAndGenerationCallsOfEachKind) {
  const std::string text = "Please review my coaching offer";
  const std::string audit = R"({"schema":"quorvel_audit.result.output.v1","category":"offer"})";
  // The prompts are rebuilt from the runtime built with no model configuration, and the expected
  // requests are compared against them.
  const execution::CliRuntime debug_runtime = build_cli_runtime(CliModelConfig{});
  const std::string router_prompt = execution::build_router_prompt(debug_runtime.plugins, text);
  const std::string category_prompt = execution::build_category_router_prompt(text).value();
  const std::string audit_prompt = execution::build_audit_prompt(text, execution::AuditCategory::Offer)->prompt;

  for (const std::string kind : {"openai_compatible", "openai", "claude"}) {
    SCOPED_TRACE(kind);
    // Replies in order: the router's choice of action, the category "offer", then the audit JSON
    // the program must print. Each is in the shape of the kind under test.
    const std::vector<std::string> answers = {answer_body(kind, "quorvel_audit.generate_audit"),
                                              answer_body(kind, "offer"), answer_body(kind, audit)};
    FakeModelServer server({http_reply("200 OK", answers[0]), http_reply("200 OK", answers[1]),
                            http_reply("200 OK", answers[2])});
    // The URL ends in "/v1/" while the expected path is "/v1/chat/completions", so joining the
    // endpoint path must not double the slash.
    const Finished finished = run_tovik({"--model-url", server.url("/v1/"), "--model-kind", kind,
                                         "--routing-model-id", "router-m", "--default-model-id", "default-m",
                                         "--routing-model-token", "tok-routing", "--default-model-token",
                                         "tok-default", "--debug-http", "run-text", "--text", text});
    // stop waits up to 10 seconds for the server to finish, so every request file is written
    // before it is read.
    server.stop();

    // The category call goes to the routing endpoint, the generation to the default endpoint,
    // each with its own token.
    const std::vector<std::string> expected = {
        expected_request(server.port(), kind, "tok-routing", "router-m", execution::ROUTER_SYSTEM_PROMPT,
                         router_prompt, 128, false),
        expected_request(server.port(), kind, "tok-routing", "router-m", execution::category_router_instruction,
                         category_prompt, 32, false),
        expected_request(server.port(), kind, "tok-default", "default-m", execution::audit_generation_instruction,
                         audit_prompt, 4096, true),
    };
    // With --debug-http, each call is expected to add to standard error a request line (URL and
    // body) and a response line (raw body), and nothing else.
    std::string debug_lines;
    const std::string url = server.url(kind == "claude" ? "/v1/messages" : "/v1/chat/completions");
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(server.request(static_cast<int>(i)), expected[i]) << "request " << i;
      debug_lines += fmt::format("tovik debug http request url={} body={}\n", url, body_of(expected[i]));
      debug_lines += fmt::format("tovik debug http response body={}\n", answers[i]);
    }
    EXPECT_EQ(finished.exit_status, 0);
    // The audit JSON is printed as the answer, followed by one line feed.
    EXPECT_EQ(finished.out, audit + "\n");
    EXPECT_EQ(finished.err, debug_lines);
  }
}

// Each case gives the server's replies, then the exit status, standard output and standard error
// expected after the routing request's debug line. All cases make the same run-text call with a
// token on the default kind.
TEST(HttpProviderProgram, ReportsEachWayTheExchangeCanFail) {
  const std::string token = "sk-test-secret-7c1f";
  // Prefix of every failure of the first, routing call. Such failures end the program with status
  // 2.
  const std::string routing_failed = "error: routing model failed: model provider failed: ";
  const std::string body = R"({"choices":[{"message":{"content":"no action fits"}}]})";
  // An answer holding control characters and a line feed. The direct-answer case expects it
  // printed unchanged on standard output, while its debug line shows it escaped.
  const std::string answer_with_controls = "\x1B[1mbold\x1B[0m\xC2\x85\nnext line";
  struct Case {
    std::string name;
    std::vector<std::string> replies;
    std::string scheme;  // of the model URL
    bool listening;
    int status;
    std::string out;
    std::string err;  // after the debug line of the request
    std::string text = "hello";
  };
  const std::string right_to_left_override = "\xE2\x80\xAE";
  const std::string direct_answer = R"({"choices":[{"message":{"content":"direct answer"}}]})";
  // The debug lines after the routing request when no action fits and "hello" gets a direct answer.
  const std::string then_direct_answer =
      "tovik debug http response body=" + body + "\n"
      "tovik debug http request url={url} body={\"max_tokens\":1024,\"messages\":[{\"content\":\"hello\",\"role\":"
      "\"user\"}],\"model\":\"m\",\"stream\":false}\n"
      "tovik debug http response body=" + direct_answer + "\n";
  // In the chunked case the first chunk is 0x10 (16 bytes), and the second is sized in hex from
  // the rest of the body with a ";x=1" extension to be skipped. The 5 MB error body (5242880
  // bytes) is shown as its first 4096 bytes and "... (5238784 more bytes)". In the straddling case
  // the 0x1000-byte first chunk ends 6 characters into the token. The quote then stops at the 4090
  // "x" before it and counts 5242899 more bytes: the whole token plus 5 MB of "y".
  const std::vector<Case> cases = {
      {"chunked reply, then a direct answer",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "10\r\n" + body.substr(0, 16) + "\r\n" + fmt::format("{:x}", body.size() - 16) + ";x=1\r\n" + body.substr(16) +
            "\r\n0\r\n\r\n",
        http_reply("200 OK", direct_answer)},
       "http", true, 0, "direct answer\n", then_direct_answer},
      {"status 404 with the token echoed",
       {"HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n\r\nno model for key " + token}, "http", true, 2, "",
       routing_failed + "HTTP model provider returned status 404: no model for key [redacted]\n"},
      {"status 200 whose body is not JSON", {http_reply("200 OK", "<html>busy</html>")}, "http", true, 2, "",
       "tovik debug http response body=<html>busy</html>\n" + routing_failed +
           "model response is not JSON: expected value at line 1 column 1\n"},
      {"status 200 whose body is not JSON and would act on the terminal",
       {http_reply("200 OK", "\x1B]0;owned\x07"s + '\0' + "\rforged")}, "http", true, 2, "",
       R"(tovik debug http response body=\u{1b}]0;owned\u{7}\0\rforged)" "\n" + routing_failed +
           "model response is not JSON: expected value at line 1 column 1\n"},
      {"status 500 whose body would act on the terminal and forge a line",
       {"HTTP/1.1 500 Oops\r\nContent-Type: text/plain\r\n\r\n\x1B]0;owned\x07\x1B[2J\nerror: forged\xC2\x85"}, "http",
       true, 2, "",
       routing_failed + R"(HTTP model provider returned status 500: \u{1b}]0;owned\u{7}\u{1b}[2J\nerror: forged\u{85})" "\n"},
      {"status 500 whose body would reorder or break the line",
       {"HTTP/1.1 500 Oops\r\n\r\nabc" + right_to_left_override + "fed\xE2\x81\xA6x\xE2\x80\xA8y\xE2\x80\xA9z"}, "http",
       true, 2, "",
       routing_failed + R"(HTTP model provider returned status 500: abc\u{202e}fed\u{2066}x\u{2028}y\u{2029}z)" "\n"},
      {"a text with a bidi control, shown escaped in the debug lines",
       {http_reply("200 OK", body), http_reply("200 OK", R"({"choices":[{"message":{"content":"direct answer"}}]})")},
       "http", true, 0, "direct answer\n",
       "tovik debug http response body=" + body + "\n"
       R"(tovik debug http request url={url} body={"max_tokens":1024,"messages":[{"content":"hello\u{202e}","role":)"
       R"("user"}],"model":"m","stream":false})" "\n"
       "tovik debug http response body={\"choices\":[{\"message\":{\"content\":\"direct answer\"}}]}\n",
       "hello" + right_to_left_override},
      {"a direct answer keeps its controls byte for byte",
       {http_reply("200 OK", body), http_reply("200 OK", answer_body("openai", answer_with_controls))}, "http", true, 0,
       answer_with_controls + "\n",
       "tovik debug http response body=" + body + "\n"
       "tovik debug http request url={url} body={\"max_tokens\":1024,\"messages\":[{\"content\":\"hello\",\"role\":"
       "\"user\"}],\"model\":\"m\",\"stream\":false}\n"
       R"(tovik debug http response body={"choices":[{"message":{"role":"assistant","content":)"
       R"("\u001b[1mbold\u001b[0m\u{85}\nnext line"}}]})" "\n"},
      {"an interim 100 Continue before each reply",
       {"HTTP/1.1 100 Continue\r\n\r\n" + http_reply("200 OK", body),
        "HTTP/1.1 100 Continue\r\n\r\n" + http_reply("200 OK", direct_answer)},
       "http", true, 0, "direct answer\n", then_direct_answer},
      {"a 5 MB error body, its first 4 KiB shown",
       {"HTTP/1.1 500 Oops\r\n\r\n" + std::string(5 << 20, 'x')}, "http", true, 2, "",
       routing_failed + "HTTP model provider returned status 500: " + std::string(4096, 'x') + "... (" +
           std::to_string((5 << 20) - 4096) + " more bytes)\n"},
      {"a 5 MB chunked error body whose token straddles the cut",
       {"HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n" + std::string(4090, 'x') +
        token.substr(0, 6) + "\r\n" + fmt::format("{:x}", (5 << 20) + token.size() - 6) + "\r\n" +
        token.substr(6) + std::string(5 << 20, 'y') + "\r\n0\r\n\r\n"},
       "http", true, 2, "",
       routing_failed + "HTTP model provider returned status 500: " + std::string(4090, 'x') + "... (" +
           std::to_string((5 << 20) + token.size()) + " more bytes)\n"},
      {"server that closes at once", {""}, "http", true, 2, "",
       routing_failed + "HTTP response missing header separator\n"},
      {"nothing listening", {}, "http", false, 2, "",
       routing_failed + "failed to connect to 127.0.0.1:{port}: Connection refused\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A server is started even for "nothing listening", so that its port is one that was just
    // freed.
    FakeModelServer server(c.replies);
    int port = server.port();
    // With no grace the server is killed at once, and a connection to its port is refused.
    if (!c.listening) {
      server.stop(0ms);  // the port is free again: nobody listens there
    }
    // The base URL has no trailing slash; {url} in the expectations becomes this base plus
    // "/chat/completions".
    const std::string base = fmt::format("http://127.0.0.1:{}/v1", port);
    const Finished finished = run_tovik({"--model-url", base, "--model-id", "m", "--model-token", token,
                                         "--debug-http", "run-text", "-t", c.text});
    server.stop();

    // Substitutes this run's values for the {url} and {port} placeholders of an expected text.
    const auto fill = [&](std::string text) {
      return replace_all(replace_all(std::move(text), "{url}", base + "/chat/completions"), "{port}",
                         std::to_string(port));
    };
    const std::string routing_line = fill(replace_all(
        "tovik debug http request url={url} body={\"max_tokens\":128,\"messages\":[{\"content\":" +
            json_text(execution::ROUTER_SYSTEM_PROMPT) + ",\"role\":\"system\"},{\"content\":" +
            json_text(execution::build_router_prompt(build_cli_runtime(CliModelConfig{}).plugins, c.text)) +
            ",\"role\":\"user\"}],\"model\":\"m\",\"stream\":false}\n",
        right_to_left_override, R"(\u{202e})"));
    EXPECT_EQ(finished.exit_status, c.status);
    EXPECT_EQ(finished.out, c.out);
    // Standard error must be exactly that routing line followed by the case's own text.
    EXPECT_EQ(finished.err, routing_line + fill(c.err));
    if (c.listening) {
      const std::optional<std::string> request = server.request(0);
      ASSERT_TRUE(request.has_value());
      // The token does reach the server, in the Authorization header of the first request.
      EXPECT_THAT(*request, HasSubstr("\r\nAuthorization: Bearer " + token + "\r\n"));
    }
    // The token travels only in its header line.
    EXPECT_THAT(finished.out + finished.err, Not(HasSubstr(token)));
  }
}

// Servers echo requests or configured tokens back, in answers, debug lines and errors. No
// 12-character run of any of the six secrets may be shown, while a placeholder shorter than a real
// key is left as it is.
TEST(HttpProviderProgram, NeverShowsAConfiguredTokenThatAServerEchoes) {
  const std::string plain = "sk-plain-0123456789abcdef";
  const std::string routing = "sk-routing-0123456789abcdef";
  const std::string default_token = "ak-default-0123456789abcdef";
  // Two tokens that overlap where an answer joins them, and one pasted with a space after it.
  const std::string overlapping_first = "sk-live-aaaaaaaaaaaa-K9x2";
  const std::string overlapping_second = "K9x2-bbbbbbbbbbbbbbbbbbbbbbbb";
  const std::string joined = "sk-live-aaaaaaaaaaaa-K9x2-bbbbbbbbbbbbbbbbbbbbbbbb";
  const std::string pasted = "sk-pasted-0123456789abcdef";
  const std::vector<std::string> secrets = {plain, routing, default_token, overlapping_first, overlapping_second,
                                            pasted};
  // Shorter than any real key: a word that an ordinary answer may hold, and then must keep.
  const std::string placeholder = "sk-no-key-required";
  // no_action makes the router pick no action, so the second call is the direct answer.
  const std::string no_action = http_reply("200 OK", answer_body("openai", "no action fits"));
  // In the echoed cases "{request}" is expected to come back as the raw request the server
  // received, credential header included.
  const std::string echo = http_reply("200 OK", answer_body("openai", "{request}"));
  const std::string claude_echo = http_reply("200 OK", answer_body("claude", "{request}"));
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::vector<std::string> replies;
    std::optional<int> echoed;  // the request whose echo is the answer
    std::string out = "";       // else the answer
    std::string error = "";     // the last line on standard error, if the command fails
  };
  // In "the routed action's reply" the echo is of request 2, the generation call after the router
  // and category calls. In the "{credential}" cases the expected output holds the header value as
  // sent: "Bearer " and the token trimmed of its spaces, redacted.
  const std::vector<Case> cases = {
      {"the plain token, in the direct answer", {"--model-token", plain}, {echo, echo}, 1},
      {"the routing token, which the default endpoint shares, from a claude server",
       {"--model-kind", "claude", "--routing-model-token", routing}, {claude_echo, claude_echo}, 1},
      {"the default token",
       {"--routing-model-token", routing, "--default-model-id", "d", "--default-model-token", default_token},
       {echo, echo}, 1},
      {"the routed action's reply",
       {"--model-token", plain},
       {http_reply("200 OK", answer_body("openai", "quorvel_audit.generate_audit")),
        http_reply("200 OK", answer_body("openai", "offer")), echo},
       2},
      {"another endpoint's token and one that no endpoint uses, in the direct answer",
       {"--model-token", plain, "--routing-model-token", routing, "--default-model-token", default_token},
       {no_action, http_reply("200 OK", answer_body("openai", "keys: " + routing + ", " + plain))}, std::nullopt,
       "keys: [redacted], [redacted]\n"},
      {"another endpoint's token in an error",
       {"--routing-model-token", routing, "--default-model-id", "d", "--default-model-token", default_token},
       {no_action, "HTTP/1.1 401 Unauthorized\r\n\r\nnot " + routing}, std::nullopt, "",
       "error: default model failed: model provider failed: HTTP model provider returned status 401: not "
       "[redacted]\n"},
      {"a placeholder token, which the answer keeps", {"--model-token", placeholder}, {echo, echo}, 1},
      // Padded to 20 characters, it is still the placeholder that a server reads.
      {"a placeholder padded with spaces, which the answer keeps", {"--model-token", placeholder + "  "},
       {echo, echo}, 1},
      {"two tokens that overlap in the direct answer",
       {"--model-token", overlapping_first, "--default-model-token", overlapping_second},
       {no_action, http_reply("200 OK", answer_body("openai", "keys: " + joined + "."))}, std::nullopt,
       "keys: [redacted].\n"},
      {"two tokens that overlap in an error",
       {"--routing-model-token", overlapping_second, "--default-model-id", "d", "--default-model-token",
        overlapping_first},
       {no_action, "HTTP/1.1 401 Unauthorized\r\n\r\nnot " + joined}, std::nullopt, "",
       "error: default model failed: model provider failed: HTTP model provider returned status 401: not "
       "[redacted]\n"},
      {"a token pasted with a space after it, echoed trimmed",
       {"--model-token", pasted + " "},
       {no_action, http_reply("200 OK", answer_body("openai", "your key: {credential}"))}, std::nullopt,
       "your key: Bearer [redacted]\n"},
      {"a claude token pasted with white space around it, echoed trimmed in an error",
       {"--model-kind", "claude", "--model-token", " " + pasted + " "},
       {"HTTP/1.1 401 Unauthorized\r\n\r\ninvalid x-api-key: {credential}"}, std::nullopt, "",
       "error: routing model failed: model provider failed: HTTP model provider returned status 401: invalid "
       "x-api-key: [redacted]\n"},
  };
  // Replaces each secret in list order. The overlapping cases state their output explicitly,
  // because in this order the joined text would keep "-bbbb..." of the second token.
  const auto hidden = [&secrets](std::string text) {
    for (const std::string& secret : secrets) text = replace_all(std::move(text), secret, "[redacted]");
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModelServer server(c.replies);
    // Every case runs run-text "hello" with --debug-http, so the final loop checks the debug lines
    // as well.
    std::vector<std::string> args = {"--model-url", server.url(), "--model-id", "m", "--debug-http"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"run-text", "-t", "hello"});
    const Finished finished = run_tovik(args);
    server.stop();

    // Status 2 when an error line is expected, 0 otherwise.
    EXPECT_EQ(finished.exit_status, c.error.empty() ? 0 : 2);
    if (c.echoed) {
      const std::optional<std::string> request = server.request(*c.echoed);
      ASSERT_TRUE(request.has_value());
      EXPECT_EQ(finished.out, hidden(*request) + "\n");
    } else {
      EXPECT_EQ(finished.out, c.out);
    }
    if (!c.error.empty()) {
      EXPECT_THAT(finished.err, EndsWith(c.error));
    }
    // Any 12-character run counts, so a token that is only partly redacted also fails.
    for (const std::string& secret : secrets) {
      EXPECT_FALSE(shows_part_of(finished.out + finished.err, secret)) << secret;
    }
  }
}

// The same token is echoed in four JSON spellings of one string. It must be redacted in an error
// body, and in both a debug line and the answer.
TEST(HttpProviderProgram, HidesATokenInEveryJsonSpellingThatAServerEchoes) {
  // The token holds "/", "<", ">" and "&", the characters the first two spellings escape.
  const std::string token = "wJalrXUtnFEMI/K7MDENG/bPxR+fi<CY>&EXAMPLEKEY";
  const auto every_character = [&token](std::string_view hex_format) {
    std::string spelled;
    // The format is only known at run time, hence fmt::runtime. Every character of the token is
    // ASCII, so its int value is its code point.
    for (const char c : token) spelled += fmt::format(fmt::runtime(hex_format), static_cast<int>(c));
    return spelled;
  };
  const std::vector<std::pair<std::string, std::string>> spellings = {
      {"as PHP writes it", replace_all(token, "/", R"(\/)")},
      {"as Go writes it",
       replace_all(replace_all(replace_all(token, "<", R"(\u003c)"), ">", R"(\u003e)"), "&", R"(\u0026)")},
      {"every character escaped, lower-case hex", every_character(R"(\u{:04x})")},
      {"every character escaped, upper-case hex", every_character(R"(\u{:04X})")},
  };
  const std::string no_action = http_reply("200 OK", answer_body("openai", "no action fits"));
  for (const auto& [name, spelled] : spellings) {
    SCOPED_TRACE(name);
    // The spelled token sits inside a JSON string, both in the error body and in the answer's
    // content.
    const std::string error_body = R"({"error":{"message":"Incorrect API key provided: )" + spelled + R"("}})";
    const std::string answer = R"({"choices":[{"message":{"content":"your key: )" + spelled + R"("}}]})";
    struct Place {
      std::string name;
      std::vector<std::string> replies;
      int status;
      std::string out;
      std::string err;  // a line that standard error holds
    };
    const std::vector<Place> places = {
        {"an error body", {"HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\n\r\n" + error_body}, 2, "",
         "error: routing model failed: model provider failed: HTTP model provider returned status 401: "
         R"({"error":{"message":"Incorrect API key provided: [redacted]"}})"
         "\n"},
        {"a debug line and the answer", {no_action, http_reply("200 OK", answer)}, 0, "your key: [redacted]\n",
         R"(tovik debug http response body={"choices":[{"message":{"content":"your key: [redacted]"}}]})"
         "\n"},
    };
    for (const Place& place : places) {
      SCOPED_TRACE(place.name);
      FakeModelServer server(place.replies);
      // Both places make the same run-text call with the token as the plain model token.
      const Finished finished = run_tovik({"--model-url", server.url(), "--model-id", "m", "--model-token", token,
                                           "--debug-http", "run-text", "-t", "hi"});
      server.stop();
      EXPECT_EQ(finished.exit_status, place.status);
      EXPECT_EQ(finished.out, place.out);
      EXPECT_THAT(finished.err, HasSubstr(place.err));
      EXPECT_FALSE(shows_part_of(finished.out + finished.err, token));
      // The escaped spelling is checked too, so a redaction that removes only the decoded token
      // fails.
      EXPECT_FALSE(shows_part_of(finished.out + finished.err, spelled));
    }
  }
}

// Each case gives a model URL, from --model-url or from TOVIK_MODEL_URL. It also gives either the
// request line the server must receive, or the end of standard error when nothing may be sent.
TEST(HttpProviderProgram, ReachesEveryUsableUrlFormAndRefusesAUserPart) {
  const std::string password = "s3cretPassw0rd";
  // {source} becomes the option or variable name the URL came from.
  const std::string user_part_refused = "error: invalid {source}: expected a URL without a user name or password\n";
  const std::string user_part_unread =
      "error: invalid {source}: expected a URL whose host and port can be read (the URL is not shown: it may hold a "
      "user name or password)\n";
  const std::string host_refused = "error: routing model failed: invalid model request: model URL host is invalid: ";
  struct Case {
    std::string name;
    std::string url;  // {host} and {port} of the server filled in
    Loopback loopback = Loopback::Ipv4;
    bool from_variable = false;
    std::optional<std::string> request_line = std::nullopt;  // of the first request; none: nothing is sent
    std::string err = "";                                      // else the end of standard error
  };
  // A query is kept after the joined endpoint path, with or without a base path. A fragment is
  // dropped together with everything after "#".
  const std::vector<Case> cases = {
      {"a query, after the joined path", "http://{host}:{port}/v1?api-version=2024-06-01", Loopback::Ipv4, false,
       "POST /v1/chat/completions?api-version=2024-06-01 HTTP/1.1"},
      {"a query without a path", "http://{host}:{port}?api-version=2024-06-01", Loopback::Ipv4, true,
       "POST /chat/completions?api-version=2024-06-01 HTTP/1.1"},
      {"a fragment, dropped", "http://{host}:{port}/v1/#models?x", Loopback::Ipv4, false,
       "POST /v1/chat/completions HTTP/1.1"},
      {"an IPv6 literal with a port", "http://{host}:{port}/v1", Loopback::Ipv6, false,
       "POST /v1/chat/completions HTTP/1.1"},
      {"a user and password", "http://alice:" + password + "@{host}:{port}/v1", Loopback::Ipv4, false, std::nullopt,
       user_part_refused},
      {"a user and password, from the variable", "http://alice:" + password + "@{host}:{port}/v1", Loopback::Ipv4,
       true, std::nullopt, user_part_refused},
      {"a user and password without a port", "http://alice:" + password + "@{host}/v1", Loopback::Ipv4, false,
       std::nullopt, user_part_refused},
      {"a user alone", "http://" + password + "@{host}:{port}/v1", Loopback::Ipv4, false, std::nullopt,
       user_part_refused},
      // A "/", "?" or "#" in the password ends the authority before the "@": what stands before it
      // cannot be read as a port, and is not quoted as one.
      {"a password holding a slash", "http://alice:s3cret/Passw0rd@{host}:{port}/v1", Loopback::Ipv4, false,
       std::nullopt, user_part_unread},
      {"a password holding a question mark, from the variable", "http://alice:s3cret?Passw0rd@{host}:{port}/v1",
       Loopback::Ipv4, true, std::nullopt, user_part_unread},
      {"a password holding a hash, before an IPv6 literal", "http://alice:s3cret#Passw0rd@{host}:{port}/v1",
       Loopback::Ipv6, false, std::nullopt, user_part_unread},
      // A password of digits before its "/" leaves a URL that reads: host "alice.invalid", port
      // 12345. It is looked up and fails, and neither the message nor the debug line shows it.
      {"a password holding a slash after digits", "http://alice.invalid:12345/Passw0rd@{host}:{port}/v1",
       Loopback::Ipv4, false, std::nullopt,
       "error: routing model failed: model provider failed: failed to connect to the model URL's host (not shown: "
       "the URL holds an \"@\" and may hold a user name or password): "},
      {"an at sign in the path after the host and port", "http://{host}:{port}/v1/models/name@001:predict",
       Loopback::Ipv4, false, "POST /v1/models/name@001:predict/chat/completions HTTP/1.1"},
      // A zone id means something on this machine only; Host goes without it.
      {"an IPv6 literal with a zone id", "http://[::1%25lo]:{port}/v1", Loopback::Ipv6, false,
       "POST /v1/chat/completions HTTP/1.1"},
      // Brackets hold an IPv6 literal and close: anything else is refused before any lookup.
      {"a name in brackets", "http://[localhost]:{port}/v1", Loopback::Ipv4, false, std::nullopt,
       host_refused + "[localhost]\n"},
      {"an unclosed bracket", "http://[::1/v1", Loopback::Ipv4, false, std::nullopt, host_refused + "[::1\n"},
      {"an unclosed bracket that ends in a port", "http://[::{port}/v1", Loopback::Ipv4, false, std::nullopt,
       host_refused + "[::{port}\n"},
      {"a bracket alone", "http://[/v1", Loopback::Ipv4, false, std::nullopt, host_refused + "[\n"},
      // Port 80, where nothing listens: the literal is connected to, not read as a port.
      {"an IPv6 literal without a port", "http://[::1]/v1", Loopback::Ipv4, false, std::nullopt,
       "error: routing model failed: model provider failed: failed to connect to [::1]:80: "},
      // The host is shown as every text from outside is: escaped.
      {"a host that would reorder the line", "http://exa\u202Emple.invalid:9/v1", Loopback::Ipv4, false, std::nullopt,
       "error: routing model failed: model provider failed: failed to connect to exa\\u{202e}mple.invalid:9: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModelServer server({http_reply("200 OK", answer_body("openai", "no action fits")),
                            http_reply("200 OK", answer_body("openai", "direct answer"))},
                           c.loopback);
    // Without an IPv6 loopback the server reports port 0, and the case is skipped with a note
    // instead of failing.
    if (server.port() == 0) {
      std::fprintf(stderr, "note: no IPv6 loopback address here, so \"%s\" was not run\n", c.name.c_str());
      continue;
    }
    const std::string host = c.loopback == Loopback::Ipv6 ? "[::1]" : "127.0.0.1";
    // Fills {host} and {port}. Cases that write their host literally, such as the zone id or the
    // brackets, only get the port.
    const std::string url =
        replace_all(replace_all(c.url, "{host}", host), "{port}", std::to_string(server.port()));
    std::vector<std::string> args = {"--model-id", "m", "--debug-http", "run-text", "-t", "hello"};
    std::vector<std::string> variables;
    if (c.from_variable) {
      variables.push_back("TOVIK_MODEL_URL=" + url);
    } else {
      // The option goes before the other arguments, ahead of the command name.
      args.insert(args.begin(), {"--model-url", url});
    }
    const Finished finished = run_tovik(args, variables);
    // A run expected to send gets 10 seconds to finish; one that must send nothing gets only 200
    // ms before the server is ended.
    server.stop(c.request_line ? 10s : 200ms);

    if (c.request_line) {
      EXPECT_EQ(finished.exit_status, 0) << finished.err;
      EXPECT_EQ(finished.out, "direct answer\n");
      const std::optional<std::string> request = server.request(0);
      ASSERT_TRUE(request.has_value());
      // The Host header must be the bare host and port; in the zone-id case that is "[::1]"
      // without "%25lo".
      EXPECT_THAT(*request, StartsWith(*c.request_line + "\r\nHost: " + host + ":" + std::to_string(server.port()) +
                                       "\r\n"));
    } else {
      EXPECT_EQ(finished.exit_status, 2);
      EXPECT_EQ(finished.out, "");
      const std::string source = c.from_variable ? "TOVIK_MODEL_URL" : "--model-url";
      // A full expected message ends with a line feed and is compared exactly. Otherwise it is a
      // prefix followed by a system error text, and only containment is checked.
      if (c.err.ends_with("\n")) {
        EXPECT_EQ(finished.err,
                  replace_all(replace_all(c.err, "{source}", source), "{port}", std::to_string(server.port())));
      } else {
        EXPECT_THAT(finished.err, HasSubstr(c.err));
      }
      // No request file means the program never reached the server.
      EXPECT_EQ(server.request(0), std::nullopt);
    }
    // Neither the password nor its halves on either side of the "/", "?" or "#" may be shown. The
    // same holds for 12345, the port of the misread URL.
    for (const std::string& piece : {password, "s3cret"s, "Passw0rd"s, "12345"s}) {
      EXPECT_THAT(finished.out + finished.err, Not(HasSubstr(piece)));
    }
    // The raw right-to-left override must never appear on standard error, only its escape.
    EXPECT_THAT(finished.err, Not(HasSubstr("\u202E")));
  }
}

TEST(HttpProviderProgram, HoldsOnlyTheFinalReplyWhateverComesBeforeIt) {
  // Held whole, 256 MiB of interim replies would show in the program's peak; a head without end
  // would grow until the program was stopped. The peak is compared with that of the same call
  // answered plainly, which the build (a sanitizer's, say) makes large or small.
  const std::string interim = "HTTP/1.1 100 Continue\r\nX-Pad: " + std::string(4000, 'p') + "\r\n\r\n";
  // Each interim reply is 4034 bytes: a 23-byte status line, a 4009-byte header line and a 2-byte
  // blank line. So 268435456 / 4034 gives 66543 of them.
  const std::size_t interim_count = (std::size_t{256} << 20) / interim.size();
  const std::string no_action = http_reply("200 OK", answer_body("openai", "no action fits"));
  const std::string answer = http_reply("200 OK", answer_body("openai", "direct answer"));
  // Each run gets its own server. The grace is 10 seconds after a success, and 200 ms after a
  // failure, when the second reply may never be asked for.
  const auto run = [&answer](const std::string& first_reply) {
    FakeModelServer server({first_reply, answer});
    Finished finished = run_tovik({"--model-url", server.url(), "--model-id", "m", "run-text", "-t", "hello"});
    server.stop(finished.exit_status == 0 ? 10s : 200ms);
    return finished;
  };
  // The baseline: the same call answered without interim replies.
  const Finished plain = run(no_action);
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  // A peak of zero would mean nothing was measured, and the comparison below would test nothing.
  ASSERT_GT(plain.peak_memory_kib, 0);

  struct Case {
    std::string name;
    std::string first_reply;
    int status;
    std::string err;  // the end of standard error
  };
  // "{repeat N}...{/repeat}" stands for N copies of the text between the markers. The endless head
  // is 10,000,000 header lines of 25 bytes, about 250 MB, and must be refused at the 1048576-byte
  // head limit.
  const std::vector<Case> cases = {
      {"256 MiB of interim replies", fmt::format("{{repeat {}}}{}{{/repeat}}", interim_count, interim) + no_action, 0,
       ""},
      {"an interim head that never ends",
       "HTTP/1.1 100 Continue\r\n{repeat 10000000}X-Pad: 0123456789abcdef\r\n{/repeat}", 2,
       "error: routing model failed: model provider failed: HTTP response head exceeds 1048576 bytes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Finished finished = run(c.first_reply);
    EXPECT_EQ(finished.exit_status, c.status);
    EXPECT_EQ(finished.out, c.status == 0 ? "direct answer\n" : "");
    EXPECT_THAT(finished.err, EndsWith(c.err));
    // The peak may exceed the baseline by less than 64 MiB (64 × 1024 KiB), a quarter of the
    // interim bytes sent.
    EXPECT_LT(finished.peak_memory_kib - plain.peak_memory_kib, 64 * 1024)
        << finished.peak_memory_kib << " KiB at most against " << plain.peak_memory_kib << " KiB";
  }
}

// Each case puts a carriage return, a line feed, a C1 control or a non-UTF-8 byte into a token or
// a model URL, by option or by variable. The program must refuse it by name before sending
// anything.
TEST(HttpProviderProgram, RefusesATokenOrUrlThatCouldForgeTheRequestHead) {
  const std::string injected_header = "sk-x\r\nX-Injected: 1";
  const std::string early_body = "sk-x\r\n\r\n{\"model\":\"other\"}";
  struct Case {
    std::vector<std::string> options;  // after the model URL and id
    std::vector<std::string> variables;
    std::string named;                 // in the message
    std::string url_suffix = "";       // after the server's URL
    std::string expected = "text without control characters";
  };
  const std::string utf8 = "valid UTF-8 text";
  const std::vector<Case> cases = {
      {{"--model-token", injected_header}, {}, "--model-token"},
      {{"--routing-model-token", early_body}, {}, "--routing-model-token"},
      {{}, {"TOVIK_DEFAULT_MODEL_TOKEN=" + injected_header}, "TOVIK_DEFAULT_MODEL_TOKEN"},
      {{}, {"TOVIK_MODEL_TOKEN=sk-x\nX-Injected: 1"}, "TOVIK_MODEL_TOKEN"},
      {{}, {}, "--model-url", " HTTP/1.1\r\nX-Injected: 1\r\n"},
      {{"--default-model-url", "http://127.0.0.1:9/v1\r\nX-Injected: 1"}, {}, "--default-model-url"},
      {{}, {"TOVIK_ROUTING_MODEL_URL=http://127.0.0.1:9/v1\r\n"}, "TOVIK_ROUTING_MODEL_URL"},
      {{"--model-token", "sk-abc\u0085def"}, {}, "--model-token"},
      // Bytes that are not UTF-8; a parser that reads the head as Latin-1 takes 0x85 for NEL.
      {{"--model-token", "sk-abc\x85" "def"}, {}, "--model-token", "", utf8},
      {{"--default-model-token", "sk-\xFF"}, {}, "--default-model-token", "", utf8},
      {{}, {}, "--model-url", "\x85", utf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    FakeModelServer server({http_reply("200 OK", answer_body("openai", "no action fits")),
                            http_reply("200 OK", answer_body("openai", "answer"))});
    // url_suffix appends bad bytes to an otherwise working server URL.
    std::vector<std::string> args = {"--model-url", server.url() + c.url_suffix, "--model-id", "m"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"run-text", "-t", "hello"});
    const Finished finished = run_tovik(args, c.variables);
    // No request is expected, so the server is given only 200 ms.
    server.stop(200ms);
    EXPECT_EQ(finished.exit_status, 2);
    EXPECT_EQ(finished.out, "");
    // The message names where the value came from and what was expected; the value itself is not
    // shown.
    EXPECT_EQ(finished.err, "error: invalid " + c.named + ": expected " + c.expected + "\n");
    EXPECT_EQ(server.request(0), std::nullopt);
  }
}

// The server speaks plain HTTP. An https URL must be refused before any connection, with no
// request recorded and status 2.
TEST(HttpProviderProgram, RefusesHttpsBeforeConnecting) {
  FakeModelServer server({http_reply("200 OK", R"({"choices":[{"message":{"content":"x"}}]})")});
  const Finished finished = run_tovik({"--model-url", fmt::format("https://127.0.0.1:{}/v1", server.port()),
                                       "--model-id", "m", "--debug-http", "run-text", "-t", "hello"});
  server.stop(200ms);
  EXPECT_EQ(finished.exit_status, 2);
  EXPECT_EQ(finished.out, "");
  EXPECT_EQ(finished.err,
            "error: routing model failed: invalid model request: CLI HTTP model transport currently supports only "
            "http:// URLs\n");
  EXPECT_EQ(server.request(0), std::nullopt);
}

TEST(HttpProviderProgram, ReportsAClosedStandardOutputAfterTheNetworkWasUsed) {
  // The connection opens descriptors of the run time's own; one of them must not take the place
  // of the closed standard output, which would swallow an answer of eight bytes with its line feed.
  FakeModelServer server({http_reply("200 OK", answer_body("openai_compatible", "no action fits")),
                          http_reply("200 OK", answer_body("openai_compatible", "1234567"))});
  // sh closes its standard output with >&- and then execs tovik ($0) with the remaining arguments,
  // so tovik starts with descriptor 1 closed.
  const Finished finished = support::testing::run_program(
      {"/bin/sh", "-c", "exec \"$0\" \"$@\" >&-", TOVIK_PROGRAM, "--model-url", server.url(), "--model-id", "m",
       "run-text", "-t", "hello"},
      {.environment = std::vector<std::string>{"PATH=/usr/bin:/bin"}});
  server.stop();
  // The second request shows that the network was used before the answer was written.
  ASSERT_TRUE(server.request(1).has_value());
  // A failed write of the answer ends with status 1, not the 2 of the other failing runs.
  EXPECT_EQ(finished.exit_status, 1);
  EXPECT_EQ(finished.err, "error: failed to write output: Bad file descriptor\n");
}

// The first reply routes to the audit action. The second, the category call, answers with an empty
// content array and echoes the token in another field, which the failed-run report must quote
// redacted.
TEST(HttpProviderProgram, KeepsTheTokenOutOfTheFailedRunReport) {
  const std::string token = "ak-test-secret-91d2";
  FakeModelServer server({
      http_reply("200 OK", answer_body("claude", "quorvel_audit.generate_audit")),
      http_reply("200 OK", R"({"content":[],"echo":")" + token + R"("})"),
  });
  const Finished finished = run_tovik({"--model-url", server.url(), "--model-kind", "claude", "--model-id", "m",
                                       "--model-token", token, "--debug-http", "run-text", "-t", "audit my offer"});
  server.stop();
  ASSERT_TRUE(server.request(1).has_value());
  // The token did reach the server, in its x-api-key header.
  EXPECT_THAT(*server.request(1), HasSubstr("\r\nx-api-key: " + token + "\r\n"));
  EXPECT_EQ(finished.exit_status, 2);
  // A failed run prints a status line and then a list of events on standard error.
  EXPECT_THAT(finished.err, HasSubstr("\nerror: status=failed\n"));
  EXPECT_THAT(finished.err, HasSubstr("\n- run.failed message=model provider failed: model response missing "
                                      "content[0].text: {\"content\":[],\"echo\":\"[redacted]\"}\n"));
  EXPECT_THAT(finished.out + finished.err, Not(HasSubstr(token)));
}

// The failed-run report repeats a model's answer three times (the error, the action's failure and
// the run's): each quote is bounded, escapes included, so no answer floods standard error.
TEST(HttpProviderProgram, BoundsEveryQuoteOfAModelsAnswerInTheFailedRunReport) {
  // 1 << 20 copies of a 5-byte sequence, 5 MiB in all.
  std::string escape_sequences;
  for (int i = 0; i < (1 << 20); ++i) escape_sequences += "\x1B[31m";
  struct Case {
    std::string name;
    std::string answer;  // of the category call: it names no category
  };
  const std::vector<Case> cases = {
      {"100 KB", std::string(100'000, 'x')},
      {"5 MB of a terminal's escape sequence", escape_sequences},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A single reply: with --action given, the category call is the only model call.
    FakeModelServer server({http_reply("200 OK", answer_body("openai_compatible", c.answer))});
    const Finished finished = run_tovik({"--model-url", server.url(), "--model-id", "m", "run-text", "--action",
                                         "quorvel_audit.generate_audit", "-t", "audit my offer"});
    server.stop();
    EXPECT_EQ(finished.exit_status, 2);
    EXPECT_THAT(finished.err, StartsWith("error: status=failed\nerror=plugin action failed: category router "
                                         "returned unsupported category: "));
    // The three bounded quotes and the rest of the report must fit in 20 KiB.
    EXPECT_LE(finished.err.size(), 20u * 1024);
    std::size_t quotes = 0;
    // Each cut quote ends in " more bytes)", so counting that text counts the quotes.
    for (std::size_t at = finished.err.find(" more bytes)"); at != std::string::npos;
         at = finished.err.find(" more bytes)", at + 1)) {
      ++quotes;
    }
    EXPECT_EQ(quotes, 3u);
    // No raw escape byte reaches standard error: the quotes are escaped as well as cut.
    EXPECT_THAT(finished.err, Not(HasSubstr("\x1B")));
  }
}

}  // namespace
}  // namespace cli
