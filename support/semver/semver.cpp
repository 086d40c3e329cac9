/*
 * Parses semantic versions and version requirements, orders versions by precedence, and tests a
 * version against a requirement. A Cursor is passed through the parse helpers, and each helper
 * advances it past what it accepts and leaves it at the first byte it refuses. Version::parse then
 * requires that nothing is left, while VersionReq::parse reads comparators separated by commas.
 * VersionReq::matches needs every comparator to match, then applies an extra rule that limits when
 * a pre-release version can match.
 */
#include "support/semver/semver.hpp"

#include <algorithm>
#include <tuple>

namespace support::semver {

namespace {

std::unexpected<ParseError> fail(std::string message) {
  return std::unexpected(ParseError{std::move(message)});
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_wildcard(char c) { return c == '*' || c == 'x' || c == 'X'; }

// Bytes outside printable ASCII are shown in hex, so no raw control byte ends up in a message.
std::string describe(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte >= 0x7F) return fmt::format("byte 0x{:02x}", byte);
  return fmt::format("character '{}'", c);
}

// A cursor over the text being parsed; every parse step advances it.
struct Cursor {
  std::string_view text;
  std::size_t at = 0;

  // peek reads without a bounds check, so every caller checks done() first.
  bool done() const { return at >= text.size(); }
  char peek() const { return text[at]; }
  bool take(char c) {
    if (done() || peek() != c) return false;
    ++at;
    return true;
  }
  void skip_spaces() {
    while (!done() && peek() == ' ') ++at;
  }
};

// Requires at least one digit and reads every digit that follows. Overflow is checked before
// multiplying. For example, with 1844674407370955161 read so far, a digit of 5 still fits (giving
// UINT64_MAX), but a digit of 6 fails.
std::expected<std::uint64_t, ParseError> parse_number(Cursor& cursor, std::string_view what) {
  if (cursor.done()) return fail(fmt::format("unexpected end of input while parsing {}", what));
  if (!is_digit(cursor.peek())) {
    return fail(fmt::format("unexpected {} while parsing {}", describe(cursor.peek()), what));
  }
  const std::size_t start = cursor.at;
  std::uint64_t value = 0;
  while (!cursor.done() && is_digit(cursor.peek())) {
    const auto digit = static_cast<std::uint64_t>(cursor.peek() - '0');
    if (value > (UINT64_MAX - digit) / 10) return fail(fmt::format("{} is too large", what));
    value = value * 10 + digit;
    ++cursor.at;
  }
  // Checked only after all digits are read, so "0" passes while "01" fails.
  if (cursor.at - start > 1 && cursor.text[start] == '0') {
    return fail(fmt::format("invalid leading zero in {}", what));
  }
  return value;
}

// Dot-separated identifiers after "-" (pre-release) or "+" (build metadata).
std::expected<std::vector<std::string>, ParseError> parse_identifiers(Cursor& cursor,
                                                                      bool pre_release) {
  const std::string_view what = pre_release ? "pre-release identifier" : "build metadata";
  std::vector<std::string> identifiers;
  do {
    const std::size_t start = cursor.at;
    while (!cursor.done() && is_identifier_char(cursor.peek())) ++cursor.at;
    const std::string_view identifier = cursor.text.substr(start, cursor.at - start);
    // A trailing "-" or "." gives "empty". In "1.2.3-a..b", the second dot is reported as an
    // unexpected character.
    if (identifier.empty()) {
      if (cursor.done()) return fail(fmt::format("empty {}", what));
      return fail(fmt::format("unexpected {} in {}", describe(cursor.peek()), what));
    }
    const bool numeric = std::all_of(identifier.begin(), identifier.end(), is_digit);
    // Only numeric pre-release identifiers refuse a leading zero. Build metadata such as "001" is
    // kept.
    if (pre_release && numeric && identifier.size() > 1 && identifier.front() == '0') {
      return fail(fmt::format("invalid leading zero in pre-release identifier {}", identifier));
    }
    identifiers.emplace_back(identifier);
  } while (cursor.take('.'));
  return identifiers;
}

// Stops at the first byte that cannot continue the version and leaves the cursor there. Each
// caller decides what may follow.
std::expected<Version, ParseError> parse_version_at(Cursor& cursor) {
  Version version;
  auto major = parse_number(cursor, "major version number");
  if (!major) return std::unexpected(major.error());
  if (!cursor.take('.')) {
    if (cursor.done()) return fail("unexpected end of input while parsing minor version number");
    return fail(fmt::format("unexpected {} after major version number", describe(cursor.peek())));
  }
  auto minor = parse_number(cursor, "minor version number");
  if (!minor) return std::unexpected(minor.error());
  if (!cursor.take('.')) {
    if (cursor.done()) return fail("unexpected end of input while parsing patch version number");
    return fail(fmt::format("unexpected {} after minor version number", describe(cursor.peek())));
  }
  auto patch = parse_number(cursor, "patch version number");
  if (!patch) return std::unexpected(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  if (cursor.take('-')) {
    auto pre = parse_identifiers(cursor, true);
    if (!pre) return std::unexpected(pre.error());
    version.pre = std::move(*pre);
  }
  if (cursor.take('+')) {
    auto build = parse_identifiers(cursor, false);
    if (!build) return std::unexpected(build.error());
    // Build identifiers are joined back with dots and stored as one string, in the same form they
    // were written.
    version.build = fmt::format("{}", fmt::join(*build, "."));
  }
  return version;
}

// Numeric identifiers compare as numbers: "9" is below "10" because it is shorter. Any numeric
// identifier is below any non-numeric one. Other pairs compare byte by byte, so "alpha" is below
// "beta".
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = std::all_of(a.begin(), a.end(), is_digit);
  const bool b_numeric = std::all_of(b.begin(), b.end(), is_digit);
  if (a_numeric && b_numeric) {
    // Without leading zeros, the longer number is the larger one.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less
                                               : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// When the lists share a prefix, the shorter one is lower, so "alpha" is below "alpha.1".
std::strong_ordering compare_pre(const std::vector<std::string>& a,
                                 const std::vector<std::string>& b) {
  // A release ranks above every pre-release of the same numbers.
  if (a.empty() != b.empty()) {
    return a.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (const auto order = compare_identifier(a[i], b[i]); order != 0) return order;
  }
  return a.size() <=> b.size();
}

// ">=" and "<=" consume two bytes. With no operator, nothing is consumed and the comparator
// defaults to Caret.
Op parse_op(Cursor& cursor) {
  if (cursor.take('=')) return Op::Exact;
  if (cursor.take('>')) return cursor.take('=') ? Op::GreaterEq : Op::Greater;
  if (cursor.take('<')) return cursor.take('=') ? Op::LessEq : Op::Less;
  if (cursor.take('~')) return Op::Tilde;
  if (cursor.take('^')) return Op::Caret;
  return Op::Caret;  // a bare version
}

// One number of a comparator's version, or a wildcard in its place.
struct Part {
  std::optional<std::uint64_t> number;
  bool wildcard = false;
};

std::expected<Part, ParseError> parse_part(Cursor& cursor, std::string_view what) {
  if (!cursor.done() && is_wildcard(cursor.peek())) {
    ++cursor.at;
    return Part{std::nullopt, true};
  }
  auto number = parse_number(cursor, what);
  if (!number) return std::unexpected(number.error());
  return Part{*number, false};
}

// Reads one comparator: an optional operator, then one to three numbers or wildcards, then
// optional pre-release and build parts. It must end at a comma or at the end of the text.
std::expected<Comparator, ParseError> parse_comparator(Cursor& cursor) {
  cursor.skip_spaces();
  if (cursor.done()) return fail("empty comparator");
  // Whether an operator was written is recorded before parse_op consumes it. The wildcard rules
  // below depend on this.
  const bool bare = std::string_view("=><~^").find(cursor.peek()) == std::string_view::npos;
  Comparator comparator;
  comparator.op = parse_op(cursor);
  cursor.skip_spaces();

  const std::string_view names[] = {"major version number", "minor version number",
                                    "patch version number"};
  std::optional<std::uint64_t> numbers[3];
  bool saw_wildcard = false;
  std::size_t count = 0;
  for (; count < 3; ++count) {
    // A missing dot ends the version early, so "1" gives a count of 1 and "1.2" a count of 2.
    if (count > 0 && !cursor.take('.')) break;
    auto part = parse_part(cursor, names[count]);
    if (!part) return std::unexpected(part.error());
    if (part->wildcard) {
      saw_wildcard = true;
    } else if (saw_wildcard) {
      // For example, "1.*.3" fails here.
      return fail(fmt::format("unexpected {} after a wildcard: only wildcards may follow one",
                              names[count]));
    }
    numbers[count] = part->number;
  }

  const bool full = count == 3 && !saw_wildcard;
  if (cursor.take('-')) {
    // For example, "1.2-alpha" fails, because a pre-release is only accepted after three real
    // numbers.
    if (!full) return fail("a pre-release needs a full major.minor.patch version");
    auto pre = parse_identifiers(cursor, true);
    if (!pre) return std::unexpected(pre.error());
    comparator.pre = std::move(*pre);
  }
  if (cursor.take('+')) {
    // Build metadata is allowed but never compared.
    auto build = parse_identifiers(cursor, false);
    if (!build) return std::unexpected(build.error());
  }
  cursor.skip_spaces();
  if (!cursor.done() && cursor.peek() != ',') {
    return fail(fmt::format("unexpected {} after the version in a comparator",
                            describe(cursor.peek())));
  }

  // An empty first number means the first part was a wildcard, and every later part must then be a
  // wildcard as well. "*" and "=*" match anything, while ">*" fails.
  if (!numbers[0]) {
    // "*", "x" or "x.x.x": any release, with or without "=".
    if (!bare && comparator.op != Op::Exact) {
      return fail("a wildcard cannot follow an operator other than =");
    }
    comparator.op = Op::Wildcard;
    return comparator;
  }
  // "1.x" and "1.2.*" pin the numbers given, like "=1" and "=1.2".
  if (saw_wildcard && bare) comparator.op = Op::Exact;
  comparator.major = *numbers[0];
  comparator.minor = numbers[1];
  comparator.patch = numbers[2];
  return comparator;
}

// The three numbers of a comparator with a full version, for precedence tests.
Version full_version(const Comparator& c) {
  // The caller must make sure that both minor and patch are present. Build is left empty because
  // precedence ignores it.
  return Version{c.major, *c.minor, *c.patch, c.pre, {}};
}

}  // namespace

std::expected<Version, ParseError> Version::parse(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semantic version");
  Cursor cursor{text};
  auto version = parse_version_at(cursor);
  if (!version) return version;
  // For example, "1.2.3 " fails on the trailing space.
  if (!cursor.done()) {
    return fail(fmt::format("unexpected {} after the version", describe(cursor.peek())));
  }
  return version;
}

std::string Version::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) out += fmt::format("-{}", fmt::join(pre, "."));
  if (!build.empty()) out += fmt::format("+{}", build);
  return out;
}

// Major, minor and patch are compared in that order, then the pre-release. Build metadata never
// affects the order.
std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  const auto numbers = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
  if (numbers != 0) return numbers;
  return compare_pre(a.pre, b.pre);
}

