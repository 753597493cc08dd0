// What the processor offers beyond the baseline the library is compiled for, asked once at load.
// Kernels compiled with target("avx2") run only where this says so; the portable code stays the
// reference they match bit for bit.
#pragma once

namespace Meshvane {
namespace processorfeatures {

#if defined(__x86_64__) && defined(__GNUC__)
// The explicit init makes the answer safe in any constructor order.
inline const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#else
inline const bool kHasAvx2 = false;
#endif

}  // namespace processorfeatures
}  // namespace Meshvane
