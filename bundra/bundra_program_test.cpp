// Runs the real bundra program on plugin folders made here.
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bundra/package_render.hpp"
#include "bundra/packer_run_fixture.hpp"
#include "bundra/step_progress.hpp"
#include "signed-docs/canonical_json.hpp"
#include "signed-docs/did_key.hpp"
#include "signed-docs/mldsa87.hpp"

namespace bundra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The three step lines written to a standard error that is not a terminal, in order; the failure
// cases compare against prefixes of this text that end at the last step started.
constexpr std::string_view PLAIN_PROGRESS = "[*] rendering package\n[*] signing package\n[*] launching pack\n";

// Truncates to whole seconds, so an issued_at stamped during a run falls between a value taken
// before the run and one taken after it.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Builds the exact standard output expected on success; doubled braces are literal braces in fmt,
// and both values are inserted raw, without JSON escaping, so it fits only values with no quotes
// or backslashes.
std::string summary_text(std::string_view did, std::string_view output) {
  return fmt::format("{{\n  \"developer_did\": \"{}\",\n  \"output\": \"{}\"\n}}\n", did, output);
}

using BundraProgram = testing::PackerRun;

TEST_F(BundraProgram, SignsTheRenderedManifestAndPacksIt) {
  const std::int64_t before = now_seconds();
  // The run sits between two timestamps so the document's issued_at can be bounded on both sides.
  const testing::ProgramRun run = run_bundra(sign_args());
  const std::int64_t after = now_seconds();
  // ASSERT stops the test here, because every later check reads the package; standard error is
  // printed to show why the run failed.
  ASSERT_EQ(run.exit_status, 0) << run.err;
  // With no --output flag, the package is expected under dist inside the plugin root.
  const fs::path package = root() / "dist/demo.zpk";
  EXPECT_EQ(run.out, summary_text(developer_did(), package.string()));
  // Standard error is not a terminal in this run, so only the plain step lines appear, with no
  // animation frames.
  EXPECT_EQ(run.err, PLAIN_PROGRESS);

  const std::vector<testing::TarMember> members = testing::read_archive_with_tarfile(package);
  std::vector<std::string> names;
  for (const testing::TarMember& member : members) names.push_back(member.name);
  // Member order is checked, not just membership; the manifest must come first because the checks
  // below read members.front() as zpk.json.
  ASSERT_EQ(names, (std::vector<std::string>{"zpk.json", "plugin.wasm", "skills/guide.md"}));

  const std::string& stored = members.front().data;
  const auto document = signed_docs::parse_crypto_doc(stored);
  ASSERT_TRUE(document) << stored;
  // Writing the parsed document back in pretty form must give the stored bytes exactly, so the
  // program stores the document in that same layout.
  EXPECT_EQ(signed_docs::write_crypto_doc_pretty(*document).value(), stored);
  EXPECT_EQ(document->schema, "ai.plugin.v1");
  EXPECT_EQ(document->issuer, developer_did());
  EXPECT_GE(document->issued_at, before);
  EXPECT_LE(document->issued_at, after);
  // No expiry, name or target flags were given, so all three optional fields must be absent.
  EXPECT_EQ(document->expires_at, std::nullopt);
  EXPECT_EQ(document->name, std::nullopt);
  EXPECT_EQ(document->target, std::nullopt);
  // The signed payload must equal an independent rendering of the same template, so the program
  // signs exactly what render_package yields.
  EXPECT_EQ(document->payload, render_package(root(), "zpk.template.json").value().manifest);

  // The signature covers the canonical signing input and verifies with the issuer's key.
  ASSERT_TRUE(document->proof);
  // The issuer is a did:key, and decoding it must give back the fixture's public key, which ties
  // the identity to the key pair used.
  const signed_docs::Bytes public_key = signed_docs::parse_did_key(document->issuer).value();
  EXPECT_EQ(public_key, keys_.public_key);
  // The message is rebuilt the way a verifier would: canonical JSON bytes of the document's
  // signing input, not the stored pretty text.
  const std::string message = signed_docs::canonical_json_bytes(
                                  signed_docs::crypto_doc_signing_input(*document).value()).value();
  const signed_docs::Bytes signature = signed_docs::multibase_decode(document->proof->sig).value();
  EXPECT_TRUE(signed_docs::mldsa87_verify(public_key, signed_docs::byte_view(message), signature));
  // Changing one payload value must break verification, which shows the payload is inside the
  // signed input.
  signed_docs::CryptoDoc altered = *document;
  altered.payload["plugin"]["version"] = "0.1.1";
  const std::string altered_message =
      signed_docs::canonical_json_bytes(signed_docs::crypto_doc_signing_input(altered).value()).value();
  EXPECT_FALSE(signed_docs::mldsa87_verify(public_key, signed_docs::byte_view(altered_message), signature));
}

