#include "bundra/key_copies.hpp"

#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "signed-docs/bytes.hpp"
#include "signed-docs/key_identifier.hpp"
#include "signed-docs/multibase.hpp"
#include "signed-docs/test_keys.hpp"

namespace bundra {
namespace {

std::string random_bytes(std::size_t size, std::mt19937& random) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

std::string as_string(const signed_docs::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// A real pair: the private key begins with the 32 bytes that its public key begins with.
struct Keys {
  signed_docs::testing::KeyPair pair = signed_docs::testing::generate_key_pair();
  std::string raw = as_string(pair.signing_key);
  std::string text = signed_docs::multibase_encode(pair.signing_key);  // with its "u"
  std::string public_raw = as_string(pair.public_key);
  std::string public_text = signed_docs::multibase_encode(pair.public_key);
  std::string did = "did:key:" + signed_docs::key_identifier(pair.public_key);
};

// Pieces of every size that puts a boundary inside a window, at its edges, or nowhere near it.
TEST(KeyCopySearch, FindsAnyLongRunOfEitherFormAnywhereAcrossPieceBoundaries) {
  std::mt19937 random(27);
  const Keys keys;
  const std::string& raw = keys.raw;
  const std::string& text = keys.text;
  const PrivateKeyForms key(raw);
  std::string altered = raw;
  altered[2000] = static_cast<char>(altered[2000] ^ 1);
  // As much of the private key as a public key may share with it: rho, and by chance a few more,
  // followed by what differs.
  const std::string public_look_alike = raw.substr(0, 32 + KEY_WINDOW - 1) +
                                        static_cast<char>(raw[32 + KEY_WINDOW - 1] ^ 1) + random_bytes(2000, random);
  const std::string public_text_look_alike = text.substr(0, 1 + 42 + KEY_WINDOW - 1) + "\"";
  struct Case {
    std::string name;
    std::string content;
    bool holds;
  };
  const std::vector<Case> cases = {
      {"the raw key alone", raw, true},
      {"the key text alone", text, true},
      {"the key text among other bytes", random_bytes(10000, random) + text + random_bytes(300, random), true},
      {"the raw key at the end", random_bytes(20000, random) + raw, true},
      {"the key text at the start", text + "\n", true},
      {"the key text without its u", random_bytes(900, random) + text.substr(1) + "\"", true},
      {"the key text cut one byte short at the end", random_bytes(9000, random) + text.substr(0, text.size() - 1), true},
      {"the raw key cut short at both ends", random_bytes(9000, random) + raw.substr(1, raw.size() - 2), true},
      {"the raw key with one bit changed", altered + random_bytes(9000, random), true},
      {"a run of the raw key's middle", random_bytes(5000, random) + raw.substr(2500, KEY_RUN_FOUND) + "x", true},
      {"a run of the text just past rho", "{\"" + text.substr(1 + 42, KEY_RUN_FOUND) + "\"}", true},
      {"a run of the text's end", random_bytes(7, random) + text.substr(text.size() - KEY_RUN_FOUND), true},
      {"the public key, raw", keys.public_raw, false},
      {"the public key's text", keys.public_text + "\n", false},
      {"the did:key text", "\"issuer\": \"" + keys.did + "\"", false},
      {"rho and a few bytes more, as a public key may begin", public_look_alike, false},
      {"rho's text and a few characters more", public_text_look_alike, false},
      {"nothing like a key", random_bytes(40000, random), false},
  };
  const std::vector<std::size_t> piece_sizes = {1, 7, KEY_WINDOW - 1, KEY_WINDOW, KEY_STRIDE, KEY_STRIDE + 1, 4095,
                                                std::size_t{1} << 17};
  for (const Case& test : cases) {
    EXPECT_EQ(key.found_in(test.content), test.holds) << test.name;
    for (const std::size_t piece_size : piece_sizes) {
      KeyCopySearch search(key);
      for (std::size_t at = 0; at < test.content.size(); at += piece_size) {
        search.observe(std::string_view(test.content).substr(at, piece_size));
      }
      EXPECT_EQ(search.found(), test.holds) << test.name << ", pieces of " << piece_size;
    }
  }
}

// Shorter runs are found where a looked-up offset falls on them, and the same wherever the
// pieces break: a file searched as it is read is judged as it would be whole.
TEST(KeyCopySearch, LooksUpTheOffsetsOfAWholeSearchWhereverPiecesBreak) {
  std::mt19937 random(5);
  const Keys keys;
  const PrivateKeyForms key(keys.raw);
  int found = 0;
  for (int round = 0; round < 300; ++round) {
    std::string content = random_bytes(3000, random);
    const std::string& form = round % 2 == 0 ? keys.raw : keys.text;
    const std::size_t length = KEY_WINDOW + random() % (KEY_RUN_FOUND - KEY_WINDOW);
    content.replace(random() % (content.size() - length), length, form.substr(100 + random() % 4000, length));
    const bool whole = key.found_in(content);
    found += whole ? 1 : 0;
    for (const std::size_t piece_size : {std::size_t{3}, KEY_WINDOW + 1, std::size_t{100 + random() % 900}}) {
      KeyCopySearch search(key);
      for (std::size_t at = 0; at < content.size(); at += piece_size) {
        search.observe(std::string_view(content).substr(at, piece_size));
      }
      ASSERT_EQ(search.found(), whole) << "round " << round << ", pieces of " << piece_size;
    }
  }
  // Both outcomes were seen, so the agreement says something.
  EXPECT_GT(found, 0);
  EXPECT_LT(found, 300);
}

// A run wholly within a span that was searched already is left to that search; one that crosses
// a span's edge by a single byte is found, in either form, whatever the span's length.
TEST(PrivateKeyForms, FindsEveryRunButThoseWhollyWithinSpansSearchedAlready) {
  std::mt19937 random(31);
  const Keys keys;
  const std::string& raw = keys.raw;
  const std::string text = keys.text.substr(1);
  const std::string run = raw.substr(1000, KEY_RUN_FOUND);
  const PrivateKeyForms key(raw);
  const std::string filler = random_bytes(60000, random);
  // The middle one is too short to be left out.
  const std::vector<SearchedSpan> spans = {{5000, 12000}, {30000, 500}, {40000, 9000}};
  struct Case {
    std::string name;
    const std::string& form;
    std::size_t at;
    bool found;
  };
  const std::vector<Case> cases = {
      {"the text inside a span, clear of its start", text, 5000 + KEY_RUN_FOUND, false},
      {"the raw key inside a span, clear of its end", raw, 17000 - KEY_RUN_FOUND - raw.size(), false},
      {"the text one byte before a span's start", text, 4999, true},
      {"the raw key one byte before a span's start", raw, 4999, true},
      {"the text one byte past a span's end", text, 17000 - text.size() + 1, true},
      {"the raw key one byte past a span's end", raw, 17000 - raw.size() + 1, true},
      {"a run one byte before a span's start", run, 4999, true},
      {"a run one byte past a span's end", run, 17000 - run.size() + 1, true},
      {"the text between spans", text, 20000, true},
      {"the text over a span too short to be left out", text, 29990, true},
      {"the text at the very start", text, 0, true},
      {"the raw key at the very end", raw, filler.size() - raw.size(), true},
      {"the raw key across the last span's end", raw, 49000 - 100, true},
  };
  for (const Case& test : cases) {
    std::string bytes = filler;
    bytes.replace(test.at, test.form.size(), test.form);
    const std::optional<std::size_t> found = key.find_beyond(bytes, spans);
    EXPECT_EQ(found.has_value(), test.found) << test.name;
    if (found) {
      EXPECT_GE(*found, test.at) << test.name;
      EXPECT_LE(*found + KEY_WINDOW, test.at + test.form.size()) << test.name;
    }
  }
  EXPECT_FALSE(key.find_beyond(filler, spans));
}

// The longest run of `form` in `text`, by brute force.
std::size_t longest_run(std::string_view text, std::string_view form) {
  std::size_t longest = 0;
  for (std::size_t length = 1; length <= form.size(); ++length) {
    std::set<std::string_view> runs;
    for (std::size_t at = 0; at + length <= form.size(); ++at) runs.insert(form.substr(at, length));
    bool any = false;
    for (std::size_t at = 0; !any && at + length <= text.size(); ++at) any = runs.contains(text.substr(at, length));
    if (!any) break;
    longest = length;
  }
  return longest;
}

// Messages quote what others wrote: every run of the key in them is hidden whole, and nothing a
// public key holds is.
TEST(PrivateKeyForms, HidesEveryRunOfTheKeyInAMessageWhole) {
  const Keys keys;
  const std::string& text = keys.text;
  const std::string& raw = keys.raw;
  const PrivateKeyForms key(raw);
  const std::string wasm_expected = "`, expected `wasm` or `pipeline`";
  auto quoted = [](std::string_view value) { return fmt::format("`{}`", value); };
  struct Case {
    std::string name;
    std::string message;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"the text", "unknown variant `" + text + wasm_expected, "unknown variant `[redacted]" + wasm_expected},
      {"the text without its u", quoted(text.substr(1)), "`[redacted]`"},
      {"the text cut at both ends", quoted(text.substr(2, text.size() - 3)), "`[redacted]`"},
      {"58 characters from its start, rho and 16 more", quoted(text.substr(1, 42 + KEY_WINDOW)), "`[redacted]`"},
      {"a run between letters of a word", fmt::format("abc{}def!", text.substr(3000, 70)), "[redacted]!"},
      {"two runs apart", text.substr(100, 64) + " and " + text.substr(5000, 64), "[redacted] and [redacted]"},
      {"two runs that touch", text.substr(4000, 80) + text.substr(100, 80) + ".", "[redacted]."},
      {"the raw key", "<" + raw + ">", "<[redacted]>"},
      {"48 bytes of the raw key from its start", fmt::format("<{}", raw.substr(0, 32 + KEY_WINDOW)), "<[redacted]"},
      {"a raw run and the text against it", raw.substr(900, 100) + text.substr(900, 100), "[redacted]"},
      {"the public key's text", "key " + keys.public_text, "key " + keys.public_text},
      {"the did:key text", "issuer " + keys.did, "issuer " + keys.did},
      {"rho and 15 characters more", quoted(text.substr(0, 1 + 42 + KEY_WINDOW - 1)),
       quoted(text.substr(0, 1 + 42 + KEY_WINDOW - 1))},
      {"nothing of the key", "plugin manifest is invalid: unknown variant `wasmx`",
       "plugin manifest is invalid: unknown variant `wasmx`"},
  };
  for (const Case& test : cases) EXPECT_EQ(key.redacted(test.message), test.shown) << test.name;

  // The key text broken up every so often leaves no long run, wherever the breaks fall.
  std::mt19937 random(11);
  for (int round = 0; round < 20; ++round) {
    std::string message;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t length = 1 + random() % 120;
      message += text.substr(at, length) + (random() % 2 == 0 ? " " : "\"");
      at += length;
    }
    const std::string shown = key.redacted(message);
    EXPECT_LT(longest_run(shown, text), 1 + 42 + KEY_WINDOW) << shown;
  }
}

}  // namespace
}  // namespace bundra
