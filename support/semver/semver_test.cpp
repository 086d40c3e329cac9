/*
 * Unit tests for Version and VersionReq: parsing into fields and back to text, refusal of
 * malformed input with its exact message, precedence order, and which versions a requirement
 * admits or refuses. Each table test runs every row and names the failing input in its message,
 * and the `version` helper lets a row with bad text fail without stopping the rest.
 */
#include "support/semver/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace support::semver {
namespace {

// Uses EXPECT rather than ASSERT, so bad text fails the test but still returns a default 0.0.0 and
// the caller goes on; the message carries the parser's reason.
Version version(std::string_view text) {
  auto parsed = Version::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error().message);
  return parsed.value_or(Version{});
}

TEST(Version, ParsesNumbersPreReleaseAndBuild) {
  // Leading zeros are refused in numbers and in numeric pre-release identifiers (see "1.2.3-01"
  // below), but the build "007" is kept as written, and to_string must rebuild the exact input.
  const Version v = version("1.20.300-rc.1.x-y+build.007");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 20u);
  EXPECT_EQ(v.patch, 300u);
  EXPECT_EQ(v.pre, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(v.build, "build.007");
  EXPECT_EQ(v.to_string(), "1.20.300-rc.1.x-y+build.007");
  // The largest uint64 is accepted; one more is refused as "too large" in the next test.
  EXPECT_EQ(version("18446744073709551615.0.0").major, UINT64_MAX);
}