// Covers a custom nested output path, an expiry flag, and a public key stored as multibase text
// instead of raw bytes.
TEST_F(BundraProgram, HonoursOutputExpiryAndKeyForms) {
  // Both keys as text with white space around them this time.
  testing::write_file(public_key_path(), "\n  " + signed_docs::multibase_encode(keys_.public_key) + "\n");
  // The out/nested folders do not exist beforehand, so the program has to create them.
  const fs::path output = scratch_.path() / "out/nested/custom.zpk";
  // One hour ahead, because an expiry that is not later than the signing time is refused with
  // InvalidExpiresAt.
  const std::int64_t expires = now_seconds() + 3600;
  const testing::ProgramRun run =
      run_bundra(sign_args({"--output", output.string(), "--developer-expires-at", std::to_string(expires)}));
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, summary_text(developer_did(), output.string()));
  // When --output is given, no dist folder may be created in the plugin root.
  EXPECT_FALSE(fs::exists(root() / "dist"));
  const auto document = signed_docs::parse_crypto_doc(stored_manifest(output));
  ASSERT_TRUE(document);
  EXPECT_EQ(document->expires_at, expires);
}

// The root is given as "." and the program runs inside root(), so the summary must echo a path
// built from "." rather than an absolute one.
TEST_F(BundraProgram, PacksTheWorkingFolderGivenAsDot) {
  const testing::ProgramRun run = run_bundra({"developer-sign", "--root", ".", "--developer-public-key",
                                              public_key_path().string(), "--developer-private-key",
                                              private_key_path().string()},
                                             root());
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, summary_text(developer_did(), "./dist/demo.zpk"));
  // Three members: the manifest, the wasm module and the skill file.
  EXPECT_EQ(testing::read_archive_with_tarfile(root() / "dist/demo.zpk").size(), 3u);
}

