// The skin-weight table of a mesh or vertex buffer: InfluencesPerVertex joint weights for every
// vertex, vertex after vertex.
#pragma once

#include <cstdint>
#include <vector>

#include "Meshvane.h"

namespace Meshvane {

class MeshvaneSkinnedVertexData : public IMeshvaneSkinnedVertexData {
 public:
  MeshvaneSkinnedVertexData() = default;
  MeshvaneSkinnedVertexData(const MeshvaneSkinnedVertexData& other) = default;
  MeshvaneSkinnedVertexData& operator=(const MeshvaneSkinnedVertexData& other) = default;
  MeshvaneSkinnedVertexData(MeshvaneSkinnedVertexData&& other) = default;
  MeshvaneSkinnedVertexData& operator=(MeshvaneSkinnedVertexData&& other) = default;
  ~MeshvaneSkinnedVertexData() override = default;

  void Resize(uint32_t vertexCount, uint32_t influencesPerVertex) override;
  bool IsInitialized() const override;
  uint32_t GetVertexCount() const override;
  uint32_t GetInfluencesPerVertex() const override;
  const MeshvaneJointWeight* GetData(uint64_t* count = nullptr) const override;
  MeshvaneJointWeight* GetData(uint64_t* count = nullptr) override;
  const MeshvaneJointWeight* GetVertexWeights(uint32_t vertexIndex) const override;
  MeshvaneJointWeight* GetVertexWeights(uint32_t vertexIndex) override;
  void SetVertexWeights(const MeshvaneJointWeight* weights, uint32_t vertexIndex) override;
  // Sums the weights of influences that name the same joint of a vertex; returns the number of
  // influences merged away. Influences that do not count are cleared to (-1, 0).
  virtual uint32_t MergeDuplicateJointWeights();
  // Scales each vertex's counting weights to sum 1 (sums of exactly 0 or 1 are left alone);
  // returns the number of vertices rescaled.
  virtual uint32_t NormalizeWeights();

  // Writes weights[i] into influence i for i below both lengths and (-1, 0) into the rest.
  void AssignVertexWeights(uint32_t vertexIndex, const std::vector<MeshvaneJointWeight>& weights);
  // The joints of the skeleton (ascending) that no counting influence refers to.
  void GetUnreferencedJoints(const IMeshvaneSkeleton* iSkeleton, std::vector<uint32_t>& outJoints) const;
  // Counts 0 and the storage of the entries given back.
  void ReleaseMemory();

  uint32_t VertexCount = 0;
  uint32_t InfluencesPerVertex = 0;
  std::vector<MeshvaneJointWeight> JointWeights;
};

}  // namespace Meshvane
