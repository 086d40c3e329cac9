// Semantic versions and requirements. The input's first line is read as a version, the rest as
// a second version and as a requirement. A version that reads writes back as text that reads
// the same; precedence is an order (reflexive, antisymmetric, build metadata ignored); every
// version satisfies "=", ">=" and "<=" requirements on itself and never "<" or ">".
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/semver/semver.hpp"
#include "support/testing/fuzz_expect.hpp"

namespace {

using support::semver::Version;
using support::semver::VersionReq;
using support::testing::fuzz_expect;

void check_version(const Version& version) {
  const auto again = Version::parse(version.to_string());
  fuzz_expect(again && *again == version, "a version reads back from its text");
  fuzz_expect(compare_precedence(version, version) == std::strong_ordering::equal, "precedence is reflexive");

  Version release_of = version;
  release_of.build.clear();
  fuzz_expect(compare_precedence(version, release_of) == std::strong_ordering::equal,
              "build metadata never affects precedence");
  const std::string text = release_of.to_string();
  for (const std::string_view op : {"=", ">=", "<="}) {
    const auto requirement = VersionReq::parse(std::string(op) + text);
    fuzz_expect(requirement && requirement->matches(version), "a version satisfies =, >= and <= on itself");
  }
  for (const std::string_view op : {"<", ">"}) {
    const auto requirement = VersionReq::parse(std::string(op) + text);
    fuzz_expect(requirement && !requirement->matches(version), "a version never satisfies < or > on itself");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  const std::string_view first = input.substr(0, line_end);
  const std::string_view rest = line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);

  const auto version = Version::parse(first);
  if (version) check_version(*version);
  const auto other = Version::parse(rest);
  if (other) check_version(*other);
  if (version && other) {
    fuzz_expect(compare_precedence(*version, *other) == (0 <=> compare_precedence(*other, *version)),
                "precedence is antisymmetric");
  }
  const auto requirement = VersionReq::parse(rest);
  if (requirement && version) static_cast<void>(requirement->matches(*version));
  return 0;
}
