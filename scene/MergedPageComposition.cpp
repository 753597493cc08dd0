/*
 * Paints one page of a merged material by drawing the output mesh's faces, laid out by their
 * merged texture coordinates, into the target page. Each pixel's colour comes from the face's own
 * source material, looked up at the source coordinates interpolated to that pixel. Faces are first
 * sorted into horizontal bands; the bands then run in parallel, and each resolves a material's
 * source, rasterizes its own rows and writes colour and coverage. The aggregated and the output
 * mesh are read with the same face and corner numbers, so their faces must correspond one to one.
 * Tangent-space normals are also turned from the source frame into the merged one.
 */
#include "scene/MergedPageComposition.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/MessageLog.h"
#include "core/Parallel.h"
#include "core/Rotation.h"
#include "material/Dilation.h"
#include "material/MeshvaneMaterial.h"
#include "material/MeshvaneMaterialData.h"
#include "material/RasterizeTriangle.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {
namespace {

using Vec2 = MeshvaneVector2<float>;
using Vec3 = MeshvaneVector3<float>;
using Color = MeshvaneColorRGBA<float>;

// Rows of one band. A multiple of 8, so bands walk whole blocks of the rasterizer, and band n
// starts at coverage bit 32 n W (W a multiple of 8, so a multiple of 256): no two bands write one
// word of the bit set.
constexpr uint32_t kBandRows = 32;

enum class PixelSource : uint8_t { Constant, ColorCallback, Page, TangentSpacePage };

// Where the pixels of one face's material come from on this page.
struct FaceSource {
  PixelSource kind = PixelSource::Constant;
  const MeshvaneMaterial* material = nullptr;
  const TexturePage* page = nullptr;
  // Read only for Constant; the other kinds compute a colour for each pixel.
  Color color;
};

// What every band of one page reads.
struct PageContext {
  const MeshvaneMesh* aggregated;
  // Three entries per face, indexed by the output mesh's face number and corner.
  const Vec2* sourceTexCoords;
  const MeshvaneMesh* output;
  const MeshvaneMaterialData* materialData;
  TexturePage* target;
  const char* pageName;
  uint32_t width;
  uint32_t height;
  uint32_t layoutChannel;
  TexturePageFilterType filter;
  bool flipV;
  bool tangentSpace;
  bool normalizeFrames;
  bool recomputeBinormals;
  Color defaultColor;
  // Null when the caller passed an empty bit set: nothing is marked then and dilation is skipped.
  std::vector<bool>* coverage;
};

// The rasterizer's user record: one per band, pointed at the face being drawn.
struct BandState {
  const PageContext* page;
  uint32_t face;
  const FaceSource* source;
  // Counts writes, so a pixel covered by two faces counts twice.
  uint64_t pixels;
};

// Falls through from the most specific source to the plainest: a colour callback, the material's
// page of this name, then a constant. An unknown material id keeps the page's default colour.
FaceSource ResolveFaceSource(const PageContext& page, int32_t materialId) {
  FaceSource source;
  source.color = page.defaultColor;
  const MeshvaneMaterial* material = page.materialData->GetMaterialWithID(materialId);
  if (material == nullptr) return source;
  source.material = material;
  // Callbacks are not asked for tangent-space pages; those use the material's page or the flat
  // normal.
  if (!page.tangentSpace && material->GetColorCallback()) {
    source.kind = PixelSource::ColorCallback;
    return source;
  }
  source.page = material->GetTexturePage(page.pageName);
  if (source.page == nullptr) {
    // A tangent-space page keeps the default (0.5, 0.5, 1), which decodes to (0, 0, 1). That is
    // the merged surface's own normal in any frame, so it can be written without being
    // re-expressed.
    if (!page.tangentSpace) source.color = page.materialData->ResolveDefaultColor(material, page.pageName, page.target->GetType());
    return source;
  }
  source.kind = page.tangentSpace ? PixelSource::TangentSpacePage : PixelSource::Page;
  return source;
}

// The result is not normalised: halfway between (1, 0, 0) and (0, 1, 0) it is (0.5, 0.5, 0), about
// 0.71 long. Unit frames are left to normalizeFrames.
Vec3 Interpolate(const std::vector<Vec3>& values, uint32_t face, const Vec3& b) {
  const Vec3* v = values.data() + 3 * size_t(face);
  return Vec3(v[0].x * b.x + v[1].x * b.y + v[2].x * b.z, v[0].y * b.x + v[1].y * b.y + v[2].y * b.z,
              v[0].z * b.x + v[1].z * b.y + v[2].z * b.z);
}

Color PixelColor(const BandState& band, uint32_t x, uint32_t y, const Vec3& b) {
  const FaceSource& source = *band.source;
  if (source.kind == PixelSource::Constant) return source.color;
  const PageContext& page = *band.page;
  const Vec2* t = page.sourceTexCoords + 3 * size_t(band.face);
  // The weights b were found in the merged layout but apply to the source corners too, because
  // both triangles have the same corner order. Summing in double rounds to float only once, which
  // matters for large tiled coordinates.
  const Vec2 uv(float(double(b.x) * t[0].x + double(b.y) * t[1].x + double(b.z) * t[2].x),
                float(double(b.x) * t[0].y + double(b.y) * t[1].y + double(b.z) * t[2].y));
  switch (source.kind) {
    case PixelSource::ColorCallback:
      // Bands run in parallel, so a callback can be entered from several threads at once.
      return source.material->GetColorCallback()(page.materialData, source.material, page.pageName, x, y, page.width,
                                                  page.height, page.aggregated, band.face, b, uv);
    case PixelSource::Page: return source.page->Sample(page.filter, uv, page.flipV);
    case PixelSource::TangentSpacePage: {
      const MeshvaneMesh& a = *page.aggregated;
      const MeshvaneMesh& o = *page.output;
      return ReexpressTangentSpaceNormal(
          source.page->Sample(page.filter, uv, page.flipV), Interpolate(a.WedgeTangents, band.face, b),
          Interpolate(a.WedgeBinormals, band.face, b), Interpolate(a.WedgeNormals, band.face, b),
          Interpolate(o.WedgeTangents, band.face, b), Interpolate(o.WedgeBinormals, band.face, b),
          Interpolate(o.WedgeNormals, band.face, b), page.normalizeFrames, page.recomputeBinormals);
    }
    case PixelSource::Constant: break;
  }
  return source.color;
}

// The face's corners in pixels of the page: merged coordinates (v flipped for MeshFormatType 1)
// times the page size, clamped onto the page.
void FacePixelCorners(const PageContext& page, uint32_t face, Vec2 corners[3]) {
  const Vec2* layout = page.output->WedgeTexCoords[page.layoutChannel].data() + 3 * size_t(face);
  const float w = float(page.width), h = float(page.height);
  for (int k = 0; k < 3; ++k) {
    const float v = page.flipV ? 1.0f - layout[k].y : layout[k].y;
    // Coordinates outside 0..1 do not wrap: on a page 1024 wide, x = 1.1 gives 1126.4 and is
    // pulled to 1024, which also changes the triangle's shape. With flipV, v = 0.25 on 512 rows
    // lands at 384.
    corners[k] = Vec2(std::clamp(layout[k].x * w, 0.0f, w), std::clamp(v * h, 0.0f, h));
  }
}

}  // namespace

