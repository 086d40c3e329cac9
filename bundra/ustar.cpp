#include "bundra/ustar.hpp"

#include <algorithm>
#include <new>

#include <fmt/format.h>

namespace bundra {
namespace {

void put(std::string& header, std::size_t offset, std::string_view field) {
  std::ranges::copy(field, header.begin() + static_cast<std::ptrdiff_t>(offset));
}

// The data and the zero bytes that fill its last block.
std::size_t padded_size(std::size_t data_size) {
  return (data_size + TAR_BLOCK_SIZE - 1) / TAR_BLOCK_SIZE * TAR_BLOCK_SIZE;
}

}  // namespace

std::string ustar_header(const TarEntry& entry) {
  std::string header(TAR_BLOCK_SIZE, '\0');
  put(header, 0, entry.name);  // no terminating zero when the name takes all 100 bytes
  put(header, 100, std::string_view("0000644", 8));
  put(header, 108, std::string_view("0000000", 8));
  put(header, 116, std::string_view("0000000", 8));
  put(header, 124, fmt::format("{:011o}", entry.data.size()));
  put(header, 136, std::string_view("00000000000", 12));
  put(header, 148, "        ");  // counted as spaces while the checksum is summed
  put(header, 156, "0");
  put(header, 257, std::string_view("ustar", 6));
  put(header, 263, "00");
  unsigned checksum = 0;
  for (const char byte : header) checksum += static_cast<unsigned char>(byte);
  put(header, 148, fmt::format("{:06o}", checksum));
  put(header, 154, std::string_view("\0 ", 2));
  return header;
}

std::expected<std::string, std::string> build_ustar_archive(const std::vector<TarEntry>& entries) try {
  // Sized once: growing by doubling would hold up to two more copies of the payload on the way.
  std::size_t size = 2 * TAR_BLOCK_SIZE;
  for (const TarEntry& entry : entries) size += TAR_BLOCK_SIZE + padded_size(entry.data.size());
  std::string archive;
  archive.reserve(size);
  for (const TarEntry& entry : entries) {
    if (entry.name.size() > TAR_NAME_LIMIT) {
      return std::unexpected(fmt::format("tar path is too long for example packer: {}", entry.name));
    }
    if (entry.data.size() > TAR_SIZE_LIMIT) {
      return std::unexpected(
          fmt::format("tar entry is too large: {} ({} bytes, at most {})", entry.name, entry.data.size(), TAR_SIZE_LIMIT));
    }
    archive += ustar_header(entry);
    archive += entry.data;
    archive.append(padded_size(entry.data.size()) - entry.data.size(), '\0');
  }
  archive.append(2 * TAR_BLOCK_SIZE, '\0');
  return archive;
} catch (const std::bad_alloc&) {
  return std::unexpected(std::string("the archive does not fit in memory"));
}

}  // namespace bundra
