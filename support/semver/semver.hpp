#pragma once

#include <fmt/format.h>

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Semantic versions (2.0.0) and the usual requirement syntax: comma-separated comparators
// (=, >, >=, <, <=, ~, ^, a bare version meaning ^), versions of one to three numbers, and the
// wildcards *, x and X.
namespace support::semver {

struct ParseError {
  std::string message;
};

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers, empty for a release
  std::string build;             // build metadata without the "+"; never affects precedence

  static std::expected<Version, ParseError> parse(std::string_view text);

  std::string to_string() const;

  bool operator==(const Version&) const = default;
};

// Precedence as semantic versioning orders it: numbers first, then a pre-release below its
// release, identifiers compared one by one. Build metadata is ignored.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

enum class Op : std::uint8_t { Exact, Greater, GreaterEq, Less, LessEq, Tilde, Caret, Wildcard };

// One comparator. Missing minor or patch come from a shorter version or a wildcard in their
// place; a Wildcard comparator has no numbers at all and admits every release.
struct Comparator {
  Op op = Op::Wildcard;
  std::uint64_t major = 0;
  std::optional<std::uint64_t> minor;
  std::optional<std::uint64_t> patch;
  std::vector<std::string> pre;

  bool matches(const Version& version) const;

  bool operator==(const Comparator&) const = default;
};

struct VersionReq {
  std::vector<Comparator> comparators;  // all must hold

  static std::expected<VersionReq, ParseError> parse(std::string_view text);

  // A pre-release version is admitted only when some comparator names the same
  // major.minor.patch with a pre-release of its own, so that "^1.0" never picks "2.0.0-rc.1".
  bool matches(const Version& version) const;
};

}  // namespace support::semver

template <>
struct fmt::formatter<support::semver::ParseError> : fmt::formatter<std::string_view> {
  auto format(const support::semver::ParseError& error, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message, ctx);
  }
};
