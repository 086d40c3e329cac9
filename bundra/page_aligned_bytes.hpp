// A byte string whose buffer starts on a memory page, so that the operating system can write it
// to a file directly, without first copying it into its cache.
//
// A buffer of a huge page or more is mapped on its own, on huge-page boundaries, and asks for
// transparent huge pages: filling a gigabyte through 4 KiB pages takes a quarter of a million
// page faults, and on a virtual machine each is slow. Where the system gives no huge pages (they
// are switched off, not built in, or none is free), the same mapping is filled through ordinary
// pages and works as before, only slower.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

namespace bundra {

inline constexpr std::size_t MEMORY_PAGE_SIZE = 4096;
inline constexpr std::size_t HUGE_PAGE_SIZE = std::size_t{2} << 20;

namespace huge_page_mapping {

inline std::size_t mapped_size(std::size_t bytes) {
  return (bytes + HUGE_PAGE_SIZE - 1) / HUGE_PAGE_SIZE * HUGE_PAGE_SIZE;
}

inline void* map(std::size_t bytes) {
  if (bytes > SIZE_MAX - 2 * HUGE_PAGE_SIZE) throw std::bad_alloc();
  const std::size_t size = mapped_size(bytes);
  // One huge page more than needed, so that an aligned start lies inside; the ends are given back.
  void* const mapped =
      ::mmap(nullptr, size + HUGE_PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + HUGE_PAGE_SIZE - 1) & ~std::uintptr_t{HUGE_PAGE_SIZE - 1};
  if (aligned != start) ::munmap(mapped, aligned - start);
  ::munmap(reinterpret_cast<void*>(aligned + size), HUGE_PAGE_SIZE - (aligned - start));
  // A request, not a condition: a refusal leaves ordinary pages.
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

inline void unmap(void* buffer, std::size_t bytes) noexcept { ::munmap(buffer, mapped_size(bytes)); }

}  // namespace huge_page_mapping

template <typename T>
struct PageAlignedAllocator {
  using value_type = T;

  PageAlignedAllocator() = default;
  template <typename U>
  PageAlignedAllocator(const PageAlignedAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    if (count >= HUGE_PAGE_SIZE / sizeof(T)) return static_cast<T*>(huge_page_mapping::map(count * sizeof(T)));
    return static_cast<T*>(::operator new(count * sizeof(T), std::align_val_t{MEMORY_PAGE_SIZE}));
  }
  void deallocate(T* pointer, std::size_t count) noexcept {
    if (count >= HUGE_PAGE_SIZE / sizeof(T)) {
      huge_page_mapping::unmap(pointer, count * sizeof(T));
    } else {
      ::operator delete(pointer, count * sizeof(T), std::align_val_t{MEMORY_PAGE_SIZE});
    }
  }

  template <typename U>
  bool operator==(const PageAlignedAllocator<U>&) const noexcept {
    return true;
  }
};

// Only a string longer than the one kept inside the object itself lives in an allocated buffer;
// whoever relies on the alignment checks data().
using PageAlignedBytes = std::basic_string<char, std::char_traits<char>, PageAlignedAllocator<char>>;

}  // namespace bundra
