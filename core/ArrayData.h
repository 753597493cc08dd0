// The host's view of an array the library owns: a pointer to its first element and, when the host
// asks for it, its length.
#pragma once

#include <cstdint>

namespace Meshvane {

// `array` is any contiguous container (const or not); `count` may be null.
template <class Array>
auto ArrayData(Array& array, uint64_t* count) -> decltype(array.data()) {
  if (count) *count = array.size();
  return array.data();
}

}  // namespace Meshvane
