// The bake benchmarks' meshes: the bumpy torus at 708 x 708 quads (1,002,528 triangles) as the
// source, built once, and the smooth torus at 52 x 52 quads (5,408 triangles) as the target, whose
// (s, t) parametrisation is its texture layout until a benchmark unwraps it.
#pragma once

#include <cstdint>

#include "../examples/GeneratedMeshes.h"
#include "mesh/MeshvaneMesh.h"

namespace bakebench {

using namespace Meshvane;

constexpr uint32_t kSourceQuads = 708;
constexpr uint32_t kTargetQuads = 52;

inline const MeshvaneMesh& BumpyTorus() {
  static const MeshvaneMesh mesh = [] {
    MeshvaneMesh m;
    generated::FillBumpyTorus(&m, kSourceQuads);
    return m;
  }();
  return mesh;
}

inline MeshvaneMesh SmoothTorus() {
  MeshvaneMesh m;
  generated::FillBumpyTorus(&m, kTargetQuads, 0.0);
  return m;
}

}  // namespace bakebench
