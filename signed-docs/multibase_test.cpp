#include "signed-docs/multibase.hpp"

#include <gtest/gtest.h>

namespace signed_docs {
namespace {

using namespace std::literals;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(Multibase, EncodesUnpaddedUrlSafeBase64AfterTheLetterU) {
  struct Case {
    Bytes input;
    std::string_view expected;
  };
  const Case cases[] = {
      {{}, "u"},
      {bytes_of("a"), "uYQ"},
      {bytes_of("ab"), "uYWI"},
      {bytes_of("abc"), "uYWJj"},
      {bytes_of("abcd"), "uYWJjZA"},
      {{0xFB, 0xFF, 0xBF}, "u-_-_"},  // the two URL-safe letters
  };
  for (const Case& c : cases) EXPECT_EQ(multibase_encode(c.input), c.expected) << c.expected;
}

TEST(Multibase, DecodesWhatItEncodesForEveryLengthAndByte) {
  Bytes bytes;
  for (int length = 0; length <= 70; ++length) {
    const std::string text = multibase_encode(bytes);
    const auto decoded = multibase_decode(text);
    ASSERT_TRUE(decoded.has_value()) << text;
    EXPECT_EQ(*decoded, bytes) << text;
    bytes.push_back(static_cast<std::uint8_t>(length * 37 + 200));
  }
}

TEST(Multibase, RefusesEveryTextButTheCanonicalOne) {
  const std::string_view refused[] = {
      "",         // no prefix at all
      "YWJj",     // base64 without the prefix
      "UYWJj",    // capital U
      "uYWI=",    // padding
      "uYQ==",    // padding
      "u+_-_",    // standard alphabet
      "u-/-_",    // standard alphabet
      "uY",       // one stray character: six bits, no whole byte
      "uYWJjZ",   // the same after a whole group
      "uYR",      // leftover bits not zero ("a" is "uYQ")
      "uYWJ",     // leftover bits not zero ("ab" is "uYWI")
      "uYW Jj",   // white space inside
      "uYWJj\n",  // trailing line feed
      "uYW\0Jj"sv,  // NUL inside
  };
  for (const std::string_view text : refused) {
    EXPECT_FALSE(multibase_decode(text).has_value()) << '"' << text << '"';
  }
}

TEST(Multibase, DecodesTheLetterUAloneAsNoBytes) {
  const auto decoded = multibase_decode("u");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->empty());
}

}  // namespace
}  // namespace signed_docs