// Decodes the sample to a vector, carries it through the source frame into the space both meshes'
// frames share, then solves for its coordinates in the target frame. With source axes x, y, z and
// target axes y, -x, z, the sample (1, 0.5, 0.5) is the vector x, becomes (0, -1, 0) and is stored
// as (0.5, 0, 0.5). The sample's alpha is dropped; the result has alpha 1.
Color ReexpressTangentSpaceNormal(const Color& sample, Vec3 sourceTangent, Vec3 sourceBinormal, Vec3 sourceNormal,
                                  Vec3 targetTangent, Vec3 targetBinormal, Vec3 targetNormal, bool normalizeFrames,
                                  bool recomputeBinormal) {
  Vec3 n(2.0f * sample.r - 1.0f, 2.0f * sample.g - 1.0f, 2.0f * sample.b - 1.0f);
  // Filtering between texels shortens the decoded vector, so its length is restored before use.
  n.Normalize();
  if (normalizeFrames) {
    sourceTangent.Normalize();
    sourceBinormal.Normalize();
    sourceNormal.Normalize();
    targetTangent.Normalize();
    targetBinormal.Normalize();
    targetNormal.Normalize();
  }
  Vec3 objectNormal = sourceTangent * n.x + sourceBinormal * n.y + sourceNormal * n.z;
  objectNormal.Normalize();
  if (recomputeBinormal) {
    // The side of the frame's own binormal is kept, so a consistent frame keeps its binormal.
    const float side = targetBinormal.Cross(targetTangent).Dot(targetNormal) > 0.0f ? 1.0f : -1.0f;
    targetBinormal = targetTangent.Cross(targetNormal) * side;
  }
  const MeshvaneMatrix3 frame{{targetTangent.x, targetTangent.y, targetTangent.z, targetBinormal.x, targetBinormal.y,
                               targetBinormal.z, targetNormal.x, targetNormal.y, targetNormal.z}};
  // Transform multiplies by the transpose of the stored rows: inverse(R) transposed times the
  // normal, the coordinates in the merged frame (R w itself for an orthonormal frame).
  Vec3 merged = frame.Inverse().Transform(objectNormal);
  merged.Normalize();
  return Color((merged.x + 1.0f) * 0.5f, (merged.y + 1.0f) * 0.5f, (merged.z + 1.0f) * 0.5f, 1.0f);
}

