// Recognizing an earlier output that is a package as bundra writes it, by its headers alone, so
// that writing over a large package does not cost a read of all its files' data.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace bundra {

// Sees each stretch of the file that was read, with its offset in the file.
using StretchObserver = std::function<void(std::uint64_t offset, std::string_view bytes)>;

// Where the archive ends (after its two end blocks), when the first `size` bytes of the open file
// begin with a package bundra could have written: "zpk.json" first, then members in byte order of
// their paths, every header exactly as bundra writes it for its name and size, every padding byte
// and both end blocks zero, every member inside the file. None otherwise. Read by pread, so the
// descriptor's offset stays; only the headers, the signed manifest and the last block of each
// member's data are read, and each of those stretches is handed to `observe`.
std::optional<std::uint64_t> earlier_package_end(int fd, std::uint64_t size, const StretchObserver& observe);

}  // namespace bundra
