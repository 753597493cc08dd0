/*
 * Groups decimator vertices that share a position, sub-mesh and skin weights, and gives each group
 * one scaled output position. Sorting by a one-number key brings candidates together, so each head
 * scans only its neighbours in the sorted list instead of the whole array. The remap doubles as
 * the record of what is assigned: an entry that still holds kVertexRemapInvalid is free to head or
 * join a group.
 */
#include "optimize/PositionRemap.h"

#include <algorithm>
#include <cmath>

#include "core/MessageLog.h"
#include "optimize/decimation/SkinWeightHelpers.h"

namespace Meshvane {
namespace {

// The key folds the three coordinates into one so co-located vertices sort next to each other.
// The factor is 0.333 taken in single precision, not one third.
constexpr double kKeyFactor = static_cast<double>(0.333f);

struct SortEntry {
  uint32_t vertex;
  float key;
};

}  // namespace

void GenerateRemapBufferForPositions(const std::vector<DecimationVertexCore>& vertices,
                                     std::vector<MeshvaneVector3<float>>& outputPositions, std::vector<uint32_t>& remap,
                                     const MeshDecimationBase& decimator, double positionTolerance,
                                     double outputScale) {
  const size_t n = vertices.size();
  outputPositions.clear();
  outputPositions.reserve(n);
  remap.assign(n, kVertexRemapInvalid);
  const DecimationSkinningData& skin = decimator._skinningData;

  std::vector<SortEntry> entries(n);
  for (uint32_t v = 0; v < n; ++v) {
    const DecimationVector& p = vertices[v].Position;
    // Different positions can share a key: (1, 2, 3) and (3, 2, 1) both give about 1.998. The key
    // therefore only narrows the search, and the test on each axis below decides.
    entries[v] = SortEntry{v, static_cast<float>((p.x * kKeyFactor + p.y * kKeyFactor) + p.z * kKeyFactor)};
  }
  std::sort(entries.begin(), entries.end(), [](const SortEntry& a, const SortEntry& b) { return a.key < b.key; });

  for (size_t s = 0; s < n; ++s) {
    const uint32_t head = entries[s].vertex;
    if (remap[head] != kVertexRemapInvalid) continue;
    const uint32_t output = static_cast<uint32_t>(outputPositions.size());
    const DecimationVector& hp = vertices[head].Position;
    const uint32_t headSubMesh = vertices[head].SubMeshId;
    for (size_t t = s + 1; t < n; ++t) {
      // Keys ascend, so later entries lie at least as far away. Offsets within the tolerance on
      // all three axes move the unrounded key by at most 0.999 of it, so the scan may stop here.
      if (std::fabs(entries[t].key - entries[s].key) > positionTolerance) break;
      const uint32_t v = entries[t].vertex;
      const DecimationVector& vp = vertices[v].Position;
      if (remap[v] != kVertexRemapInvalid || vertices[v].SubMeshId != headSubMesh ||
          std::fabs(vp.x - hp.x) > positionTolerance || std::fabs(vp.y - hp.y) > positionTolerance ||
          std::fabs(vp.z - hp.z) > positionTolerance)
        continue;
      if (!skin.Empty() && !AreSkinWeightsEqual(skin.Row(v), skin.Row(head), kSkinWeightMatchTolerance)) {
        // Left unassigned: it heads its own output vertex or joins a later head.
        LogWarning("%s: not remapping vertex %i to %i due to bone weight mismatch.", "GenerateRemapBufferForPositions",
                   static_cast<int>(v), static_cast<int>(head));
        continue;
      }
      remap[v] = output;
    }
    remap[head] = output;
    outputPositions.push_back(MeshvaneVector3<float>(static_cast<float>(hp.x * outputScale),
                                                     static_cast<float>(hp.y * outputScale),
                                                     static_cast<float>(hp.z * outputScale)));
  }
}

}  // namespace Meshvane