bool Comparator::matches(const Version& v) const {
  if (op == Op::Wildcard) return true;
  const bool full = minor && patch;
  // With fewer numbers given, a comparator speaks about whole ranges: compare only the
  // numbers that it names.
  const auto prefix_order = [&]() {
    if (v.major != major) return v.major <=> major;
    if (!minor) return std::strong_ordering::equal;
    return v.minor <=> *minor;
  };

  switch (op) {
    case Op::Exact:
      return full ? compare_precedence(v, full_version(*this)) == 0 : prefix_order() == 0;
    case Op::Greater:
      return full ? compare_precedence(v, full_version(*this)) > 0 : prefix_order() > 0;
    case Op::GreaterEq:
      return full ? compare_precedence(v, full_version(*this)) >= 0 : prefix_order() >= 0;
    case Op::Less:
      return full ? compare_precedence(v, full_version(*this)) < 0 : prefix_order() < 0;
    case Op::LessEq:
      return full ? compare_precedence(v, full_version(*this)) <= 0 : prefix_order() <= 0;
    case Op::Tilde:
      // "~1" allows any 1.x.y, and "~1.2" allows any 1.2.y. "~1.2.3" allows 1.2.5 but not 1.3.0.
      if (!full) return prefix_order() == 0;
      return v.major == major && v.minor == *minor &&
             compare_precedence(v, full_version(*this)) >= 0;
    case Op::Caret: {
      // Compatible means: the leftmost non-zero number given stays the same.
      if (v.major != major) return false;
      if (!minor) return true;
      // "^1.2.3" matches 1.9.0 but not 2.0.0, and "^1.2" matches any 1.y with y of at least 2.
      if (major > 0) return full ? compare_precedence(v, full_version(*this)) >= 0
                                 : v.minor >= *minor;
      if (v.minor != *minor) return false;
      if (!patch) return true;
      // "^0.2.3" matches 0.2.9 but not 0.3.0.
      if (*minor > 0) return compare_precedence(v, full_version(*this)) >= 0;
      // With both major and minor at zero, only the same patch matches. "^0.0.3" accepts 0.0.3 but
      // not 0.0.4.
      return v.patch == *patch && compare_precedence(v, full_version(*this)) >= 0;
    }
    case Op::Wildcard:
      break;
  }
  return true;
}

// Spaces may surround each comparator. A text of only spaces, or a trailing comma such as "1.2,",
// fails with an empty comparator error.
std::expected<VersionReq, ParseError> VersionReq::parse(std::string_view text) {
  Cursor cursor{text};
  cursor.skip_spaces();
  if (cursor.done()) return fail("empty version requirement");
  VersionReq requirement;
  do {
    auto comparator = parse_comparator(cursor);
    if (!comparator) return std::unexpected(comparator.error());
    requirement.comparators.push_back(std::move(*comparator));
  } while (cursor.take(','));
  return requirement;
}

bool VersionReq::matches(const Version& version) const {
  for (const Comparator& comparator : comparators) {
    if (!comparator.matches(version)) return false;
  }
  // A pre-release version also needs some comparator that has a pre-release and the same three
  // numbers. For example, ">=1.2.3-alpha" admits 1.2.3-beta but not 1.2.4-beta.
  if (version.pre.empty()) return true;
  return std::any_of(comparators.begin(), comparators.end(), [&](const Comparator& c) {
    return !c.pre.empty() && c.minor && c.patch && c.major == version.major &&
           *c.minor == version.minor && *c.patch == version.patch;
  });
}

}  // namespace support::semver