uint64_t ComposeMergedTexturePage(const MeshvaneMesh& aggregatedMesh, const std::vector<Vec2>& sourceTexCoords,
                                  const MeshvaneMesh& outputMesh, const MeshvaneMaterialData& materialData,
                                  MeshvaneMaterial& mergeMaterial, const char* pageName,
                                  const MeshMergeSettings& settings, std::vector<bool>& coverage) {
  TexturePage* target = mergeMaterial.GetTexturePage(pageName);
  // The caller must have created the page in the merge material beforehand; its size and type
  // steer everything below.
  if (target == nullptr) RaiseFatalError(0, "%s", "targetPage != nullptr");

  PageContext page;
  page.aggregated = &aggregatedMesh;
  page.sourceTexCoords = sourceTexCoords.data();
  page.output = &outputMesh;
  page.materialData = &materialData;
  page.target = target;
  page.pageName = pageName;
  page.width = target->GetWidth();
  page.height = target->GetHeight();
  page.layoutChannel = settings.TexCoordIndexOutput;
  // A filter number beyond Bicubic falls back to Nearest.
  page.filter = settings.TextureFilter <= uint32_t(TexturePageFilterType::Bicubic)
                    ? TexturePageFilterType(settings.TextureFilter)
                    : TexturePageFilterType::Nearest;
  page.flipV = aggregatedMesh.GetMeshFormatType() == 1;
  page.tangentSpace = target->GetType() == TexturePageType::NormalMapTangentSpace;
  page.normalizeFrames = settings.NormalizeTangentFrame;
  page.recomputeBinormals = settings.RecomputeBinormals;
  page.defaultColor = page.tangentSpace ? Color(0.5f, 0.5f, 1.0f, 1.0f) : Color(1.0f, 1.0f, 1.0f, 1.0f);
  // A set that is not empty needs width x height bits, since pixels are marked by index without a
  // size check.
  page.coverage = coverage.empty() ? nullptr : &coverage;

  // Faces by band, in index order within each band: a face goes to every band its rows may reach
  // (a row of margin either side keeps the test clear of rounding; the rasterizer decides).
  const uint32_t faceCount = outputMesh.GetFaceCount();
  // Rounded up: 100 rows give 4 bands, the last holding rows 96 to 99.
  const uint32_t bandCount = (page.height + kBandRows - 1) / kBandRows;
  auto bandRange = [&](uint32_t face, uint32_t& first, uint32_t& last) {
    Vec2 corners[3];
    FacePixelCorners(page, face, corners);
    const float top = std::min({corners[0].y, corners[1].y, corners[2].y});
    const float bottom = std::max({corners[0].y, corners[1].y, corners[2].y});
    if (!(top <= bottom)) return false;  // not a number: the rasterizer would refuse the face
    const float lastRow = float(page.height - 1);
    // Clamping comes before the cast because a top of 0 gives -1, which has no unsigned value.
    // Rows 31.5 to 40.2 widen to 30 to 42, so the face goes to bands 0 and 1.
    first = uint32_t(std::clamp(std::floor(top) - 1.0f, 0.0f, lastRow)) / kBandRows;
    last = uint32_t(std::clamp(std::ceil(bottom) + 1.0f, 0.0f, lastRow)) / kBandRows;
    return true;
  };
  // Counts are kept one slot ahead so that the running sum turns them into start offsets: bands
  // with 2, 0 and 3 faces give 0, 2, 2, 5. Band n owns bandFaces from entry n up to entry n + 1.
  std::vector<uint64_t> bandStarts(size_t(bandCount) + 1, 0);
  for (uint32_t f = 0; f < faceCount; ++f) {
    uint32_t first, last;
    if (bandRange(f, first, last))
      for (uint32_t band = first; band <= last; ++band) ++bandStarts[band + 1];
  }
  for (uint32_t band = 0; band < bandCount; ++band) bandStarts[band + 1] += bandStarts[band];
  std::vector<uint32_t> bandFaces(bandStarts[bandCount]);
  {
    // Write cursors, one per band, copied so that bandStarts stays intact for the drawing loop.
    // This pass must accept the same faces as the counting pass, or the lists would overrun.
    std::vector<uint64_t> fill(bandStarts.begin(), bandStarts.end() - 1);
    for (uint32_t f = 0; f < faceCount; ++f) {
      uint32_t first, last;
      if (bandRange(f, first, last))
        for (uint32_t band = first; band <= last; ++band) bandFaces[fill[band]++] = f;
    }
  }

  // Captures nothing, so the one static callback serves every band; whatever differs between bands
  // arrives through user.
  static const RasterizeTrianglePixelCallback writePixel = [](void* user, uint32_t x, uint32_t y, const Vec3& b,
                                                              const Vec3&, const Vec3&, float) {
    BandState& band = *static_cast<BandState*>(user);
    const PageContext& p = *band.page;
    p.target->SetPixel(x, y, PixelColor(band, x, y, b));
    if (p.coverage) (*p.coverage)[size_t(y) * p.width + x] = true;
    ++band.pixels;
    return true;
  };

  const std::pair<uint32_t, uint32_t> size(page.width, page.height);
  const int32_t* materials = outputMesh.FaceMaterialIndices.data();
  std::atomic<uint64_t> composedPixels{0};
  // A face listed in several bands is drawn once in each, limited to that band's rows. Within a
  // band faces are drawn in index order, so where they overlap the higher index wins, however the
  // threads are scheduled.
  ParallelFor(0, bandCount, 1, [&](size_t bandIndex) {
    const uint32_t firstRow = uint32_t(bandIndex) * kBandRows;
    const uint32_t endRow = std::min(page.height, firstRow + kBandRows);
    BandState band{&page, 0, nullptr, 0};
    // Faces of one material come in runs: the source is looked up once per run.
    FaceSource source;
    int32_t sourceMaterial = 0;
    // Needed because 0 can be a real material id: without the flag, a first face with material 0
    // would be drawn from the unresolved source.
    bool haveSource = false;
    for (uint64_t i = bandStarts[bandIndex]; i < bandStarts[bandIndex + 1]; ++i) {
      const uint32_t f = bandFaces[i];
      if (!haveSource || materials[f] != sourceMaterial) {
        source = ResolveFaceSource(page, materials[f]);
        sourceMaterial = materials[f];
        haveSource = true;
      }
      Vec2 corners[3];
      FacePixelCorners(page, f, corners);
      band.face = f;
      band.source = &source;
      RasterizeTriangleRows(size, corners, firstRow, endRow, writePixel, &band);
    }
    // Added once per band to keep threads off the shared counter while drawing. Relaxed order is
    // enough, as the counter guards no other data.
    composedPixels.fetch_add(band.pixels, std::memory_order_relaxed);
  });

  // Runs after all bands, because it needs the complete coverage of the page.
  if (settings.DilateTexturePages && page.coverage) DilateTexturePage(*target, coverage);
  return composedPixels.load();
}

}  // namespace Meshvane
