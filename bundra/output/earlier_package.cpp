#include "bundra/output/earlier_package.hpp"

#include <algorithm>
#include <cerrno>
#include <string>

#include <unistd.h>

#include "bundra/package_constants.hpp"
#include "bundra/package_files.hpp"
#include "bundra/ustar.hpp"
#include "support/text/utf8.hpp"

namespace bundra {
namespace {

// Far above any signed manifest bundra writes (its payload is held to 256 KiB of compact JSON); a
// larger one is no package of bundra's, and is not read into memory.
constexpr std::uint64_t SIGNED_MANIFEST_LIMIT = std::uint64_t{16} << 20;
constexpr std::size_t SIZE_FIELD_OFFSET = 124;
constexpr std::size_t SIZE_FIELD_DIGITS = 11;

// `count` bytes from `offset`, or none when the file ends first or cannot be read.
std::optional<std::string> read_stretch(int fd, std::uint64_t offset, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

bool all_zero(std::string_view bytes) {
  return std::ranges::all_of(bytes, [](char byte) { return byte == '\0'; });
}

struct Member {
  std::string name;
  std::uint64_t size = 0;
};

// The name and size of a header block that is exactly what bundra writes for them (so its
// checksum, mode, owner, time, type and magic too); none for any other block.
std::optional<Member> member_of(std::string_view header) {
  const std::string_view name = header.substr(0, std::min(header.find('\0'), TAR_NAME_LIMIT));
  std::uint64_t size = 0;
  for (const char digit : header.substr(SIZE_FIELD_OFFSET, SIZE_FIELD_DIGITS)) {
    if (digit < '0' || digit > '7') return std::nullopt;
    size = size * 8 + static_cast<std::uint64_t>(digit - '0');
  }
  if (ustar_header(name, size) != header) return std::nullopt;
  return Member{std::string(name), size};
}

// A plugin file's package path as bundra packs them: UTF-8 (it packs other names with U+FFFD),
// '/'-separated (it reads '\' as '/'), inside the package, and after the one before it.
bool could_follow(std::string_view name, std::string_view previous) {
  return name > previous && name.find('\\') == std::string_view::npos && support::text::is_valid_utf8(name) &&
         check_package_path(name).has_value();
}

}  // namespace

std::optional<std::uint64_t> earlier_package_end(int fd, std::uint64_t size, const StretchObserver& observe) {
  std::uint64_t offset = 0;
  std::string previous;  // the path of the plugin file before, none at first
  for (bool first = true;; first = false) {
    // Room for a header or the end blocks.
    if (size - offset < TAR_END_SIZE) return std::nullopt;
    const std::optional<std::string> header = read_stretch(fd, offset, TAR_BLOCK_SIZE);
    if (!header) return std::nullopt;
    observe(offset, *header);
    if (all_zero(*header)) {
      if (first) return std::nullopt;
      break;
    }
    std::optional<Member> member = member_of(*header);
    if (!member || (first ? member->name != SIGNED_MANIFEST_NAME : !could_follow(member->name, previous))) {
      return std::nullopt;
    }
    const std::uint64_t data_at = offset + TAR_BLOCK_SIZE;
    const std::uint64_t next = offset + ustar_entry_size(member->size);
    if (next > size || size - next < TAR_END_SIZE) return std::nullopt;
    const std::uint64_t tail = member->size % TAR_BLOCK_SIZE;
    if (first) {
      // The one member whose bytes bundra made itself: read whole.
      if (member->size > SIGNED_MANIFEST_LIMIT) return std::nullopt;
      const std::optional<std::string> manifest = read_stretch(fd, data_at, next - data_at);
      if (!manifest || !all_zero(std::string_view(*manifest).substr(member->size))) return std::nullopt;
      observe(data_at, *manifest);
    } else if (tail != 0) {
      // Only the last block of the data: its padding must be zero, as bundra writes it.
      const std::optional<std::string> last_block = read_stretch(fd, next - TAR_BLOCK_SIZE, TAR_BLOCK_SIZE);
      if (!last_block || !all_zero(std::string_view(*last_block).substr(tail))) return std::nullopt;
      observe(next - TAR_BLOCK_SIZE, *last_block);
    }
    if (!first) previous = std::move(member->name);
    offset = next;
  }
  const std::optional<std::string> second_end_block = read_stretch(fd, offset + TAR_BLOCK_SIZE, TAR_BLOCK_SIZE);
  if (!second_end_block || !all_zero(*second_end_block)) return std::nullopt;
  observe(offset + TAR_BLOCK_SIZE, *second_end_block);
  return offset + TAR_END_SIZE;
}

}  // namespace bundra
