// Member definitions of MeshDecimation, for the instance files of instances/ only.
#pragma once

#include <algorithm>
#include <cmath>

#include "core/MessageLog.h"
#include "core/platform/HugePages.h"
#include "optimize/VertexAttributeLayout.h"
#include "optimize/decimation/EdgeCollapsePricingImpl.h"
#include "optimize/decimation/MeshDecimation.h"
#include "optimize/decimation/VertexQuadricBuild.h"

namespace Meshvane {

template <uint32_t N, bool AttributeAware>
MeshDecimation<N, AttributeAware>::MeshDecimation() = default;

template <uint32_t N, bool AttributeAware>
MeshDecimation<N, AttributeAware>::~MeshDecimation() = default;

// Sizes the three per-vertex arrays in step: one core record, one quadric and N doubles per
// vertex, so with N = 8 the attributes of vertex 3 are entries 24 to 31. Resizing fills only the
// entries it adds; any already there keep their values until a fill overwrites them.
template <uint32_t N, bool AttributeAware>
void MeshDecimation<N, AttributeAware>::ResizeVertices(uint32_t count) {
  ReserveMapped(_vertices, count);
  ReserveMapped(_vertexQuadrics, count);
  // Widened before multiplying: 600 million vertices with N = 8 need 4.8e9 entries, more than 32
  // bits can count.
  ReserveMapped(_vertexAttributes, static_cast<size_t>(count) * N);
  _vertices.resize(count, DecimationVertexCore{});
  _vertexQuadrics.resize(count, QuadricType());
  _vertexAttributes.resize(static_cast<size_t>(count) * N, 0.0);
}

// Being const, it cannot pad a short list as BuildVertexQuadrics does, so it raises a fatal error
// instead. The attribute solves that use it therefore rely on BuildVertexQuadrics having run
// first. A list longer than N is accepted.
template <uint32_t N, bool AttributeAware>
const double* MeshDecimation<N, AttributeAware>::AttributeWeights() const {
  if (_parameters.attributeWeights.size() < N)
    RaiseFatalError(FatalErrorGeneric, "%s", "_attributeWeights.size() >= N\nAttribute weights not padded");
  return _parameters.attributeWeights.data();
}

template <uint32_t N, bool AttributeAware>
void MeshDecimation<N, AttributeAware>::BuildVertexQuadrics() {
  if constexpr (AttributeAware) {
    // Missing weights count as 1.0. The padding must come before the pointer is taken, because a
    // resize may move the storage.
    if (_parameters.attributeWeights.size() < N) _parameters.attributeWeights.resize(N, 1.0);
    const double* weights = _parameters.attributeWeights.data();
    AccumulateVertexQuadrics(*this, _vertexQuadrics, [this, weights](const DecimationFace& face) {
      const uint32_t a = face.Vertices[0], b = face.Vertices[1], c = face.Vertices[2];
      QuadricType q = QuadricType::FromTriangle(_vertices[a].Position, _vertices[b].Position, _vertices[c].Position,
                                                VertexAttributes(a), VertexAttributes(b), VertexAttributes(c), weights);
      // Volume terms of the true area: the area weighting (a Scale) leaves them as they are.
      if (_parameters.attributeQuadricPlaneTerms) {
        // With a unit normal, the vector and constant give the signed volume between the face and
        // a point p. For area 6, normal (0, 0, 1) and corner a at z = 2, third is 2 and the terms
        // are (0, 0, 2) and -4; a point at z = 5 gives 2 * 5 - 4 = 6, a third of area times height
        // 3. Any corner would serve, since all lie in the face's plane.
        const double third = face.Area / 3.0;
        q.SetVolumeTerms(face.Normal * third, -third * face.Normal.Dot(_vertices[a].Position));
      }
      return q;
    });
  } else {
    BuildGeometricVertexQuadrics(_vertexQuadrics);
  }
}

// Adds the plane to what the vertex already holds. The attribute-aware quadric is a larger type,
// so the plane is first wrapped in a default one with only its geometry set.
template <uint32_t N, bool AttributeAware>
void MeshDecimation<N, AttributeAware>::AddBorderPlaneQuadric(uint32_t vertex, const Quadric& plane) {
  if constexpr (AttributeAware) {
    QuadricType q;
    q.SetGeometry(plane);
    _vertexQuadrics[vertex].Add(q);
  } else {
    _vertexQuadrics[vertex].Add(plane);
  }
}

// The orientations must match whatever the tolerance. After that only components flagged Compared
// count, and a difference of exactly the tolerance still passes. Equality is pairwise, not
// transitive: with tolerance 0.1, the values 0, 0.08 and 0.16 match as neighbours but not end to
// end.
template <uint32_t N, bool AttributeAware>
bool MeshDecimation<N, AttributeAware>::IsVertexDataEqual(uint32_t a, uint32_t b, double tolerance) const {
  if (!TexCoordOrientationsMatch(_vertices[a].TexCoordOrientation, _vertices[b].TexCoordOrientation)) return false;
  const VertexAttributeLayout* layout = _parameters.vertexAttributeLayoutPointer;
  if (layout == nullptr || layout->size() < N)
    RaiseFatalError(FatalErrorGeneric, "%s",
                    "_vertexAttributeLayoutPointer && _vertexAttributeLayoutPointer->size() >= N\n"
                    "Missing vertex attribute layout");
  const double* x = VertexAttributes(a);
  const double* y = VertexAttributes(b);
  for (uint32_t i = 0; i < N; ++i)
    if (((*layout)[i].Kind & VertexAttributeKind::Compared) && std::fabs(x[i] - y[i]) > tolerance) return false;
  return true;
}

template <uint32_t N, bool AttributeAware>
double MeshDecimation<N, AttributeAware>::ComputeEdgeCollapseCost(const DecimationEdge& edge, DecimationVector* target,
                                                                  double* weight) const {
  return Pricing().EdgeCollapseCost(edge, target, weight);
}

// Unlike in ComputeEdgeCollapseCost, the target is an input here: the edge is priced at a position
// already chosen.
template <uint32_t N, bool AttributeAware>
double MeshDecimation<N, AttributeAware>::ComputeSeamCost(const DecimationEdge& edge, const DecimationVector& target,
                                                          double* weight) const {
  return Pricing().SeamCost(edge, target, weight);
}

template <uint32_t N, bool AttributeAware>
double MeshDecimation<N, AttributeAware>::FindBestFaceEdge(uint32_t face) {
  return Pricing().BestFaceEdge(face, _faces[face]);
}

// The weight may be null: RebuildTaskQueue passes null when it needs only the cost to queue.
template <uint32_t N, bool AttributeAware>
double MeshDecimation<N, AttributeAware>::ComputeVertexClusterCost(uint32_t vertex, double* weight) const {
  return Pricing().VertexClusterCost(vertex, weight);
}

// The attributes are solved at the kept vertex's current position, so that vertex must already
// have moved to the collapse target. Both ends finish with the same sum, but only the kept one
// gets new attribute values.
template <uint32_t N, bool AttributeAware>
void MeshDecimation<N, AttributeAware>::MergeCollapsedQuadrics(uint32_t kept, uint32_t removed) {
  QuadricType& sum = _vertexQuadrics[kept];
  sum.Add(_vertexQuadrics[removed]);
  if constexpr (AttributeAware)
    sum.OptimalAttributes(_vertices[kept].Position, VertexAttributes(kept), AttributeWeights());
  _vertexQuadrics[removed] = sum;
}

// Leaves the partner's quadric and both vertices' attributes alone; SolveVertexAttributes is the
// separate step that brings the survivor's values in line with its sum.
template <uint32_t N, bool AttributeAware>
void MeshDecimation<N, AttributeAware>::MergeClusterQuadric(uint32_t survivor, uint32_t partner) {
  _vertexQuadrics[survivor].Add(_vertexQuadrics[partner]);
}

template <uint32_t N, bool AttributeAware>
void MeshDecimation<N, AttributeAware>::SolveVertexAttributes(uint32_t vertex) {
  // The geometric variant never changes attribute values: they stay those of some input vertex.
  if constexpr (AttributeAware)
    _vertexQuadrics[vertex].OptimalAttributes(_vertices[vertex].Position, VertexAttributes(vertex), AttributeWeights());
}

template <uint32_t N, bool AttributeAware>
void MeshDecimation<N, AttributeAware>::CompactVertexPayload(const std::vector<uint32_t>& newIndex,
                                                             uint32_t keptCount) {
  // Works in place because CompactVertices numbers the kept vertices in ascending order: a row
  // only moves down, onto one already read. With newIndex {0, invalid, 1, 2}, row 2 goes to 1,
  // then row 3 to 2, and the resize to 3 drops the tail.
  for (uint32_t v = 0; v < newIndex.size(); ++v) {
    const uint32_t to = newIndex[v];
    if (to == kVertexRemapInvalid || to == v) continue;
    _vertexQuadrics[to] = _vertexQuadrics[v];
    const double* from = VertexAttributes(v);
    std::copy(from, from + N, VertexAttributes(to));
  }
  _vertexQuadrics.resize(keptCount);
  _vertexAttributes.resize(static_cast<size_t>(keptCount) * N);
}

}  // namespace Meshvane
