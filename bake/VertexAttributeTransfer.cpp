/*
 * Colours a target mesh's wedges, one colour set at a time, then hands over to the skin-weight
 * transfer. A set named after one of the baked pages is averaged from that page; otherwise each
 * wedge casts rays at the source and reads a material page or the source's own colours at the hit.
 * The casts run in parallel and only flag their misses. A serial fill then spreads colours from
 * reached wedges to missed ones, so it must wait until the casts are done. One statistics record
 * collects counts and times across the sets.
 */
#include "bake/VertexAttributeTransfer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "bake/BakeOperation.h"
#include "bake/SurfaceTexelEvaluation.h"
#include "core/Parallel.h"
#include "core/Stopwatch.h"
#include "material/MeshvaneMaterial.h"
#include "material/MeshvaneMaterialData.h"
#include "material/TexturePage.h"
#include "mesh/MeshTopologyTypes.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

namespace {

using Vec2 = MeshvaneVector2<float>;
using Vec3 = MeshvaneVector3<float>;
using Color = MeshvaneColorRGBA<float>;

// Doubles as the zero from which sums start, and as the result for wedges that hit a face without
// a known material.
const Color kUnsetColor(0.0f, 0.0f, 0.0f, 0.0f);
// Opaque red, so wedges that no sweep could fill stand out.
const Color kMissingColor(1.0f, 0.0f, 0.0f, 1.0f);

// A set with neither a page name nor source colours is skipped, and the target keeps what it had
// there. Since an empty name passes only when source colours exist, the ray pass can index those
// colours without checking.
bool IsHandled(const BakeContext& context, uint32_t set) {
  uint64_t colors = 0;
  context.SourceMesh->GetWedgeColors(set, &colors);
  return !context.VertexColorPageNames[set].empty() || colors != 0;
}

// Every target vertex gets the mean of the page at the texture coordinates of its wedges in
// channel 0 (the channel the target is rasterised through); every wedge its vertex's mean.
void AveragePagePerVertex(const MeshvaneMesh& target, const TexturePage& page, std::vector<Color>& colors) {
  const uint32_t wedgeCount = target.GetWedgeCount();
  const bool flipV = target.GetMeshFormatType() == 1;
  std::vector<Color> means(target.GetVertexCount(), kUnsetColor);
  // Counts wedges, not distinct coordinates: a vertex whose wedges sample 0.2, 0.2 and 0.8 in red
  // gets 0.4, so the side of a seam with more wedges weighs more.
  std::vector<uint32_t> counts(target.GetVertexCount(), 0);
  const Vec2* uv = target.WedgeTexCoords[0].data();
  for (uint32_t w = 0; w < wedgeCount; ++w) {
    const uint32_t v = target.WedgeIndices[w];
    const Color c = page.SampleBilinear(uv[w], flipV);
    Color& sum = means[v];
    sum = Color(sum.r + c.r, sum.g + c.g, sum.b + c.b, sum.a + c.a);
    ++counts[v];
  }
  // Without an alpha channel the sampled alpha is ignored and the mean is made fully opaque.
  const bool opaque = !page.HasAlphaChannel();
  for (uint32_t v = 0; v < means.size(); ++v) {
    // A vertex that no wedge uses would divide by zero; its unset colour is never read below.
    if (counts[v] == 0) continue;
    const float n = float(counts[v]);
    Color& m = means[v];
    m = Color(m.r / n, m.g / n, m.b / n, opaque ? 1.0f : m.a / n);
  }
  for (uint32_t w = 0; w < wedgeCount; ++w) colors[w] = means[target.WedgeIndices[w]];
}

// Casts the rays of every target wedge and writes the colour found at its hit; wedges whose rays
// all miss are flagged. Wedges are independent, so the jobs may run in any order.
class WedgeRayColorPass {
 public:
  // Keeps references to the context, the settings and the page name, so these must outlive the
  // pass.
  WedgeRayColorPass(const BakeContext& context, const BakeSettings& settings, const MeshvaneMaterialData* materialData,
                    uint32_t set)
      : _context(context),
        _settings(settings),
        _materialData(materialData),
        _set(set),
        _name(context.VertexColorPageNames[set]),
        _source(*MeshvaneMesh::Cast(context.SourceMesh)),
        _target(*MeshvaneMesh::Cast(context.TargetMesh)) {
    const float radius = context.SourceBoundsRadius;
    _outward = ResolveRayLength(settings.FrontRayLength, settings.FrontRayLengthScale, radius);
    _inward = ResolveRayLength(settings.BackRayLength, settings.BackRayLengthScale, radius);
    // With a factor of 1 or less a retry would be no longer than the cast that missed, so none are
    // made.
    _retryBudget = context.MissRetryLengthFactor > 1.0f ? context.MissRetryCount : 0;
  }

