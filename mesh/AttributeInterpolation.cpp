// Rebuilds the attributes of a re-tessellated mesh from the mesh it was cut from: every new wedge
// names its source face and carries barycentric weights for that face's three corners.
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

namespace {

using Weights = std::vector<MeshvaneVector3<float>>;
using FaceIndices = std::vector<uint32_t>;

// Reports a stage's fraction f as 0.1 f + 0.1 (stage - 1).
class StageProgress {
 public:
  // Takes the callback by value and moves it in; an empty std::function is allowed and turns the
  // reporting methods into no-ops.
  explicit StageProgress(std::function<void(float)> progress) : _progress(std::move(progress)) {}

  // Stages count from 1, so stage 4 starts at 0.3 and its reports run up to 0.4. Call it before
  // the stage's loop, because the reports add the base stored here.
  void Begin(uint32_t stage) { _base = 0.1f * static_cast<float>(stage - 1); }
  bool Enabled() const { return static_cast<bool>(_progress); }
  void Report(float fraction) const {
    if (_progress) _progress(0.1f * fraction + _base);
  }
  // Stages 1 to 6 report after element i, every n / 20 elements.
  void AfterElement(size_t i, size_t n) const {
    // Without a callback the division and modulo below are skipped for each element.
    if (!_progress) return;
    // The lower bound of 1 keeps the modulo below from dividing by zero when n is under 20. With n
    // = 100 the interval is 5, so reports follow elements 0, 5, up to 95, and the last fraction is
    // 0.96 rather than 1.
    const size_t interval = std::max<size_t>(1, n / 20);
    if (i % interval == 0) Report(static_cast<float>(i + 1) / static_cast<float>(n));
  }

 private:
  std::function<void(float)> _progress;
  float _base = 0.0f;
};

// Face attributes are identifiers, so they are copied and not blended. Each target face takes the
// value from the source face of its first wedge. The source must hold one entry per source face;
// the caller has already checked the face indices against that count.
template <class T>
void InterpolateFaceAttribute(const std::vector<T>& source, std::vector<T>& target, const FaceIndices& faces,
                              StageProgress& progress) {
  // An empty source array means the mesh lacks this attribute, so the target must lose it too
  // instead of keeping stale values.
  if (source.empty()) {
    target.clear();
    return;
  }
  const size_t faceCount = faces.size() / 3;
  target.resize(faceCount);
  for (size_t j = 0; j < faceCount; ++j) {
    const T first = source[faces[3 * j]];
    // The three wedges may name different source faces as long as those faces agree on the value.
    // On a mismatch the error is logged, the first wedge's value still stands, and the loop goes
    // on.
    if (source[faces[3 * j + 1]] != first || source[faces[3 * j + 2]] != first) {
      LogError("Unable to properly calculate the face attribute.");
    }
    target[j] = first;
    progress.AfterElement(j, faceCount);
  }
}

// Plain weighted sum of the three corners. The result is not renormalised: equal halves of (1,0,0)
// and (0,1,0) give (0.5,0.5,0), whose length is about 0.71.
inline MeshvaneVector3<float> Blend(const MeshvaneVector3<float>& a, const MeshvaneVector3<float>& b,
                                    const MeshvaneVector3<float>& c, const MeshvaneVector3<float>& w) {
  return MeshvaneVector3<float>(w.x * a.x + w.y * b.x + w.z * c.x, w.x * a.y + w.y * b.y + w.z * c.y,
                                w.x * a.z + w.y * b.z + w.z * c.z);
}

inline MeshvaneVector2<float> Blend(const MeshvaneVector2<float>& a, const MeshvaneVector2<float>& b,
                                    const MeshvaneVector2<float>& c, const MeshvaneVector3<float>& w) {
  return MeshvaneVector2<float>(w.x * a.x + w.y * b.x + w.z * c.x, w.x * a.y + w.y * b.y + w.z * c.y);
}

inline MeshvaneColorRGBA<float> Blend(const MeshvaneColorRGBA<float>& a, const MeshvaneColorRGBA<float>& b,
                                      const MeshvaneColorRGBA<float>& c, const MeshvaneVector3<float>& w) {
  return MeshvaneColorRGBA<float>(w.x * a.r + w.y * b.r + w.z * c.r, w.x * a.g + w.y * b.g + w.z * c.g,
                                  w.x * a.b + w.y * b.b + w.z * c.b, w.x * a.a + w.y * b.a + w.z * c.a);
}

// Source wedges of face f sit at 3f, 3f + 1 and 3f + 2, and the weight's x, y and z apply to them
// in that order. T needs a matching Blend overload above. A null progress runs the loop silently.
template <class T>
void InterpolateWedgeAttribute(const std::vector<T>& source, std::vector<T>& target, const Weights& weights,
                               const FaceIndices& faces, const StageProgress* progress) {
  if (source.empty()) {
    target.clear();
    return;
  }
  const size_t wedgeCount = faces.size();
  target.resize(wedgeCount);
  for (size_t i = 0; i < wedgeCount; ++i) {
    // Widened before multiplying, so that large face indices do not wrap in 32 bits.
    const size_t base = 3 * static_cast<size_t>(faces[i]);
    target[i] = Blend(source[base], source[base + 1], source[base + 2], weights[i]);
    if (progress) progress->AfterElement(i, wedgeCount);
  }
}

// Running total of one joint's influence on the vertex being built, gathered over the three source
// corners.
struct JointSum {
  int32_t joint;
  float weight;
};

}  // namespace

