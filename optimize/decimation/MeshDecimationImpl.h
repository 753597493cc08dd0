// Member definitions of MeshDecimation, for the instance files of instances/ only.
#pragma once

#include <algorithm>

#include "core/MessageLog.h"
#include "optimize/decimation/MeshDecimation.h"

namespace Meshvane {

template <uint32_t N, bool AttributeAware>
MeshDecimation<N, AttributeAware>::MeshDecimation() = default;

template <uint32_t N, bool AttributeAware>
MeshDecimation<N, AttributeAware>::~MeshDecimation() = default;

template <uint32_t N, bool AttributeAware>
void MeshDecimation<N, AttributeAware>::ResizeVertices(uint32_t count) {
  _vertices.resize(count, DecimationVertexCore{});
  _vertexQuadrics.resize(count, QuadricType());
  _vertexAttributes.resize(static_cast<size_t>(count) * N, 0.0);
}

template <uint32_t N, bool AttributeAware>
const double* MeshDecimation<N, AttributeAware>::AttributeWeights() const {
  if (_parameters.attributeWeights.size() < N)
    RaiseFatalError(FatalErrorGeneric, "%s", "_attributeWeights.size() >= N\nAttribute weights not padded");
  return _parameters.attributeWeights.data();
}

template <uint32_t N, bool AttributeAware>
void MeshDecimation<N, AttributeAware>::MergeCollapsedQuadrics(uint32_t kept, uint32_t removed) {
  QuadricType& sum = _vertexQuadrics[kept];
  sum.Add(_vertexQuadrics[removed]);
  if constexpr (AttributeAware)
    sum.OptimalAttributes(_vertices[kept].Position, VertexAttributes(kept), AttributeWeights());
  _vertexQuadrics[removed] = sum;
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