  void Run(uint32_t workerCount, std::vector<Color>& colors, std::vector<uint8_t>& missed, uint64_t& rays) const {
    const uint32_t wedgeCount = _target.GetWedgeCount();
    // Rounds up: 2500 wedges give 3 jobs, the last covering wedges 2048 to 2499; no wedges give no
    // jobs.
    const size_t jobs = (size_t(wedgeCount) + kTransferWedgesPerJob - 1) / kTransferWedgesPerJob;
    // One counter per job lets the workers count without sharing; the totals are added once all
    // jobs are done.
    std::vector<uint64_t> jobRays(jobs, 0);
    RunOnWorkers(workerCount, jobs, [&](size_t job) {
      // Must be local to the job, because each wedge overwrites its normal and submesh.
      BakeRayHitState state;
      InitializeBakeRayHitState(state, _context, _settings, _materialData);
      state.RejectBackfacingHits = true;
      const uint32_t end = uint32_t(std::min<size_t>(wedgeCount, (job + 1) * kTransferWedgesPerJob));
      for (uint32_t w = uint32_t(job * kTransferWedgesPerJob); w < end; ++w)
        missed[w] = !ColorWedge(state, w, colors[w], jobRays[job]);
    });
    for (const uint64_t r : jobRays) rays += r;
  }

 private:
  // False when every ray of the wedge missed.
  bool ColorWedge(BakeRayHitState& state, uint32_t w, Color& color, uint64_t& rays) const {
    const Vec3 p = _target.VertexPositions[_target.WedgeIndices[w]];
    const Vec3 n = _target.WedgeNormals[w];
    state.TexelNormal = n;
    // Three consecutive wedges form a face, so wedge 7 belongs to face 2. The submesh array is
    // read only when a filter is set.
    state.TargetSubmesh = _context.SubmeshFilter.IsEmpty() ? kNoSubmeshFilter : _target.FaceSubMeshIndices[w / 3];
    SegmentHitRecord hit;
    float k = 1.0f;
    bool found = CastBakeRayPair(state, *_context.SourceQuery, p, n, _outward, _inward, hit, rays);
    // Both lengths grow by the factor at each retry: with a factor of 2 and a budget of 3, the
    // casts use 1, 2, 4 and 8 times the base lengths, stopping at the first hit.
    for (uint32_t retries = _retryBudget; !found && retries > 0; --retries) {
      k *= _context.MissRetryLengthFactor;
      found = CastBakeRayPair(state, *_context.SourceQuery, p, n, k * _outward, k * _inward, hit, rays);
    }
    if (!found) return false;
    const Vec3 b(float(hit.barycentric.x), float(hit.barycentric.y), float(hit.barycentric.z));
    // Widened before multiplying so that large face numbers can't overflow 32 bits; face 10 starts
    // at wedge 30.
    const uint64_t corner = 3 * uint64_t(hit.face);
    if (_name.empty()) {
      const Color* c = _source.WedgeColors[_set].data() + corner;
      color = Color(c[0].r * b.x + c[1].r * b.y + c[2].r * b.z, c[0].g * b.x + c[1].g * b.y + c[2].g * b.z,
                    c[0].b * b.x + c[1].b * b.y + c[2].b * b.z, c[0].a * b.x + c[1].a * b.y + c[2].a * b.z);
      return true;
    }
    // A hit on a face whose material is unknown leaves the wedge unset; it counts as reached.
    const MeshvaneMaterial* material =
        _materialData ? _materialData->GetMaterialWithID(_source.FaceMaterialIndices[hit.face]) : nullptr;
    if (!material) return true;
    if (const TexturePage* page = material->GetTexturePage(_name.c_str())) {
      const Vec2* uv = _source.WedgeTexCoords[_context.SourceTexCoordIndex].data() + corner;
      // Coordinates are blended first and the page is sampled once, which keeps texture detail
      // inside the face that blending three corner samples would lose.
      const Vec2 at = uv[0] * b.x + uv[1] * b.y + uv[2] * b.z;
      color = page->SampleBilinear(at, _source.GetMeshFormatType() == 1);
    } else {
      // The material is known but has no page of this name, so its default colour for that page
      // stands in.
      color = _materialData->ResolveDefaultColor(material, _name.c_str(),
                                                 _materialData->GetOutputTexturePageType(_name.c_str()));
    }
    return true;
  }

