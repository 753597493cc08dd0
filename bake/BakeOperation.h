// The bake operation: the object behind IBakeOperation, its settings from the host and from the
// operations that bake on their own stack, and its internal passes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Meshvane.h"
#include "bake/BakeContext.h"
#include "bake/BakeStatistics.h"
#include "bake/OcclusionPages.h"
#include "bake/SubmeshFilterTable.h"
#include "bake/VertexAttributeTransfer.h"

namespace Meshvane {

class MeshvaneMaterial;
class TexturePage;
struct OcclusionTileTask;

// Target sub-mesh ids must stay below this while a sub-mesh filter is set: the texel workers use
// the value itself to mean "no filter applies".
constexpr uint32_t kSubmeshFilterIdLimit = 0xFFFF;

// A texel as (x, y).
using TexelCoordinate = std::pair<uint32_t, uint32_t>;

class BakeOperation final : public IBakeOperation {
 public:
  using ProgressCallback = std::function<void(IBakeOperation*, const IMeshvaneMesh*, IMeshvaneMesh*, float)>;

  explicit BakeOperation(IMeshvane* host) : _host(host) {}
  ~BakeOperation() override;

  void SetMaterialData(IMeshvaneMaterialData* materialData) override;
  void SetProgressCallback(BakeProgressCallback callback) override;
  void SetSubmeshFilter(uint32_t sourceSubmeshId, uint32_t targetSubmeshId) override;
  BakeResult Execute(const IMeshvaneMesh* source, IMeshvaneMesh* target, const BakeSettings& settings) override;

  // --- The internal passes, in table order after the host's entries. ---

  // Fills the context's four scratch pages from the target's triangles in texture channel 0 (each
  // covered texel: position, barycentric weights, face, normal; a later face overwrites an earlier
  // one), then moves the ray origins (and, with UseCageNormals, the directions) of covered texels
  // to the cage's. With SmoothTargetNormals the target's normals are recalculated for the target
  // pass and put back bit for bit on every way out, an exception included. Both meshes must have
  // passed validation: indices, channel 0 and normals missing or short are a fatal error.
  virtual void RasterizeTargetFaces(BakeContext& context);
  // Fills exactly the listed texels of the page from their neighbours (DilateTexturePage).
  // Listed texels outside the page are ignored.
  virtual void DilateListedTexels(TexturePage& page, const std::vector<TexelCoordinate>& texels);
  // Grows the coverage by up to `rings` rings of the 8-neighbourhood: ring r covers every texel
  // next to the coverage of ring r - 1, each with the face most of its covered neighbours have (on
  // a tie, the face first to reach that count in row-major neighbour order) and the mean position,
  // barycentrics and normal of that face's neighbours. Texels covered in a ring do not feed the
  // same ring.
  virtual void ExtendCoverage(BakeContext& context, uint32_t rings);
  // Fills the AmbientOcclusion (UInt8 R), Thickness (UInt16 R) and BentNormals (UInt16 RGB) pages
  // that are not null, at the size of the first of them in that order (the others are allocated
  // at it): the target is rasterised again at that size (grown by CoverageDilation rings), each
  // covered texel finds its source point along its normal (outward first, then inward; opacity
  // read in channel 0 with cutoff 0.5) and casts the hemisphere rays of its settings group from
  // there; then Thickness is rescaled to its range (with Normalize), every page is padded into
  // the texels without a result, and AmbientOcclusion and Thickness are blurred by their
  // FilterRadius. Success false, pages untouched and nothing logged, for a null mesh, no page or
  // a mesh that fails IsValid; Success false with an error line when the pass cannot get its
  // memory. A page of another format is a fatal error.
  virtual BakeResult BakeOcclusionPages(const IMeshvaneMesh* source, IMeshvaneMesh* target,
                                        TexturePage* ambientOcclusionPage, TexturePage* thicknessPage,
                                        TexturePage* bentNormalsPage, const BakeSettings& settings);

  // Rewrites the target's handled colour sets and, with TransferSkinWeights on and a skinned
  // source, rebuilds its skin data (bake/VertexAttributeTransfer.cpp, bake/SkinWeightTransfer.cpp).
  // `pages` are the built-in pages of the run. The rays are cast in parallel on GetTileCount()
  // workers; the result does not depend on their number.
  void TransferVertexAttributes(const BakeContext& context, const BakeSettings& settings,
                                const std::vector<TexturePage*>& pages);

  // --- The occlusion pass's tiles (bake/OcclusionPages.cpp). ---

  // The texels x0 <= x < x0 + width, y0 <= y < y0 + height of the occlusion pass.
  void BakeOcclusionTile(const OcclusionTileTask& task, uint32_t x0, uint32_t width, uint32_t y0, uint32_t height);
  const OcclusionPassStatistics& GetLastOcclusionStatistics() const { return _lastOcclusionStatistics; }
  // BakeOcclusionPages after its checks, with the pages allocated: false when the context's pages
  // cannot be had. Throws std::bad_alloc when other memory fails.
  bool RunOcclusionPass(const IMeshvaneMesh* source, IMeshvaneMesh* target, TexturePageUInt8R* ambientOcclusion,
                        TexturePageUInt16R* thickness, TexturePageUInt16RGB* bentNormals,
                        const BakeSettings& settings);

  IMeshvane* _host;
  // Source materials, output page sizes and specifications; borrowed, may stay null.
  IMeshvaneMaterialData* _materialData = nullptr;
  // The "Bake" material of the last successful Execute.
  std::shared_ptr<MeshvaneMaterial> _bakeMaterial;
  ProgressCallback _progressCallback;
  SubmeshFilterTable _submeshFilter;
  // Set by the operations that bake on their own stack: each retry of a texel whose ray found
  // nothing multiplies both ray lengths by the factor, at most _missRetryCount times. A factor of
  // at most 1 never retries.
  float _missRetryLengthFactor = 1.0f;
  uint32_t _missRetryCount = 0;
  // A pass whose rays missed the source for more than half of its texels, wedges or vertices logs
  // a warning with the count. Imposters turn it off: their texels outside the silhouette miss by
  // design.
  bool _warnWhenMostRaysMiss = true;
  // While Execute runs the occlusion pass: its ray tree over that source, which the pass walks
  // instead of building its own (the same tree: the build depends only on the mesh).
  std::shared_ptr<TriangleRayTree> _executeSourceTree;
  const IMeshvaneMesh* _executeSource = nullptr;

  // --- Tiling of the texel passes. ---

  // The texel passes cut the page into T x T tiles, T being this count: the hardware thread count
  // unless _tileCount pins it (tests do, as they pin the vertex-buffer builder's workers).
  uint32_t GetTileCount() const;
  uint32_t _tileCount = 0;
  // The figures of the last Execute that got past its checks.
  BakeStatistics _statistics;

  // The figures of the last vertex attribute transfer.
  VertexTransferStatistics _transferStatistics;

  // --- The occlusion pass's statistics. ---

  OcclusionPassStatistics _lastOcclusionStatistics;
};

}  // namespace Meshvane
