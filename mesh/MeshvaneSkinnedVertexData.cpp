// The dense skin-weight table and its clean-up passes.
#include "mesh/MeshvaneSkinnedVertexData.h"

#include <algorithm>
#include <map>

#include "core/ArrayData.h"
#include "core/MessageLog.h"

namespace Meshvane {
namespace {

// Holds skin weights as one flat array with a fixed number of influences per vertex, so a vertex's
// row starts at its index times that number. Resizing fills the array with the unused entry (-1,
// 0); rows are then written, and two independent passes tidy them in place by merging repeated
// joints and scaling weights. These passes and the search for unreferenced joints share one test
// of which entries count, so unused slots may sit anywhere in a row.
const MeshvaneJointWeight kUnusedInfluence{-1, 0.0f};

// Negative weights do not count, nor does NaN, for which the comparison is false.
bool Counts(const MeshvaneJointWeight& influence) { return influence.JointIndex != -1 && influence.Weight > 0.0f; }

}  // namespace

// Discards the old weights even where the new size overlaps the old one. The two counts are set
// only after the array has been refilled, since row offsets are derived from them.
void MeshvaneSkinnedVertexData::Resize(uint32_t vertexCount, uint32_t influencesPerVertex) {
  // Every row offset is computed in 32 bits, so a larger table would be indexed short of its end.
  const uint64_t entryCount = uint64_t(vertexCount) * uint64_t(influencesPerVertex);
  // Both factors are widened before multiplying: 70000 by 70000 gives 4,900,000,000 and is
  // refused, where a 32-bit product would wrap to 605,032,704 and pass.
  if (entryCount > UINT32_MAX) {
    LogError("Skin weight table of %u vertices with %u influences per vertex is too large.", vertexCount,
             influencesPerVertex);
    return;
  }
  if (!ChangeLengthOrRefuse("skin weights", -1, entryCount,
                            [&] { JointWeights.assign(static_cast<size_t>(entryCount), kUnusedInfluence); })) {
    return;
  }
  VertexCount = vertexCount;
  InfluencesPerVertex = influencesPerVertex;
}

bool MeshvaneSkinnedVertexData::IsInitialized() const { return !JointWeights.empty() && InfluencesPerVertex > 0; }
uint32_t MeshvaneSkinnedVertexData::GetVertexCount() const { return VertexCount; }
uint32_t MeshvaneSkinnedVertexData::GetInfluencesPerVertex() const { return InfluencesPerVertex; }

const MeshvaneJointWeight* MeshvaneSkinnedVertexData::GetData(uint64_t* count) const {
  return ArrayData(JointWeights, count);
}
MeshvaneJointWeight* MeshvaneSkinnedVertexData::GetData(uint64_t* count) { return ArrayData(JointWeights, count); }

const MeshvaneJointWeight* MeshvaneSkinnedVertexData::GetVertexWeights(uint32_t index) const {
  MESHVANE_CHECK(index < this->VertexCount);
  return JointWeights.data() + size_t(index) * InfluencesPerVertex;
}

MeshvaneJointWeight* MeshvaneSkinnedVertexData::GetVertexWeights(uint32_t index) {
  MESHVANE_CHECK(index < this->VertexCount);
  return JointWeights.data() + size_t(index) * InfluencesPerVertex;
}

// The source must hold InfluencesPerVertex entries; they are copied as given, without clean-up or
// scaling.
void MeshvaneSkinnedVertexData::SetVertexWeights(const MeshvaneJointWeight* weights, uint32_t index) {
  if (weights == nullptr) {
    LogError("SetVertexWeights: the weights pointer is null.");
    return;
  }
  MESHVANE_CHECK(index < this->VertexCount);
  std::copy(weights, weights + InfluencesPerVertex, JointWeights.begin() + size_t(index) * InfluencesPerVertex);
}

void MeshvaneSkinnedVertexData::AssignVertexWeights(uint32_t index, const std::vector<MeshvaneJointWeight>& weights) {
  MESHVANE_CHECK(index < this->VertexCount);
  MeshvaneJointWeight* row = JointWeights.data() + size_t(index) * InfluencesPerVertex;
  for (uint32_t i = 0; i < InfluencesPerVertex; ++i) row[i] = i < weights.size() ? weights[i] : kUnusedInfluence;
}

uint32_t MeshvaneSkinnedVertexData::MergeDuplicateJointWeights() {
  uint32_t merged = 0;
  // Joints in order of first appearance, so the merged row keeps the vertex's own order.
  std::vector<MeshvaneJointWeight> sums;
  for (uint32_t v = 0; v < VertexCount; ++v) {
    MeshvaneJointWeight* row = JointWeights.data() + size_t(v) * InfluencesPerVertex;
    sums.clear();
    bool hadDuplicate = false;
    for (uint32_t i = 0; i < InfluencesPerVertex; ++i) {
      if (!Counts(row[i])) {
        row[i] = kUnusedInfluence;
        continue;
      }
      auto found = std::find_if(sums.begin(), sums.end(),
                                [&](const MeshvaneJointWeight& s) { return s.JointIndex == row[i].JointIndex; });
      if (found != sums.end()) {
        found->Weight += row[i].Weight;
        ++merged;
        hadDuplicate = true;
      } else {
        sums.push_back(row[i]);
      }
    }
    // Only a row with a repeat is rewritten and packed to the front: (3, 0.5), (7, 0.25), (3,
    // 0.25) becomes (3, 0.75), (7, 0.25), (-1, 0) and adds 1 to the result. Other rows keep their
    // gaps.
    if (hadDuplicate) {
      for (uint32_t i = 0; i < InfluencesPerVertex; ++i) row[i] = i < sums.size() ? sums[i] : kUnusedInfluence;
    }
  }
  return merged;
}

uint32_t MeshvaneSkinnedVertexData::NormalizeWeights() {
  uint32_t rescaled = 0;
  for (uint32_t v = 0; v < VertexCount; ++v) {
    MeshvaneJointWeight* row = JointWeights.data() + size_t(v) * InfluencesPerVertex;
    float sum = 0.0f;
    for (uint32_t i = 0; i < InfluencesPerVertex; ++i) {
      if (Counts(row[i]))
        sum += row[i].Weight;
      else
        row[i] = kUnusedInfluence;
    }
    // Only positive weights are added, so a sum of 0 means no influence counts and there is
    // nothing to divide. Weights 2, 1, 1 sum to 4 and become 0.5, 0.25, 0.25.
    if (sum == 1.0f || sum == 0.0f) continue;
    for (uint32_t i = 0; i < InfluencesPerVertex; ++i) {
      if (Counts(row[i])) row[i].Weight /= sum;
    }
    ++rescaled;
  }
  return rescaled;
}

void MeshvaneSkinnedVertexData::GetUnreferencedJoints(const IMeshvaneSkeleton* iSkeleton,
                                                      std::vector<uint32_t>& outJoints) const {
  MESHVANE_CHECK(iSkeleton);
  const uint32_t jointCount = iSkeleton->GetJointCount();
  outJoints.clear();
  outJoints.reserve(jointCount);
  std::vector<int32_t> joints(jointCount);
  iSkeleton->GetJointIndices(joints.data(), jointCount);
  std::map<int32_t, uint32_t> references;
  // Seeding with zeros separates a joint that no influence uses from an index the skeleton lacks,
  // which is logged for each entry that names it.
  for (int32_t joint : joints) references[joint] = 0;
  for (const MeshvaneJointWeight& influence : JointWeights) {
    if (!Counts(influence)) continue;
    auto found = references.find(influence.JointIndex);
    if (found != references.end())
      ++found->second;
    else
      LogError("Vertex skin weight references bone=%i not found in skeleton.", influence.JointIndex);
  }
  // The skeleton lists its joints by index taken unsigned; keep that order.
  for (int32_t joint : joints) {
    if (references[joint] == 0) outJoints.push_back(static_cast<uint32_t>(joint));
  }
}

void MeshvaneSkinnedVertexData::ReleaseMemory() {
  VertexCount = 0;
  InfluencesPerVertex = 0;
  // Swapping with an empty temporary frees the storage, which clear() would keep as capacity.
  std::vector<MeshvaneJointWeight>().swap(JointWeights);
}

}  // namespace Meshvane