TEST(Version, RefusesMalformedTextWithAReason) {
  struct Case {
    std::string input;
    std::string message;
  };
  // The messages are compared byte for byte with the formatted ParseError, so any change of
  // wording in the parser must change these rows. Some rows show where parsing stops: in
  // "1.2.3-a_b" the identifier ends at '_', which is then reported as trailing, and a non-ASCII
  // byte is named by its hex value rather than printed.
  const Case cases[] = {
      {"", "empty string, expected a semantic version"},
      {"1", "unexpected end of input while parsing minor version number"},
      {"1.2", "unexpected end of input while parsing patch version number"},
      {"a.2.3", "unexpected character 'a' while parsing major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {"1.2.3.4", "unexpected character '.' after the version"},
      {" 1.2.3", "unexpected character ' ' while parsing major version number"},
      {"1.2.3-", "empty pre-release identifier"},
      {"1.2.3-a..b", "unexpected character '.' in pre-release identifier"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier 01"},
      {"1.2.3+", "empty build metadata"},
      {"1.2.3-a_b", "unexpected character '_' after the version"},
      {"18446744073709551616.0.0", "major version number is too large"},
      {"1.2.3\xC3\xA9", "unexpected byte 0xc3 after the version"},
  };
  for (const Case& c : cases) {
    auto parsed = Version::parse(c.input);
    ASSERT_FALSE(parsed.has_value()) << c.input;
    EXPECT_EQ(fmt::format("{}", parsed.error()), c.message) << c.input;
  }
}

TEST(Version, PrecedenceFollowsSemanticVersioning) {
  const std::vector<std::string> ascending = {
      "0.9.9", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0"};
  // Checks each neighbouring pair in both directions, which orders the whole list. "beta.2" before
  // "beta.11" shows that numeric identifiers compare as numbers, and "alpha.1" before "alpha.beta"
  // shows that a numeric one sorts below an alphanumeric one.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_TRUE(compare_precedence(version(ascending[i]), version(ascending[i + 1])) < 0)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_precedence(version(ascending[i + 1]), version(ascending[i])) > 0);
  }
  EXPECT_TRUE(compare_precedence(version("1.0.0+a"), version("1.0.0+b")) == 0);
}

TEST(VersionReq, MatchesLikeTheUsualRequirementSyntax) {
  struct Case {
    std::string requirement;
    std::vector<std::string> admitted;
    std::vector<std::string> refused;
  };
  // Partial versions stand for ranges: "=1.2" admits any 1.2.x, ">1.2" refuses 1.2.9 while "<=1.2"
  // admits it, and a caret on 0.x or 0.0.x narrows to that minor or that patch. The last rows show
  // the pre-release rule: ">=1.0.0-beta" admits 1.0.0-rc.1 yet refuses 1.5.0-rc, and "*" refuses
  // 1.0.0-alpha.
  const Case cases[] = {
      {"*", {"0.0.0", "0.1.0", "99.0.0"}, {"1.0.0-alpha"}},
      {"x", {"0.1.0"}, {}},
      {"^0.1.0", {"0.1.0", "0.1.9"}, {"0.2.0", "0.0.9", "1.0.0"}},
      {"0.1", {"0.1.0", "0.1.7"}, {"0.2.0", "0.0.1"}},
      {"~0.1.0", {"0.1.0", "0.1.5"}, {"0.2.0"}},
      {">=0.1, <0.2", {"0.1.0", "0.1.99"}, {"0.2.0", "0.0.9"}},
      {"^0.2", {"0.2.0", "0.2.5"}, {"0.1.0", "0.3.0"}},
      {">0.1.0", {"0.1.1", "1.0.0"}, {"0.1.0", "0.0.5"}},
      {"^1.2.3", {"1.2.3", "1.9.0"}, {"1.2.2", "2.0.0"}},
      {"^1.2", {"1.2.0", "1.3.0"}, {"1.1.9", "2.0.0"}},
      {"^1", {"1.0.0", "1.9.9"}, {"0.9.9", "2.0.0"}},
      {"^0.0.3", {"0.0.3"}, {"0.0.4", "0.0.2"}},
      {"^0.0", {"0.0.0", "0.0.7"}, {"0.1.0"}},
      {"~1.2", {"1.2.0", "1.2.9"}, {"1.3.0", "1.1.0"}},
      {"~1", {"1.0.0", "1.9.0"}, {"2.0.0"}},
      {"=1.2.3", {"1.2.3", "1.2.3+meta"}, {"1.2.4"}},
      {"=1.2", {"1.2.0", "1.2.8"}, {"1.3.0"}},
      {">1.2", {"1.3.0"}, {"1.2.9"}},
      {">1", {"2.0.0"}, {"1.9.9"}},
      {"<1.2", {"1.1.9"}, {"1.2.0"}},
      {"<=1.2", {"1.2.9"}, {"1.3.0"}},
      {"<=1.2.3", {"1.2.3"}, {"1.2.4"}},
      {"1.x", {"1.0.0", "1.8.0"}, {"2.0.0"}},
      {"1.2.*", {"1.2.0", "1.2.9"}, {"1.3.0"}},
      {"1.X.x", {"1.5.0"}, {"0.5.0"}},
      {" >= 1.0.0 ,  < 2.0.0 ", {"1.5.0"}, {"2.0.0"}},
      {">=1.0.0-beta", {"1.0.0-beta", "1.0.0-rc.1", "1.0.0", "1.5.0"}, {"1.0.0-alpha", "1.5.0-rc"}},
      {"^1.0", {"1.1.0"}, {"1.1.0-rc.1", "2.0.0-rc.1"}},
      {"=1.2.3-alpha.1", {"1.2.3-alpha.1"}, {"1.2.3-alpha.2", "1.2.3"}},
  };
  for (const Case& c : cases) {
    auto requirement = VersionReq::parse(c.requirement);
    ASSERT_TRUE(requirement.has_value())
        << c.requirement << ": " << (requirement ? "" : requirement.error().message);
    for (const auto& v : c.admitted) {
      EXPECT_TRUE(requirement->matches(version(v))) << c.requirement << " should admit " << v;
    }
    for (const auto& v : c.refused) {
      EXPECT_FALSE(requirement->matches(version(v))) << c.requirement << " should refuse " << v;
    }
  }
}

TEST(VersionReq, RefusesMalformedRequirementsWithAReason) {
  struct Case {
    std::string input;
    std::string message;
  };
  // "=>1.0" fails on the '>' because '=' alone is read as the operator, and "1.0 2.0" shows that
  // comparators must be separated by commas, not spaces.
  const Case cases[] = {
      {"", "empty version requirement"},
      {"   ", "empty version requirement"},
      {"not a version", "unexpected character 'n' while parsing major version number"},
      {">=1.0,", "empty comparator"},
      {"1.0 2.0", "unexpected character '2' after the version in a comparator"},
      {"1.2.3.4", "unexpected character '.' after the version in a comparator"},
      {"1.*.3", "unexpected patch version number after a wildcard: only wildcards may follow one"},
      {">*", "a wildcard cannot follow an operator other than ="},
      {"^1.2-beta", "a pre-release needs a full major.minor.patch version"},
      {"=>1.0", "unexpected character '>' while parsing major version number"},
      {"01.0", "invalid leading zero in major version number"},
      {"1.", "unexpected end of input while parsing minor version number"},
  };
  for (const Case& c : cases) {
    auto parsed = VersionReq::parse(c.input);
    ASSERT_FALSE(parsed.has_value()) << c.input;
    EXPECT_EQ(fmt::format("{}", parsed.error()), c.message) << c.input;
  }
}

}  // namespace
}  // namespace support::semver