  const BakeContext& _context;
  const BakeSettings& _settings;
  const MeshvaneMaterialData* _materialData;
  const uint32_t _set;
  const std::string& _name;
  const MeshvaneMesh& _source;
  const MeshvaneMesh& _target;
  float _outward = 0.0f;
  float _inward = 0.0f;
  uint32_t _retryBudget = 0;
};

// Of the candidates that are not missing, the one whose normal is most aligned with n (the first
// of equal ones; candidates are visited in ascending index order); kNoIndex when there is none.
uint32_t ChooseAlignedWedge(std::vector<uint32_t>& candidates, const Vec3& n, const Vec3* normals,
                            const std::set<uint32_t>& missing) {
  // Sorting makes ties independent of the order in which the maps list the wedges; a wedge listed
  // twice does no harm.
  std::sort(candidates.begin(), candidates.end());
  uint32_t best = kNoIndex;
  float bestDot = 0.0f;
  for (const uint32_t c : candidates) {
    if (missing.count(c) != 0) continue;
    const float dot = normals[c].Dot(n);
    // The first usable candidate is taken even with a negative dot product, so a wedge facing away
    // still beats none. Dots of -0.3, 0.9 and 0.9 choose the second.
    if (best == kNoIndex || dot > bestDot) {
      best = c;
      bestDot = dot;
    }
  }
  return best;
}

}  // namespace

void TransferVertexColors(const BakeContext& context, const BakeSettings& settings,
                          const MeshvaneMaterialData* materialData, const std::vector<TexturePage*>& pages,
                          uint32_t workerCount, VertexTransferStatistics& statistics) {
  MeshvaneMesh& target = *MeshvaneMesh::Cast(context.TargetMesh);
  const uint32_t wedgeCount = target.GetWedgeCount();
  for (uint32_t set = 0; set < MESHVANE_MAX_MESH_COLORS; ++set) {
    if (!IsHandled(context, set)) continue;
    const std::string& name = context.VertexColorPageNames[set];
    std::vector<Color> colors(wedgeCount, kUnsetColor);
    // Pages of this run take precedence over source material pages of the same name. An empty name
    // matches none and leads to the rays.
    const auto page = std::find_if(pages.begin(), pages.end(),
                                   [&](const TexturePage* p) { return !name.empty() && name == p->GetName(); });
    if (page != pages.end()) {
      AveragePagePerVertex(target, **page, colors);
    } else {
      // Bytes rather than vector<bool>, whose packed bits would make neighbouring jobs write the
      // same word.
      std::vector<uint8_t> missed(wedgeCount, 0);
      Stopwatch rays;
      WedgeRayColorPass(context, settings, materialData, set).Run(workerCount, colors, missed, statistics.Rays);
      statistics.RaySeconds += rays.Seconds();
      Stopwatch sweeps;
      std::set<uint32_t> missing;
      // Ascending order makes the end the right insertion hint, so building the set takes linear
      // time.
      for (uint32_t w = 0; w < wedgeCount; ++w)
        if (missed[w]) missing.insert(missing.end(), w);
      statistics.RayWedges += wedgeCount;
      statistics.MissedWedges += missing.size();
      statistics.WedgeSweeps = FillMissingWedges(target, missing, colors);
      statistics.SweepSeconds += sweeps.Seconds();
    }
    // The set is replaced only once its colours are complete, whatever it held or however long it
    // was before.
    target.WedgeColors[set] = std::move(colors);
  }
}