// Table-driven: each case damages a fresh copy of the fixture, then expects exit status 1, empty
// standard output, no package, and standard error made of the steps that started followed by one
// failure line.
TEST_F(BundraProgram, ReportsFailuresAfterTheStepsThatRan) {
  const std::string rendering = "[*] rendering package\n";
  const std::string signing = rendering + "[*] signing package\n";
  const std::string all_steps(PLAIN_PROGRESS);
  const signed_docs::testing::KeyPair other = signed_docs::testing::generate_key_pair();
  const std::string public_text = signed_docs::multibase_encode(keys_.public_key);
  // Returns a closure, so the table can hold the write and run it only after SetUp has rebuilt the
  // folder; the bytes are captured by value so the closure stays valid.
  auto set_public = [this](std::string bytes) { return [this, bytes] { testing::write_file(public_key_path(), bytes); }; };
  auto set_private = [this](std::string bytes) { return [this, bytes] { testing::write_file(private_key_path(), bytes); }; };
  // Each edit starts from a fresh parse of the demo template and writes it back as compact JSON,
  // so no edit leaks into another case.
  auto edit_template = [this](std::function<void(json&)> edit) {
    return [this, edit] {
      json manifest = json::parse(testing::DEMO_TEMPLATE);
      edit(manifest);
      testing::write_file(root() / "zpk.template.json", manifest.dump());
    };
  };
  // ESC, a right-to-left override, a line separator, NEL, CSI, DEL and BEL.
  const std::string odd_text = "1\x1B[31m\u202E\u2028\u0085\u009B\x7F\a";
  const std::string odd_shown = R"(1\u{1b}[31m\u{202e}\u{2028}\u{85}\u{9b}\u{7f}\u{7})";
  std::string long_key, long_key_shown;
  // Twelve copies make a key long enough to show that the error message prints the whole key
  // escaped, without shortening it.
  for (int i = 0; i < 12; ++i) long_key += odd_text, long_key_shown += odd_shown;
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::vector<std::string> extra_args;
    std::string expected_err;  // "{root}" and "{scratch}" stand for those folders
  };
  // Key errors are expected right after the rendering line, so the keys are checked before signing
  // starts. In the first case both the template and the public key are bad, and the template error
  // is the one reported, so the template is read before the keys.
  const std::vector<Case> cases = {
      {"template missing, keys bad too",
       [&] {
         fs::remove(root() / "zpk.template.json");
         set_public("short")();
       },
       {},
       rendering + "bundra: failed to read {root}/zpk.template.json: No such file or directory\n"},
      {"public key one byte short", set_public(std::string(2591, 'k')), {},
       rendering + "bundra: invalid developer public key: invalid key length\n"},
      {"public key text without its u", set_public(public_text.substr(1) + "\n"), {},
       rendering + "bundra: invalid developer public key: invalid key length\n"},
      {"public key of no bytes", set_public("u\n"), {}, rendering + "bundra: invalid developer public key: empty key material\n"},
      {"public key file blank", set_public(" \n\t"), {}, rendering + "bundra: developer public key file is empty\n"},
      {"public key file empty", set_public(""), {}, rendering + "bundra: developer public key file is empty\n"},
      {"private key missing", [this] { fs::remove(private_key_path()); }, {},
       rendering + "bundra: failed to read developer private key {scratch}/developer.key: No such file or directory\n"},
      {"private key wrong length", set_private(std::string(4895, 'k')), {},
       rendering + "bundra: invalid developer private key\n"},
      {"private key of another pair", set_private(std::string(other.signing_key.begin(), other.signing_key.end())), {},
       rendering + "bundra: developer public/private keys do not match\n"},
      {"expiry is now", [] {}, {"--developer-expires-at", std::to_string(now_seconds())},
       signing + "bundra: failed to create signed zpk.json: InvalidExpiresAt\n"},
      {"expiry negative", [] {}, {"--developer-expires-at", "-1"},
       signing + "bundra: failed to create signed zpk.json: InvalidExpiresAt\n"},
      {"file name with a control character", [this] { testing::write_file(root() / "bad\x01name", "x"); }, {},
       signing + "bundra: failed to create signed zpk.json: InvalidPayloadString\n"},
      {"payload key refused", edit_template([](json& m) { m["plugin"]["$ref"] = "#"; }), {},
       signing + "bundra: failed to create signed zpk.json: invalid payload key: $ref\n"},
      {"payload too large",
       edit_template([](json& m) {
         // Five 60000-byte strings add about 300,000 bytes, enough for the signer to refuse the
         // payload as too large.
         for (int i = 0; i < 5; ++i) m["plugin"][fmt::format("note{}", i)] = std::string(60000, 'n');
       }),
       {},
       signing + "bundra: failed to create signed zpk.json: PayloadTooLarge\n"},
      {"plugin id that leaves dist", edit_template([](json& m) { m["plugin"]["id"] = "../../elsewhere"; }), {},
       rendering + "bundra: plugin id cannot name a package file: ../../elsewhere.zpk\n"},
      {"entry name too long", [this] { testing::write_file(root() / std::string(101, 'n'), ""); }, {},
       all_steps + "bundra: failed to build inner ZPK archive: tar path is too long for example packer: " +
           std::string(101, 'n') + "\n"},
      // Texts that the template's author wrote are shown escaped.
      {"version requirement with controls", edit_template([&](json& m) { m["requirements"]["tovik"] = odd_text; }), {},
       rendering + "bundra: plugin manifest requirements.tovik is invalid (" + odd_shown +
           "): unexpected byte 0x1b after the version in a comparator\n"},
      {"kind with controls", edit_template([&](json& m) { m["kind"] = odd_text; }), {},
       rendering + "bundra: plugin manifest is invalid: unknown variant `" + odd_shown +
           "`, expected `wasm` or `pipeline`\n"},
      {"unknown top-level key with controls", edit_template([&](json& m) { m[odd_text] = 1; }), {},
       rendering + "bundra: plugin manifest is invalid: unknown field `" + odd_shown +
           "`, expected one of `kind`, `plugin`, `actions`, `model_slots`, `requirements`, `config`, `entrypoint`, "
           "`files`\n"},
      {"long config key with controls", edit_template([&](json& m) { m["config"][long_key] = 1; }), {},
       signing + "bundra: failed to create signed zpk.json: invalid payload key: " + long_key_shown + "\n"},
  };
  // One TEST runs every case, so SetUp is called by hand each time to rebuild the fixture that the
  // end of the previous pass removed.
  for (const Case& test : cases) {
    SetUp();
    test.prepare();
    const testing::ProgramRun run = run_bundra(sign_args(test.extra_args));
    std::string expected = test.expected_err;
    // Replaces only the first match of each placeholder; each expected message holds every
    // placeholder at most once.
    for (auto [placeholder, folder] : {std::pair{"{root}", root()}, std::pair{"{scratch}", scratch_.path()}}) {
      if (auto at = expected.find(placeholder); at != std::string::npos) {
        expected.replace(at, std::string_view(placeholder).size(), folder.string());
      }
    }
    // Exit status 1 marks a run that failed while working; parser errors use 2, as checked further
    // down.
    EXPECT_EQ(run.exit_status, 1) << test.name;
    EXPECT_EQ(run.err, expected) << test.name;
    EXPECT_EQ(run.out, "") << test.name;
    // No case may leave a package at the default path; this includes the tar-path case, which
    // fails only after the pack step has started.
    EXPECT_FALSE(fs::exists(root() / "dist/demo.zpk")) << test.name;
    // Clears the root so the next SetUp starts from nothing.
    fs::remove_all(root());
  }
}

