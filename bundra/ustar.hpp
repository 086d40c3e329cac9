// The ustar archive layout of a package: one header block per entry, the data padded to 512
// bytes, two zero blocks at the end. Time, owner and mode are fixed, so the same entries always
// give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bundra/page_aligned_bytes.hpp"

namespace bundra {

inline constexpr std::size_t TAR_BLOCK_SIZE = 512;
inline constexpr std::size_t TAR_NAME_LIMIT = 100;
// Eleven octal digits in the size field.
inline constexpr std::uint64_t TAR_SIZE_LIMIT = 077777777777;

struct TarEntry {
  std::string_view name;  // stored whole, never split into a prefix
  std::string_view data;
};

// The header block of one regular-file entry; the name must fit and the size must be below the
// limit.
std::string ustar_header(std::string_view name, std::uint64_t data_size);
inline std::string ustar_header(const TarEntry& entry) { return ustar_header(entry.name, entry.data.size()); }

// The two zero blocks that end an archive.
inline constexpr std::size_t TAR_END_SIZE = 2 * TAR_BLOCK_SIZE;

// What one entry takes in an archive: its header and its data padded to whole blocks.
std::uint64_t ustar_entry_size(std::uint64_t data_size);

// Builds an archive in one buffer, entry by entry, so that an entry's data can be read straight
// into its place instead of being held once more beside the archive. The buffer is page-aligned:
// the archive can be written to a file without a copy in the system's cache.
class UstarWriter {
 public:
  // Appends an entry's data to the buffer it is given; what it appended before failing is dropped.
  using DataSource = std::function<std::expected<void, std::string>(PageAlignedBytes& buffer)>;

  // Room for an archive of this size is taken at once (growing by doubling would hold up to two
  // more copies of the payload on the way); a wrong guess costs only time.
  explicit UstarWriter(std::size_t expected_size);

  // Adds an entry whose data `append_data` supplies, and returns that data as stored (valid until
  // the next entry), or the source's failure, which adds nothing. A name or size that cannot be
  // stored does not stop the writer: finish() reports the first.
  std::expected<std::string_view, std::string> add(std::string_view name, const DataSource& append_data);
  std::expected<std::string_view, std::string> add(const TarEntry& entry);

  // Ends the archive and returns it (valid while the writer lives), or why an entry cannot be
  // stored.
  std::expected<std::string_view, std::string> finish();

 private:
  PageAlignedBytes archive_;
  std::optional<std::string> refusal_;
};

}  // namespace bundra
