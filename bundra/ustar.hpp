// The ustar archive layout of a package: one header block per entry, the data padded to 512
// bytes, two zero blocks at the end. Time, owner and mode are fixed, so the same entries always
// give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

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
std::string ustar_header(const TarEntry& entry);

// The whole archive, or why an entry cannot be stored.
std::expected<std::string, std::string> build_ustar_archive(const std::vector<TarEntry>& entries);

}  // namespace bundra
