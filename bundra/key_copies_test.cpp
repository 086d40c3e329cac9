#include "bundra/key_copies.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "signed-docs/bytes.hpp"
#include "signed-docs/mldsa87.hpp"
#include "signed-docs/multibase.hpp"

namespace bundra {
namespace {

std::string random_bytes(std::size_t size, std::mt19937& random) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Pieces of every size that puts a boundary inside a form, at its edges, or nowhere near it.
TEST(KeyCopySearch, FindsEitherFormAnywhereAcrossPieceBoundaries) {
  std::mt19937 random(27);
  // Random bytes stand for a key: the search looks for bytes.
  const std::string raw = random_bytes(signed_docs::SIGNING_KEY_LEN, random);
  const std::string text = signed_docs::multibase_encode(signed_docs::byte_view(raw));
  const PrivateKeyForms key(raw);
  std::string altered = raw;
  altered[2000] = static_cast<char>(altered[2000] ^ 1);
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
      {"the key text cut one byte short at the end", random_bytes(9000, random) + text.substr(0, text.size() - 1), false},
      {"the raw key with one bit changed", altered + random_bytes(9000, random), false},
      {"the key text without its first byte", text.substr(1) + random_bytes(9000, random), false},
      {"nothing like a key", random_bytes(40000, random), false},
  };
  const std::vector<std::size_t> piece_sizes = {7, 4095, raw.size(), text.size() - 1, text.size(), text.size() + 1,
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

// A copy wholly within a span that was searched already is left to that search; one that crosses
// a span's edge by a single byte is found, in either form, whatever the span's length.
TEST(PrivateKeyForms, FindsEveryCopyButThoseWhollyWithinSpansSearchedAlready) {
  std::mt19937 random(31);
  const std::string raw = random_bytes(signed_docs::SIGNING_KEY_LEN, random);
  const std::string text = signed_docs::multibase_encode(signed_docs::byte_view(raw));
  const PrivateKeyForms key(raw);
  const std::string filler = random_bytes(60000, random);
  // The middle one is too short to hold a copy.
  const std::vector<SearchedSpan> spans = {{5000, 12000}, {30000, 500}, {40000, 9000}};
  struct Case {
    std::string name;
    const std::string& form;
    std::size_t at;
    bool found;
  };
  const std::vector<Case> cases = {
      {"the text at a span's start", text, 5000, false},
      {"the text at a span's end", text, 17000 - text.size(), false},
      {"the raw key at a span's end", raw, 17000 - raw.size(), false},
      {"the text one byte before a span's start", text, 4999, true},
      {"the raw key one byte before a span's start", raw, 4999, true},
      {"the text one byte past a span's end", text, 17000 - text.size() + 1, true},
      {"the raw key one byte past a span's end", raw, 17000 - raw.size() + 1, true},
      {"the text between spans", text, 20000, true},
      {"the text over a span too short to hold it", text, 29990, true},
      {"the text at the very start", text, 0, true},
      {"the raw key at the very end", raw, filler.size() - raw.size(), true},
      {"the raw key across the last span's end", raw, 49000 - 100, true},
  };
  for (const Case& test : cases) {
    std::string bytes = filler;
    bytes.replace(test.at, test.form.size(), test.form);
    EXPECT_EQ(key.found_beyond(bytes, spans), test.found) << test.name;
  }
  EXPECT_FALSE(key.found_beyond(filler, spans));
}

}  // namespace
}  // namespace bundra