// Expects this mesh's wedge indices and vertex positions to be in place already, since they fix
// the sizes of the rebuilt arrays. Weights and face indices are given per new wedge. A size
// mismatch returns false before any attribute has changed.
bool MeshvaneMesh::InterpolateAttributes(const IMeshvaneMesh* sourceMesh, const std::vector<MeshvaneVector3<float>>& wedgeAttributeWeights,
                                         const std::vector<uint32_t>& wedgeOriginalFaceIndices,
                                         std::function<void(float)> progressCallback) {
  const size_t wedgeCount = WedgeIndices.size();
  if (wedgeAttributeWeights.size() != wedgeCount) {
    LogError("Invalid wedgeAttributeWeights size.");
    return false;
  }
  if (wedgeOriginalFaceIndices.size() != wedgeCount) {
    LogError("Invalid wedgeOriginalFaceIndices size.");
    return false;
  }
  // The cast is unchecked, so the interface pointer must really refer to a MeshvaneMesh.
  const MeshvaneMesh& source = *static_cast<const MeshvaneMesh*>(sourceMesh);
  const uint64_t sourceFaceCount = source.WedgeIndices.size() / 3;
  // One pass up front covers the unchecked indexing in the helpers and loops below, and it runs
  // before any target array is touched.
  for (uint32_t face : wedgeOriginalFaceIndices) {
    if (face >= sourceFaceCount) RaiseFatalError(0, "%s", "wedgeOriginalFaceIndices[i] < source face count");
  }
  const Weights& weights = wedgeAttributeWeights;
  const FaceIndices& faces = wedgeOriginalFaceIndices;
  StageProgress progress(std::move(progressCallback));

  progress.Begin(1);
  InterpolateFaceAttribute(source.FaceMaterialIndices, FaceMaterialIndices, faces, progress);
  progress.Begin(2);
  InterpolateFaceAttribute(source.FaceSmoothingGroups, FaceSmoothingGroups, faces, progress);
  progress.Begin(3);
  InterpolateFaceAttribute(source.FaceSubMeshIndices, FaceSubMeshIndices, faces, progress);
  progress.Begin(4);
  InterpolateWedgeAttribute(source.WedgeTangents, WedgeTangents, weights, faces, &progress);
  progress.Begin(5);
  InterpolateWedgeAttribute(source.WedgeBinormals, WedgeBinormals, weights, faces, &progress);
  progress.Begin(6);
  InterpolateWedgeAttribute(source.WedgeNormals, WedgeNormals, weights, faces, &progress);
  // Colour and texture coordinate channels pass no progress, so the reported value rests at the
  // end of stage 6 until stage 9 begins.
  for (uint32_t channel = 0; channel < MESHVANE_MAX_MESH_COLORS; ++channel) {
    InterpolateWedgeAttribute(source.WedgeColors[channel], WedgeColors[channel], weights, faces, nullptr);
  }
  for (uint32_t channel = 0; channel < MESHVANE_MAX_MESH_TEXCOORDS; ++channel) {
    InterpolateWedgeAttribute(source.WedgeTexCoords[channel], WedgeTexCoords[channel], weights, faces, nullptr);
  }

  // Vertex attributes: the first wedge that reaches a vertex decides it.
  const size_t vertexCount = VertexPositions.size();
  progress.Begin(9);
  if (source.VertexOptimizerWeights.empty()) {
    VertexOptimizerWeights.clear();
  } else {
    // Resizing keeps existing entries, so a vertex that no wedge reaches retains its earlier
    // weight, or gets zero if the array grew.
    VertexOptimizerWeights.resize(vertexCount, 0.0f);
    std::vector<bool> decided(vertexCount, false);
    const size_t interval = std::max<size_t>(1, wedgeCount / 20);
    for (size_t i = 0; i < wedgeCount; ++i) {
      if (progress.Enabled() && i % interval == 0) {
        // Reports before the element is handled, unlike AfterElement, so this stage opens at
        // exactly 0.8.
        progress.Report(static_cast<float>(i) / static_cast<float>(wedgeCount));
      }
      const uint32_t v = WedgeIndices[i];
      if (decided[v]) continue;
      decided[v] = true;
      const size_t base = 3 * static_cast<size_t>(faces[i]);
      const MeshvaneVector3<float>& w = weights[i];
      // These weights are stored per vertex, so each source corner goes through the source's wedge
      // indices first.
      VertexOptimizerWeights[v] = w.x * source.VertexOptimizerWeights[source.WedgeIndices[base]] +
                                  w.y * source.VertexOptimizerWeights[source.WedgeIndices[base + 1]] +
                                  w.z * source.VertexOptimizerWeights[source.WedgeIndices[base + 2]];
    }
  }

  // A source without skinning strips this mesh's skinning as well, and that counts as success.
  if (!source.SkinnedVertexData.IsInitialized()) {
    SkinnedVertexData.Resize(0, 0);
    SkinnedVertexData.ReleaseMemory();
    return true;
  }
  const uint32_t influences = source.SkinnedVertexData.GetInfluencesPerVertex();
  SkinnedVertexData.Resize(static_cast<uint32_t>(vertexCount), influences);
  std::vector<bool> decided(vertexCount, false);
  // Declared outside the loop so that its storage is reused from vertex to vertex.
  std::vector<JointSum> sums;
  for (size_t i = 0; i < wedgeCount; ++i) {
    const uint32_t v = WedgeIndices[i];
    if (decided[v]) continue;
    decided[v] = true;
    const size_t base = 3 * static_cast<size_t>(faces[i]);
    const float cornerWeights[3] = {weights[i].x, weights[i].y, weights[i].z};
    sums.clear();
    for (size_t k = 0; k < 3; ++k) {
      const MeshvaneJointWeight* entries = source.SkinnedVertexData.GetVertexWeights(source.WedgeIndices[base + k]);
      // A joint index of -1 ends a vertex's list early; a full list has no terminator and stops at
      // the influence count.
      for (uint32_t e = 0; e < influences && entries[e].JointIndex != -1; ++e) {
        const float contribution = entries[e].Weight * cornerWeights[k];
        auto it = std::find_if(sums.begin(), sums.end(),
                               [&](const JointSum& s) { return s.joint == entries[e].JointIndex; });
        // Corners that share a joint add up. With corner weights 0.5, 0.25 and 0.25, a joint
        // weighing 0.8 at the first corner and 0.4 at the second gets 0.4 + 0.1 = 0.5.
        if (it == sums.end()) {
          sums.push_back(JointSum{entries[e].JointIndex, contribution});
        } else {
          it->weight += contribution;
        }
      }
    }
    // The dominant joints survive: keep the largest sums, largest first; equal sums in ascending
    // joint order.
    // A NaN sum ranks last, so the order stays strict for the sort.
    std::sort(sums.begin(), sums.end(), [](const JointSum& a, const JointSum& b) {
      const float wa = std::isnan(a.weight) ? -INFINITY : a.weight;
      const float wb = std::isnan(b.weight) ? -INFINITY : b.weight;
      // Sums of 0.2 for joint 3, 0.5 for joint 1 and 0.2 for joint 0 rank as joints 1, 0, 3. With
      // two influences per vertex joint 3 is dropped.
      return wa != wb ? wa > wb : a.joint < b.joint;
    });
    const std::vector<JointSum>& ranked = sums;
    MeshvaneJointWeight* slots = SkinnedVertexData.GetVertexWeights(v);
    for (uint32_t e = 0; e < influences; ++e) {
      if (e < ranked.size()) {
        slots[e].JointIndex = ranked[e].joint;
        slots[e].Weight = ranked[e].weight;
      } else {
        // Unused slots get the same -1 terminator that the reading loop above stops at.
        slots[e].JointIndex = -1;
        slots[e].Weight = 0.0f;
      }
    }
  }
  // Must follow the truncation, because dropping joints changes a vertex's total: keeping 0.5 and
  // 0.2 out of 0.5, 0.2 and 0.2 leaves 0.7.
  SkinnedVertexData.NormalizeWeights();
  return true;
}

}  // namespace Meshvane
