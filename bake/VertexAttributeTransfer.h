// The bake's per-vertex outputs: the target's colour sets (from a baked page, a source page or the
// source's colours) and its skin weights (from the source face a ray from each vertex meets,
// spread over the target where no ray meets one). Colours in VertexAttributeTransfer.cpp, skin
// weights in SkinWeightTransfer.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "Meshvane.h"
#include "bake/BakeContext.h"

namespace Meshvane {

class MeshvaneMaterialData;
class MeshvaneMesh;
class MeshvaneSkinnedVertexData;
class TexturePage;

// The sweeps that fill what no ray reached stop after these many.
constexpr uint32_t kMissingWedgeSweeps = 16;
constexpr uint32_t kMissingVertexSweeps = 64;
// Wedges per job of the parallel ray casts; each job has its own hit state.
constexpr size_t kTransferWedgesPerJob = 1024;

// What the last transfer did, for tests and the benchmark.
struct VertexTransferStatistics {
  uint64_t Rays = 0;
  double RaySeconds = 0.0;
  // The serial fill of missing wedges and the propagation of skin weights.
  double SweepSeconds = 0.0;
  double TotalSeconds = 0.0;
  // Sweeps run by the last colour set's fill and by the skin-weight propagation.
  uint32_t WedgeSweeps = 0;
  uint32_t VertexSweeps = 0;
  // Wedges (over every colour set that cast rays) and vertices (skin weights) that rays reached,
  // and those whose rays all found nothing.
  uint64_t RayWedges = 0, MissedWedges = 0;
  uint64_t RayVertices = 0, MissedVertices = 0;
};

// What BlendSkinWeightsFromFace works with: the source's and the target's skin data and its
// scratch maps (kept between calls, so they keep their storage).
struct SkinWeightBlendRecord {
  const MeshvaneMesh* SourceMesh = nullptr;
  const MeshvaneSkinnedVertexData* SourceWeights = nullptr;
  MeshvaneSkinnedVertexData* TargetWeights = nullptr;
  // Joint -> weight of the three source corners (0 to 2) and of the target vertex (3).
  std::map<int32_t, float> Maps[4];
  std::set<int32_t> Joints;
};

// Sets the skin weights of target vertex `targetVertex` from the corners of source face
// `sourceFace` weighed by `barycentric`: the union of their joints and the vertex's own, reduced to
// the target's influence count by dropping the joints of smallest summed weight, blended, and
// averaged with the vertex's earlier weights where it had some.
void BlendSkinWeightsFromFace(SkinWeightBlendRecord& record, uint32_t targetVertex, uint32_t sourceFace,
                              const MeshvaneVector3<float>& barycentric);

// The four colour sets of the target that the run handles (a page name given, or source colours
// in the set), each rewritten whole. `pages` are the built-in pages the run created.
void TransferVertexColors(const BakeContext& context, const BakeSettings& settings,
                          const MeshvaneMaterialData* materialData, const std::vector<TexturePage*>& pages,
                          uint32_t workerCount, VertexTransferStatistics& statistics);

// The target's skin data rebuilt from the source's, when skin transfer is on and the source has
// skin data.
void TransferSkinWeights(const BakeContext& context, const BakeSettings& settings,
                         const MeshvaneMaterialData* materialData, uint32_t workerCount,
                         VertexTransferStatistics& statistics);

// Fills the missing wedges of the target (ascending) from their co-located wedges, else from the
// wedges of their neighbour vertices, each taking the colour of the candidate whose normal is most
// aligned with its own; at most kMissingWedgeSweeps sweeps, after which the wedges left hold
// (1, 0, 0, 1). Returns the sweeps run.
uint32_t FillMissingWedges(const MeshvaneMesh& target, std::set<uint32_t>& missing, std::vector<MeshvaneColorRGBA<float>>& colors);

// Spreads the weights of the target's reached vertices to the missing ones over its edges: each
// missing vertex (ascending) takes the weights of its nearest neighbour once that one is reached,
// and hands them to the vertices at its position; at most kMissingVertexSweeps sweeps, the last
// one ignoring missing neighbours. Returns the sweeps run; `missing` keeps the vertices left.
uint32_t PropagateSkinWeights(const MeshvaneMesh& target, MeshvaneSkinnedVertexData& weights,
                              std::set<uint32_t>& missing);

// True when every weight of the source's skin data that names a joint is finite.
bool SkinWeightsAreFinite(const IMeshvaneSkinnedVertexData& weights);

}  // namespace Meshvane
