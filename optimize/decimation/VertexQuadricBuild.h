// The vertex quadric build, one body for every quadric type: the geometric Quadric (compiled once,
// MeshDecimationSetup.cpp) and the attribute quadric of each instance (MeshDecimationImpl.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/Parallel.h"
#include "optimize/decimation/MeshDecimationBase.h"

namespace Meshvane {

// Overwrites every quadric: the vertex's point quadric, then the face quadrics of its live faces
// in face order (faceQuadric(face) builds one, area weight 1, volume terms already set where the
// type has them), then the softening of negatively weighted vertices. Scaling a quadric leaves its
// volume terms alone, so they stay those of the true face areas.
//
// The face quadrics (the dear part at large N) are built in parallel a block of faces at a time,
// then added to their corners on this thread in face order: the sums are those of one walk over
// the faces, to the bit.
template <class QuadricType, class FaceQuadric>
void AccumulateVertexQuadrics(const MeshDecimationBase& d, std::vector<QuadricType>& quadrics,
                              const FaceQuadric& faceQuadric) {
  const DecimationParameters& parameters = d._parameters;
  const bool skinProtection = d.IsSkinProtectionActive();
  quadrics.resize(d._vertices.size());
  ParallelFor(0, d._vertices.size(), 1, [&](size_t i) {
    const DecimationVertexCore& v = d._vertices[i];
    QuadricType& q = quadrics[v.Index];
    q = QuadricType();
    const double s = d.PointQuadricFactor(v, skinProtection);
    if (s > 0.0) {
      q = QuadricType::FromPoint(v.Position);
      q.Scale(s);
    }
  });
  // About 32 MiB of face quadrics at a time.
  const size_t block = std::max<size_t>(1, (size_t(32) << 20) / sizeof(QuadricType));
  std::vector<QuadricType> faceQuadrics(std::min(block, d._faces.size()));
  for (size_t first = 0; first < d._faces.size(); first += block) {
    const size_t count = std::min(block, d._faces.size() - first);
    ParallelFor(0, count, 1, [&](size_t i) {
      const DecimationFace& face = d._faces[first + i];
      if (face.IsRemoved) return;
      faceQuadrics[i] = faceQuadric(face);
      if (parameters.weightQuadricsByArea) faceQuadrics[i].Scale(d.FaceQuadricFactor(face));
    });
    for (size_t i = 0; i < count; ++i) {
      const uint32_t f = static_cast<uint32_t>(first + i);
      const DecimationFace& face = d._faces[f];
      if (face.IsRemoved) continue;
      for (uint32_t c : face.Vertices)
        if (!d.IsBackToBackDuplicate(c, f)) quadrics[c].Add(faceQuadrics[i]);
    }
  }
  if (parameters.useVertexWeights && parameters.useNegativeVertexWeights) {
    ParallelFor(0, d._vertices.size(), 1, [&](size_t i) {
      const DecimationVertexCore& v = d._vertices[i];
      if (v.Weight < 0.0f) quadrics[v.Index].Scale(MeshDecimationBase::NegativeWeightFactor(v.Weight));
    });
  }
}

}  // namespace Meshvane
