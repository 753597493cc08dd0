// The vertex quadric build, one body for every quadric type: the geometric Quadric (compiled once,
// MeshDecimationSetup.cpp) and the attribute quadric of each instance (MeshDecimationImpl.h).
#pragma once

#include <cstdint>
#include <vector>

#include "optimize/decimation/MeshDecimationBase.h"

namespace Meshvane {

// Overwrites every quadric: the vertex's point quadric, then the face quadrics of its live faces
// in face order (faceQuadric(face) builds one, area weight 1, volume terms already set where the
// type has them), then the softening of negatively weighted vertices. Scaling a quadric leaves its
// volume terms alone, so they stay those of the true face areas.
template <class QuadricType, class FaceQuadric>
void AccumulateVertexQuadrics(const MeshDecimationBase& d, std::vector<QuadricType>& quadrics,
                              const FaceQuadric& faceQuadric) {
  const DecimationParameters& parameters = d._parameters;
  const bool skinProtection = d.IsSkinProtectionActive();
  quadrics.resize(d._vertices.size());
  for (const DecimationVertexCore& v : d._vertices) {
    QuadricType& q = quadrics[v.Index];
    q = QuadricType();
    const double s = d.PointQuadricFactor(v, skinProtection);
    if (s > 0.0) {
      q = QuadricType::FromPoint(v.Position);
      q.Scale(s);
    }
  }
  for (uint32_t f = 0; f < d._faces.size(); ++f) {
    const DecimationFace& face = d._faces[f];
    if (face.IsRemoved) continue;
    QuadricType q = faceQuadric(face);
    if (parameters.weightQuadricsByArea) q.Scale(d.FaceQuadricFactor(face));
    for (uint32_t c : face.Vertices)
      if (!d.IsBackToBackDuplicate(c, f)) quadrics[c].Add(q);
  }
  if (parameters.useVertexWeights && parameters.useNegativeVertexWeights) {
    for (const DecimationVertexCore& v : d._vertices)
      if (v.Weight < 0.0f) quadrics[v.Index].Scale(MeshDecimationBase::NegativeWeightFactor(v.Weight));
  }
}

}  // namespace Meshvane