// The archive is written before the summary is rendered, so the failure comes after the file
// exists and nothing reaches standard output.
TEST_F(BundraProgram, OutputPathThatIsNotUtf8FailsTheSummaryAfterWriting) {
  // A 0xff byte is not valid UTF-8, so the path can be created as a file but cannot be shown in
  // the JSON summary.
  const fs::path output = scratch_.path() / "pack\xff.zpk";
  const testing::ProgramRun run = run_bundra(sign_args({"--output", output.string()}));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, std::string(PLAIN_PROGRESS) +
                         "bundra: failed to render result: path contains invalid UTF-8 characters\n");
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(fs::exists(output));
}

// Usage output goes to standard error with status 2 when no command is given, and to standard
// output with status 0 when help is asked for; both texts must be identical.
TEST_F(BundraProgram, ParserRepliesGoToTheirStreams) {
  const testing::ProgramRun bare = run_bundra({});
  EXPECT_EQ(bare.exit_status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_TRUE(bare.err.starts_with("bundra 0.1.0\n\nUsage: bundra ")) << bare.err;

  const testing::ProgramRun version = run_bundra({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, "bundra 0.1.0\n");
  EXPECT_EQ(version.err, "");

  const testing::ProgramRun help = run_bundra({"help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.out, bare.err);

  // Leaving out the required key arguments is a parser error, so the status is 2, not the 1 of a
  // failed run.
  const testing::ProgramRun usage = run_bundra({"developer-sign", "--root", root().string()});
  EXPECT_EQ(usage.exit_status, 2);
  EXPECT_EQ(usage.out, "");
  EXPECT_TRUE(usage.err.starts_with("error: the following required arguments were not provided:\n")) << usage.err;
}

// Standard output is sent to /dev/full, so every write fails with ENOSPC; the failure must raise
// the status to 1 and be reported on standard error.
TEST_F(BundraProgram, HelpOrVersionThatCannotBeWrittenFails) {
  for (const std::string request : {"--help", "--version", "help"}) {
    const testing::ProgramRun run =
        support::testing::run_program({"sh", "-c", R"(exec "$0" "$1" >/dev/full)", BUNDRA_PROGRAM, request});
    EXPECT_EQ(run.exit_status, 1) << request;
    EXPECT_EQ(run.err, "bundra: failed to write output: No space left on device\n") << request;
  }
}

// A standard output or error that someone set not to block, full when the program starts and read
// slowly afterwards, receives every reply and message whole, and the exit status is the ordinary one.
TEST_F(BundraProgram, RepliesAndMessagesWaitForASlowReaderOfAFullNonBlockingPipe) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // The file descriptor under test: 1 for standard output, 2 for standard error.
    int stream;  // the one on the full pipe
  };
  const std::vector<Case> cases = {
      {"help", {"--help"}, 1},
      {"version", {"--version"}, 1},
      {"help of developer-sign", {"help", "developer-sign"}, 1},
      {"usage error", {"developer-sign", "--root", root().string()}, 2},
      {"progress and failure line", sign_args({"--output", (scratch_.path() / "out.zpk").string()}), 2},
  };
  fs::remove(root() / "zpk.template.json");  // so that the run fails after its first step
  for (const Case& test : cases) {
    // A normal run gives the reference output and status that the slow-reader run must reproduce
    // exactly.
    const testing::ProgramRun plain = run_bundra(test.args);
    const std::string& expected = test.stream == 1 ? plain.out : plain.err;
    // Guards against an empty expected text, which would let the comparison pass without the pipe
    // ever being written to.
    ASSERT_FALSE(expected.empty()) << test.name;
    // The slow-reader helper takes the whole command line, so the program path comes first.
    std::vector<std::string> argv = {BUNDRA_PROGRAM};
    argv.insert(argv.end(), test.args.begin(), test.args.end());
    const support::testing::SlowReaderRun slow = support::testing::run_with_slow_reader(argv, test.stream);
    // Without a pipe already full at start, the case would not test waiting for a slow reader.
    EXPECT_TRUE(slow.filled_first) << test.name << ": the pipe was not filled first";
    EXPECT_EQ(slow.run.exit_status, plain.exit_status) << test.name << ": " << slow.run.err;
    EXPECT_EQ(slow.run.out, plain.out) << test.name;
    EXPECT_EQ(slow.run.err, plain.err) << test.name;
  }
}

// Runs bundra with standard error on a pseudo-terminal in raw mode; returns what it drew there.
std::string run_on_terminal(const fs::path& scratch,
                            const std::vector<std::string>& args, testing::ProgramRun& run) {
  // The helper script and its captured bytes are both kept in the scratch folder.
  const fs::path script = scratch / ".on_terminal.py";
  const fs::path drawn = scratch / ".terminal-output";
  // argv[1] names the capture file and the rest is the command. Raw mode turns off output
  // processing, so line endings arrive as the program wrote them. The parent closes its copy of
  // the slave so reading the master ends, with EOF or an OSError, once the child exits.
  testing::write_file(script,
                      "import os, pty, subprocess, sys, tty\n"
                      "master, slave = pty.openpty()\n"
                      "tty.setraw(slave)\n"
                      "child = subprocess.Popen(sys.argv[2:], stdin=subprocess.DEVNULL, stderr=slave)\n"
                      "os.close(slave)\n"
                      "chunks = []\n"
                      "while True:\n"
                      "    try:\n"
                      "        data = os.read(master, 65536)\n"
                      "    except OSError:\n"
                      "        break\n"
                      "    if not data:\n"
                      "        break\n"
                      "    chunks.append(data)\n"
                      "open(sys.argv[1], 'wb').write(b''.join(chunks))\n"
                      "sys.exit(child.wait())\n");
  std::vector<std::string> command = {script.string(), drawn.string(), BUNDRA_PROGRAM};
  command.insert(command.end(), args.begin(), args.end());
  // Runs in the scratch folder; the child inherits the script's standard output, so run.out still
  // holds the program's summary.
  run = testing::run_program(PYTHON3_PROGRAM, command, scratch);
  return testing::read_file(drawn);
}

TEST_F(BundraProgram, DrawsCompletedBarsOnATerminal) {
  // Frames depend on timing; what must stand once they are taken out is each step's final line.
  auto without_frames = [](std::string drawn) {
    // Frames can repeat any number of times, so every occurrence of each carriage-return-prefixed
    // frame is erased.
    for (std::size_t i = 0; i < PROGRESS_FRAME_COUNT; ++i) {
      const std::string frame = fmt::format("\r{}", progress_frame(i, true));
      for (std::size_t at; (at = drawn.find(frame)) != std::string::npos;) drawn.erase(at, frame.size());
    }
    return drawn;
  };
  // Each finished step is redrawn from the start of the line as its final form and ends with a
  // newline.
  auto final_line = [](std::string_view label) { return fmt::format("\r{}\n", final_progress_line(label, true)); };

  testing::ProgramRun run;
  const std::string drawn = run_on_terminal(scratch_.path(), sign_args(), run);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, summary_text(developer_did(), (root() / "dist/demo.zpk").string()));
  EXPECT_EQ(without_frames(drawn),
            final_line("rendering package") + final_line("signing package") + final_line("launching pack"));

  // Without the template the second run stops during rendering, so only that step's final line
  // comes before the error.
  fs::remove(root() / "zpk.template.json");
  const std::string failed = run_on_terminal(scratch_.path(), sign_args(), run);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(without_frames(failed),
            final_line("rendering package") +
                fmt::format("bundra: failed to read {}/zpk.template.json: No such file or directory\n", root().string()));
}

// A stopping signal that a drawing thread took would end the process there, at a moment when the
// main thread holds it back because a temporary file is not yet covered by its removal.
TEST_F(BundraProgram, TheDrawingThreadLeavesTheStoppingSignalsToTheMainThread) {
  // A 64 MiB file (67,108,864 bytes) makes the pack step run long enough for the poller to sample
  // the drawing thread while it is alive.
  testing::write_file(root() / "large.bin", std::string(std::size_t{64} << 20, 'l'));
  const fs::path script = scratch_.path() / ".thread_masks.py";
  // Polls /proc for every thread other than the main one and records each one's SigBlk mask. It
  // drains the terminal without blocking so the drawing thread never stalls on a full pty, and
  // prints the unique masks sorted, separated by spaces.
  testing::write_file(script,
                      "import os, pty, subprocess, sys, tty\n"
                      "master, slave = pty.openpty()\n"
                      "tty.setraw(slave)\n"
                      "child = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,\n"
                      "                         stderr=slave)\n"
                      "os.close(slave)\n"
                      "os.set_blocking(master, False)\n"
                      "masks = set()\n"
                      "while child.poll() is None:\n"
                      "    try:\n"
                      "        for tid in os.listdir(f'/proc/{child.pid}/task'):\n"
                      "            if int(tid) != child.pid:\n"
                      "                lines = open(f'/proc/{child.pid}/task/{tid}/status')\n"
                      "                status = dict(line.split(':', 1) for line in lines)\n"
                      "                # A thread that ended between the listing and the read shows no threads and\n"
                      "                # an empty mask: the kernel no longer has its signal state.\n"
                      "                if status['Threads'].strip() != '0':\n"
                      "                    masks.add(status['SigBlk'].strip())\n"
                      "    except OSError:\n"
                      "        pass\n"
                      "    try:\n"
                      "        while os.read(master, 65536):\n"
                      "            pass\n"
                      "    except OSError:\n"
                      "        pass\n"
                      "print(' '.join(sorted(masks)))\n"
                      "sys.exit(child.wait())\n");
  std::vector<std::string> command = {script.string(), BUNDRA_PROGRAM};
  // Writing to the scratch folder keeps the large package out of the plugin root.
  for (const std::string& arg : sign_args({"--output", (scratch_.path() / "out.zpk").string()})) command.push_back(arg);
  const testing::ProgramRun run = testing::run_program(PYTHON3_PROGRAM, command, scratch_.path());
  ASSERT_EQ(run.exit_status, 0) << run.err;
  std::istringstream masks(run.out);
  int seen = 0;
  // Bits 0, 1 and 14: SIGHUP, SIGINT and SIGTERM.
  for (std::string mask; masks >> mask; ++seen) EXPECT_EQ(std::stoull(mask, nullptr, 16) & 0x4003, 0x4003u) << mask;
  // Guards against a pass where the poller never saw a second thread, which would check nothing.
  EXPECT_GT(seen, 0) << "no drawing thread was seen";
}

}  // namespace
}  // namespace bundra