uint32_t FillMissingWedges(const MeshvaneMesh& target, std::set<uint32_t>& missing, std::vector<Color>& colors) {
  // Leaves before the three maps are built, which is the costly part when every ray hit.
  if (missing.empty()) return 0;
  // The wedges of the neighbour vertices are gathered per missing wedge from the vertex maps: the
  // same candidates as the wedge neighbour map, without building it for every wedge of the mesh.
  IndexMultimap coincident, vertexNeighbors, vertexWedges;
  target.GetWedgePairMap(coincident, 0.0f);
  target.GetVertexNeighborMap(vertexNeighbors);
  target.GetVertexWedgeMap(vertexWedges);
  const Vec3* normals = target.WedgeNormals.data();
  std::vector<uint32_t> snapshot, candidates;
  uint32_t sweeps = 0;
  for (; sweeps < kMissingWedgeSweeps && !missing.empty(); ++sweeps) {
    // The sweep walks a copy because filled wedges are erased from the set on the way.
    snapshot.assign(missing.begin(), missing.end());
    for (const uint32_t w : snapshot) {
      const Vec3& n = normals[w];
      // Written before the search, so a wedge that finds no donor already holds the marker colour
      // when the sweeps run out.
      colors[w] = kMissingColor;
      candidates.assign(coincident.Values(w).begin(), coincident.Values(w).end());
      uint32_t chosen = ChooseAlignedWedge(candidates, n, normals, missing);
      // Reached when the wedge has no co-located wedge or all of them are missing too; only then
      // does colour come from across an edge.
      if (chosen == kNoIndex) {
        candidates.clear();
        for (const uint32_t neighbor : vertexNeighbors.Values(target.WedgeIndices[w]))
          for (const uint32_t q : vertexWedges.Values(neighbor)) candidates.push_back(q);
        chosen = ChooseAlignedWedge(candidates, n, normals, missing);
      }
      // The wedge stays in the set and is tried again in the next sweep, when more donors may
      // exist.
      if (chosen == kNoIndex) continue;
      colors[w] = colors[chosen];
      // Erasing at once makes this wedge a donor within the same sweep. If 8 can only borrow from
      // 7, and 7 from a reached wedge, one sweep fills both; in the opposite index order it takes
      // two.
      missing.erase(w);
    }
  }
  return sweeps;
}

void BakeOperation::TransferVertexAttributes(const BakeContext& context, const BakeSettings& settings,
                                             const std::vector<TexturePage*>& pages) {
  const Stopwatch total;
  // Cleared first because the transfers below add to most of its fields.
  _transferStatistics = VertexTransferStatistics();
  const auto* materialData = static_cast<const MeshvaneMaterialData*>(_materialData);
  TransferVertexColors(context, settings, materialData, pages, GetTileCount(), _transferStatistics);
  TransferSkinWeights(context, settings, materialData, GetTileCount(), _transferStatistics);
  _transferStatistics.TotalSeconds = total.Seconds();
  if (_warnWhenMostRaysMiss) {
    WarnWhenMostRaysMissed("target wedges", _transferStatistics.MissedWedges, _transferStatistics.RayWedges);
    WarnWhenMostRaysMissed("target vertices", _transferStatistics.MissedVertices, _transferStatistics.RayVertices);
  }
}

}  // namespace Meshvane
