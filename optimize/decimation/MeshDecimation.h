// The decimator of the geometric and the attribute-aware strategies: quadric edge collapse over
// the unique vertices of a mesh, each with its position and N attribute values (3 normal
// components, 2 per texture-coordinate channel, 4 per colour channel: N odd, 3 to 35).
//
// - Geometric variant (AttributeAware false): plane quadrics of the positions (Quadric); the
//   attribute values ride along with their vertex.
// - Attribute-aware variant (AttributeAware true): Hoppe's quadric of position and attributes
//   (AttributeQuadric<N>); a vertex's attribute values are solved again wherever it moves.
//
// Garland and Heckbert, "Surface Simplification Using Quadric Error Metrics" (SIGGRAPH 1997);
// Hoppe, "New Quadric Metric for Simplifying Meshes with Appearance Attributes" (IEEE
// Visualization 1999).
//
// Everything that does not depend on N belongs to MeshDecimationBase; this template adds one
// quadric and N attribute values per vertex, in arrays indexed like the base's `_vertices`, and
// the steps that read them. N only sizes those arrays: which channels the values are stays
// runtime data, the layout behind `_parameters.vertexAttributeLayoutPointer`.
//
// Member definitions live in MeshDecimationImpl.h, which only the one-line instance files of
// instances/ include; everything else uses the instances declared at the end of this header.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "optimize/decimation/AttributeQuadric.h"
#include "optimize/decimation/EdgeCollapsePricing.h"
#include "optimize/decimation/MeshDecimationBase.h"
#include "optimize/decimation/Quadric.h"

namespace Meshvane {

template <uint32_t N, bool AttributeAware>
class MeshDecimation final : public MeshDecimationBase {
  static_assert(N % 2 == 1 && N >= 3 && N <= 35, "N is 3 normal components plus 2 per UV and 4 per colour channel");

 public:
  static constexpr uint32_t kAttributeCount = N;
  static constexpr bool kAttributeAware = AttributeAware;
  using QuadricType = std::conditional_t<AttributeAware, AttributeQuadric<N>, Quadric>;

  MeshDecimation();
  ~MeshDecimation() override;

  void ResizeVertices(uint32_t count) override;
  uint32_t AttributeCount() const override { return N; }
  double* VertexAttributeValues(uint32_t vertex) override { return VertexAttributes(vertex); }
  using MeshDecimationBase::VertexAttributeValues;
  bool IsAttributeAware() const override { return AttributeAware; }
  void PrefetchVertexQuadric(uint32_t vertex) const override {
    const char* q = reinterpret_cast<const char*>(&_vertexQuadrics[vertex]);
    __builtin_prefetch(q);
    __builtin_prefetch(q + sizeof(QuadricType) - 1);
  }

  double* VertexAttributes(uint32_t vertex) { return _vertexAttributes.data() + static_cast<size_t>(vertex) * N; }
  const double* VertexAttributes(uint32_t vertex) const {
    return _vertexAttributes.data() + static_cast<size_t>(vertex) * N;
  }

  // Point, face (with the volume terms in the attribute variant) and softening terms; the
  // attribute variant first pads the attribute weights with 1.0 to N.
  void BuildVertexQuadrics() override;
  void AddBorderPlaneQuadric(uint32_t vertex, const Quadric& plane) override;
  // The texture orientations, then every attribute whose layout entry is compared.
  bool IsVertexDataEqual(uint32_t a, uint32_t b, double tolerance) const override;
  // Pricing: the shared body (EdgeCollapsePricing) over this variant's quadrics.
  double ComputeEdgeCollapseCost(const DecimationEdge& edge, DecimationVector* target, double* weight) const override;
  double ComputeSeamCost(const DecimationEdge& edge, const DecimationVector& target, double* weight) const override;
  double FindBestFaceEdge(uint32_t face) override;
  double ComputeVertexClusterCost(uint32_t vertex, double* weight) const override;

  void MergeCollapsedQuadrics(uint32_t kept, uint32_t removed) override;
  void MergeClusterQuadric(uint32_t survivor, uint32_t partner) override;
  void SolveVertexAttributes(uint32_t vertex) override;
  void CompactVertexPayload(const std::vector<uint32_t>& newIndex, uint32_t keptCount) override;

  std::vector<QuadricType> _vertexQuadrics;
  // N values per vertex, in layout order, in the attributes' own units.
  std::vector<double> _vertexAttributes;

 private:
  EdgeCollapsePricing<QuadricType> Pricing() const { return {*this, _vertexQuadrics.data(), &_edgeEvaluations}; }
  mutable EdgeEvaluationCache<QuadricType> _edgeEvaluations;
  // The first N attribute weights; fewer is a broken invariant (the set-up pads them).
  const double* AttributeWeights() const;
};

// The instance list: every odd N from 3 to 35, each in both variants.
// clang-format off
#define MESHVANE_MESH_DECIMATION_INSTANCES(X) \
  X(3, false) X(3, true)                      \
  X(5, false) X(5, true)                      \
  X(7, false) X(7, true)                      \
  X(9, false) X(9, true)                      \
  X(11, false) X(11, true)                    \
  X(13, false) X(13, true)                    \
  X(15, false) X(15, true)                    \
  X(17, false) X(17, true)                    \
  X(19, false) X(19, true)                    \
  X(21, false) X(21, true)                    \
  X(23, false) X(23, true)                    \
  X(25, false) X(25, true)                    \
  X(27, false) X(27, true)                    \
  X(29, false) X(29, true)                    \
  X(31, false) X(31, true)                    \
  X(33, false) X(33, true)                    \
  X(35, false) X(35, true)
// clang-format on

#define MESHVANE_EXTERN_MESH_DECIMATION(N, AttributeAware) extern template class MeshDecimation<N, AttributeAware>;
MESHVANE_MESH_DECIMATION_INSTANCES(MESHVANE_EXTERN_MESH_DECIMATION)
#undef MESHVANE_EXTERN_MESH_DECIMATION

}  // namespace Meshvane
