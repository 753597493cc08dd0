// The decimator of the position-only strategy: quadric edge collapse over vertex positions alone.
// It reads VertexPositions and WedgeIndices directly (no unique-vertex buffer, no face removed on
// input), ignores every wedge attribute, and writes back faces with flat normals and placeholder
// texture coordinates and tangent frames.
//
// Garland and Heckbert, "Surface Simplification Using Quadric Error Metrics" (SIGGRAPH 1997), for
// the quadrics and the cheapest-first collapse order; border edges are held by perpendicular
// planes as in Garland and Heckbert, "Simplifying Surfaces with Color and Texture using Quadric
// Error Metrics" (IEEE Visualization 1998).
//
// The run, its set-up, collapses and compaction are those of MeshDecimationBase; this decimator
// adds its quadrics and their pricing (PositionOnlyDecimation.cpp) and its mesh input and output
// (PositionOnlyDecimationMeshIO.cpp). Its vertex records are the shared ones of
// MeshDecimationBase; its quadrics live in `_vertexQuadrics`.
#pragma once

#include <cstdint>
#include <vector>

#include "optimize/decimation/EdgeCollapsePricing.h"
#include "optimize/decimation/MeshDecimationBase.h"

namespace Meshvane {

class IMeshvaneMesh;
struct MeshBuildParameters;
struct VertexAttributePresence;

class PositionOnlyDecimation final : public MeshDecimationBase {
 public:
  PositionOnlyDecimation();
  ~PositionOnlyDecimation() override;

  // Mesh input and output. The fill reads the input only; the write-back writes faces and wedges
  // into a mesh that holds the output positions.
  void FillFromMesh(const IMeshvaneMesh* input, const MeshBuildParameters& parameters,
                    const VertexAttributePresence& presence);
  void WriteToMesh(IMeshvaneMesh* output, const std::vector<uint32_t>& vertexRemap,
                   const VertexAttributePresence& presence) const;

  // Quadrics and pricing, through the shared pricing over this decimator's quadrics.
  void BuildVertexQuadrics() override;
  double ComputeEdgeCollapseCost(const DecimationEdge& edge, DecimationVector* target, double* weight) const override;
  double ComputeSeamCost(const DecimationEdge& edge, const DecimationVector& target, double* weight) const override;
  double FindBestFaceEdge(uint32_t face) override;
  double ComputeVertexClusterCost(uint32_t vertex, double* weight) const override;

  void AddBorderPlaneQuadric(uint32_t vertex, const Quadric& plane) override;
  bool IsVertexDataEqual(uint32_t a, uint32_t b, double tolerance) const override;
  void MergeCollapsedQuadrics(uint32_t kept, uint32_t removed) override;
  void MergeClusterQuadric(uint32_t survivor, uint32_t partner) override;
  void SolveVertexAttributes(uint32_t) override {}
  void CompactVertexPayload(const std::vector<uint32_t>& newIndex, uint32_t keptCount) override;
  void ResizeVertices(uint32_t count) override;
  uint32_t AttributeCount() const override { return 0; }
  double* VertexAttributeValues(uint32_t) override { return nullptr; }
  using MeshDecimationBase::VertexAttributeValues;
  bool IsAttributeAware() const override { return false; }
  void PrefetchVertexQuadric(uint32_t vertex) const override {
    const char* q = reinterpret_cast<const char*>(&_vertexQuadrics[vertex]);
    __builtin_prefetch(q);
    __builtin_prefetch(q + sizeof(Quadric) - 1);
  }

  // One quadric per vertex, indexed like _vertices.
  std::vector<Quadric> _vertexQuadrics;

 private:
  EdgeCollapsePricing<Quadric> Pricing() const { return {*this, _vertexQuadrics.data(), &_edgeEvaluations}; }
  mutable EdgeEvaluationCache<Quadric> _edgeEvaluations;
};

}  // namespace Meshvane
