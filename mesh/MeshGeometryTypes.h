// Small geometric records used by the mesh's bounding-volume and clipping operations.
#pragma once

#include <cfloat>

#include "Meshvane.h"

namespace Meshvane {

// Axis-aligned box; constructed empty (min +FLT_MAX, max -FLT_MAX on every axis).
template <class T>
struct MeshvaneBoundingBox {
  MeshvaneVector3<T> min{T(FLT_MAX), T(FLT_MAX), T(FLT_MAX)};
  MeshvaneVector3<T> max{T(-FLT_MAX), T(-FLT_MAX), T(-FLT_MAX)};

  // Grows the box to contain the point; a NaN component changes nothing.
  void Expand(const MeshvaneVector3<T>& p) {
    for (size_t k = 0; k < 3; ++k) {
      if (p[k] < min[k]) min[k] = p[k];
      if (p[k] > max[k]) max[k] = p[k];
    }
  }
  // Grows the box to contain the other box; an empty box adds nothing.
  void Union(const MeshvaneBoundingBox& other) {
    for (size_t k = 0; k < 3; ++k) {
      if (other.min[k] < min[k]) min[k] = other.min[k];
      if (other.max[k] > max[k]) max[k] = other.max[k];
    }
  }
};

// The plane Normal . p = Distance; Normal need not be of unit length.
struct MeshvanePlane {
  MeshvaneVector3<float> Normal{0.0f, 0.0f, 0.0f};
  float Distance = 0.0f;
};

// Plain-function progress report of a mesh operation; may be null.
typedef void (*MeshProgressCallback)(IMeshvaneMesh* mesh, float progress);

}  // namespace Meshvane
