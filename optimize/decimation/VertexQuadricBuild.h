// The vertex quadric build, one body for every quadric type: the geometric Quadric (compiled once,
// MeshDecimationSetup.cpp) and the attribute quadric of each instance (MeshDecimationImpl.h).
#pragma once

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
// Each vertex gathers its own sum, in parallel: its adjacency block lists its faces in ascending
// order (a face twice where it is a corner twice), so the additions come in the order of a walk
// over the faces adding each face to its corners, and the sums are the same to the bit. A face's
// quadric is built anew at each of its corners, the same every time.
template <class QuadricType, class FaceQuadric>
void AccumulateVertexQuadrics(const MeshDecimationBase& d, std::vector<QuadricType>& quadrics,
                              const FaceQuadric& faceQuadric) {
  const DecimationParameters& parameters = d._parameters;
  const bool skinProtection = d.IsSkinProtectionActive();
  const bool soften = parameters.useVertexWeights && parameters.useNegativeVertexWeights;
  quadrics.resize(d._vertices.size());
  ParallelFor(0, d._vertices.size(), 1, [&](size_t i) {
    const DecimationVertexCore& v = d._vertices[i];
    QuadricType q;
    const double s = d.PointQuadricFactor(v, skinProtection);
    if (s > 0.0) {
      q = QuadricType::FromPoint(v.Position);
      q.Scale(s);
    }
    for (uint32_t k = 0; k < v.FaceCount; ++k) {
      const uint32_t f = d._vertexFaces[v.AdjacencyOffset + k].Face;
      const DecimationFace& face = d._faces[f];
      if (face.IsRemoved || d.IsBackToBackDuplicate(v.Index, f)) continue;
      QuadricType faceTerm = faceQuadric(face);
      if (parameters.weightQuadricsByArea) faceTerm.Scale(d.FaceQuadricFactor(face));
      q.Add(faceTerm);
    }
    if (soften && v.Weight < 0.0f) q.Scale(MeshDecimationBase::NegativeWeightFactor(v.Weight));
    quadrics[v.Index] = q;
  });
}

}  // namespace Meshvane
