// Allocator of the texture page's pixel array: storage comes zeroed from calloc.
//
// A fresh page must read as zero, and a large page comes from calloc as untouched zero pages of
// memory, so no extra pass writes the zeros. Value construction without arguments therefore leaves
// the element as the storage holds it. That is zero only for storage the allocator handed out
// fresh: whoever grows the array inside storage it used before (after a shrink) zeroes that range
// itself, as TypedTexturePage::Allocate does.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace Meshvane {

template <class T>
struct ZeroedAllocator {
  static_assert(std::is_trivially_copyable_v<T>);
  using value_type = T;

  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}

  T* allocate(size_t count) {
    if (count > size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    void* storage = std::calloc(count, sizeof(T));
    if (!storage) throw std::bad_alloc();
    return static_cast<T*>(storage);
  }
  void deallocate(T* storage, size_t) noexcept { std::free(storage); }

  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <class U>
  bool operator==(const ZeroedAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace Meshvane
