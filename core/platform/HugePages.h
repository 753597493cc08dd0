// Large arrays that are read at random (the decimator's records, its task heap) spend much of
// their time in address translation with 4 KiB pages. Where the system offers transparent huge
// pages on request, this asks for them on a range before it is first written; elsewhere it does
// nothing. Only the speed changes, never a result.
#pragma once

#include <cstddef>
#include <vector>

namespace Meshvane {

// Asks for huge pages on the whole 2 MiB pages inside [data, data + bytes).
void AdviseHugePages(void* data, size_t bytes);

// Reserves room for `count` elements and advises huge pages on it when it is large, before the
// caller fills it.
template <class T, class A>
void ReserveWithHugePages(std::vector<T, A>& array, size_t count) {
  if (count <= array.capacity()) return;
  array.reserve(count);
  AdviseHugePages(array.data(), array.capacity() * sizeof(T));
}

// Maps the whole pages inside [data, data + bytes) before first use, in parallel: the kernel
// clears fresh pages as it maps them, and a large array filled by one thread would otherwise
// wait for every one of them on that thread. Where the system cannot do it, the pages are mapped
// on first write as before.
void PrefaultPages(void* data, size_t bytes);

// ReserveWithHugePages, then the reserved room mapped in parallel: for an array the caller is
// about to fill completely on one thread.
template <class T, class A>
void ReserveMapped(std::vector<T, A>& array, size_t count) {
  if (count <= array.capacity()) return;
  ReserveWithHugePages(array, count);
  PrefaultPages(array.data(), array.capacity() * sizeof(T));
}

}  // namespace Meshvane
