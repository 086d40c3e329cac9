// A byte string whose buffer starts on a memory page, so that the operating system can write it
// to a file directly, without first copying it into its cache.
#pragma once

#include <cstddef>
#include <new>
#include <string>

namespace bundra {

inline constexpr std::size_t MEMORY_PAGE_SIZE = 4096;

template <typename T>
struct PageAlignedAllocator {
  using value_type = T;

  PageAlignedAllocator() = default;
  template <typename U>
  PageAlignedAllocator(const PageAlignedAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    return static_cast<T*>(::operator new(count * sizeof(T), std::align_val_t{MEMORY_PAGE_SIZE}));
  }
  void deallocate(T* pointer, std::size_t count) noexcept {
    ::operator delete(pointer, count * sizeof(T), std::align_val_t{MEMORY_PAGE_SIZE});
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
