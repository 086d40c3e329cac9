/*
 * Builds a ustar archive in one buffer. add() reserves a zero header block and lets the source
 * append the data straight after it. Once the size is known it writes the header in place and pads
 * to a block boundary. A name over 100 bytes or a size beyond eleven octal digits leaves the
 * header zeroed, and finish() returns the first such refusal instead of ending the archive. A
 * failing source or allocation failure cuts the buffer back to where the entry began.
 */
#include "bundra/ustar.hpp"

#include <algorithm>
#include <exception>
#include <new>

#include <fmt/format.h>

#include "bundra/display_path.hpp"

namespace bundra {
namespace {

constexpr std::string_view OUT_OF_MEMORY = "the archive does not fit in memory";

void put(std::string& header, std::size_t offset, std::string_view field) {
  std::ranges::copy(field, header.begin() + static_cast<std::ptrdiff_t>(offset));
}

// The data and the zero bytes that fill its last block.
std::uint64_t padded_size(std::uint64_t data_size) {
  // Rounds up to a whole block: 1 byte gives 512, 512 gives 512, 513 gives 1024, and 0 gives 0.
  return (data_size + TAR_BLOCK_SIZE - 1) / TAR_BLOCK_SIZE * TAR_BLOCK_SIZE;
}

std::optional<std::string> refusal_of(std::string_view name, std::size_t size) {
  if (name.size() > TAR_NAME_LIMIT) return fmt::format("tar path is too long for example packer: {}", display_path(name));
  if (size > TAR_SIZE_LIMIT) {
    return fmt::format("tar entry is too large: {} ({} bytes, at most {})", display_path(name), size, TAR_SIZE_LIMIT);
  }
  return std::nullopt;
}

}  // namespace

std::string ustar_header(std::string_view name, std::uint64_t data_size) {
  std::string header(TAR_BLOCK_SIZE, '\0');
  put(header, 0, name);  // no terminating zero when the name takes all 100 bytes
  // Each eight-byte octal field takes its terminating zero from the literal's trailing NUL.
  put(header, 100, std::string_view("0000644", 8));
  put(header, 108, std::string_view("0000000", 8));
  put(header, 116, std::string_view("0000000", 8));
  // Eleven digits fill bytes 124 to 134, and byte 135 keeps the zero the block began with. A size
  // above TAR_SIZE_LIMIT would need more digits.
  put(header, 124, fmt::format("{:011o}", data_size));
  put(header, 136, std::string_view("00000000000", 12));
  put(header, 148, "        ");  // counted as spaces while the checksum is summed
  put(header, 156, "0");
  put(header, 257, std::string_view("ustar", 6));
  put(header, 263, "00");
  unsigned checksum = 0;
  for (const char byte : header) checksum += static_cast<unsigned char>(byte);
  // The sum of 512 bytes is at most 512 × 255 = 130560, which is below 8^6 = 262144, so six octal
  // digits always suffice. The NUL and space then fill bytes 154 and 155.
  put(header, 148, fmt::format("{:06o}", checksum));
  put(header, 154, std::string_view("\0 ", 2));
  return header;
}

std::uint64_t ustar_entry_size(std::uint64_t data_size) { return TAR_BLOCK_SIZE + padded_size(data_size); }

UstarWriter::UstarWriter(std::size_t expected_size) {
  try {
    archive_.reserve(expected_size);
  } catch (const std::exception&) {
    // Too large to reserve (bad_alloc or length_error): the entries meet the shortage as they come.
  }
}

std::expected<std::string_view, std::string> UstarWriter::add(std::string_view name, const DataSource& append_data) {
  const std::size_t header_at = archive_.size();
  try {
    archive_.append(TAR_BLOCK_SIZE, '\0');  // the header, written once the data's size is known
    const std::size_t data_at = archive_.size();
    if (auto appended = append_data(archive_); !appended) {
      // Cuts away the reserved header and anything the source appended before it failed.
      archive_.resize(header_at);
      return std::unexpected(std::move(appended.error()));
    }
    const std::size_t size = archive_.size() - data_at;
    if (std::optional<std::string> refused = refusal_of(name, size)) {
      // A refused entry keeps its data and padding behind a zeroed header, and only the first
      // refusal is kept for finish().
      if (!refusal_) refusal_ = std::move(refused);
    } else {
      const std::string header = ustar_header({name, std::string_view(archive_).substr(data_at, size)});
      archive_.replace(header_at, TAR_BLOCK_SIZE, header);
    }
    archive_.append(padded_size(size) - size, '\0');
    return std::string_view(archive_).substr(data_at, size);
  } catch (const std::bad_alloc&) {
    archive_.resize(header_at);
    return std::unexpected(std::string(OUT_OF_MEMORY));
  }
}

std::expected<std::string_view, std::string> UstarWriter::add(const TarEntry& entry) {
  return add(entry.name, [&entry](PageAlignedBytes& buffer) -> std::expected<void, std::string> {
    buffer.append(entry.data);
    return {};
  });
}

std::expected<std::string_view, std::string> UstarWriter::finish() {
  if (refusal_) return std::unexpected(*refusal_);
  try {
    archive_.append(TAR_END_SIZE, '\0');
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(OUT_OF_MEMORY));
  }
  return std::string_view(archive_);
}

}  // namespace bundra
