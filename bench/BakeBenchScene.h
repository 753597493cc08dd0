// The scene of the bake's ray benchmarks (the meshes of BakeBenchMeshes.h, the target kept in its
// (s, t) layout) and what they share to time rays.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "BakeBenchMeshes.h"
#include "mesh/MeshvaneMesh.h"

namespace bakebench {

using Meshvane::MeshvaneMesh;
using Vec3f = Meshvane::MeshvaneVector3<float>;
using Vec3d = Meshvane::MeshvaneVector3<double>;

// Items a parallel chunk of TimeParallel takes.
constexpr size_t kGrain = 1024;

inline Vec3d Widen(const Vec3f& v) { return Vec3d(v.x, v.y, v.z); }

inline double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline const MeshvaneMesh& Source() { return BumpyTorus(); }

inline const MeshvaneMesh& Target() {
  static const MeshvaneMesh mesh = SmoothTorus();
  return mesh;
}

// Times body(first, last) over [0, count) in chunks on `threads` threads; returns seconds and sets
// the hits the body counts.
inline double TimeParallel(int threads, size_t count, uint64_t& hits,
                           const std::function<uint64_t(size_t, size_t)>& body) {
  tbb::task_arena arena(threads);
  std::atomic<uint64_t> total{0};
  const auto start = std::chrono::steady_clock::now();
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, count, kGrain),
                      [&](const tbb::blocked_range<size_t>& r) { total += body(r.begin(), r.end()); });
  });
  const double seconds = Seconds(start);
  hits = total.load();
  return seconds;
}

}  // namespace bakebench
