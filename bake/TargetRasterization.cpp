#include "bake/TargetRasterization.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

#include "bake/BakeOperation.h"
#include "core/MessageLog.h"
#include "core/Parallel.h"
#include "core/ScopeExit.h"
#include "material/RasterizeTriangle.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

namespace {

std::atomic<bool> gFaultAfterNormalSmoothing{false};

using Vec3f = MeshvaneVector3<float>;

// Rows of texels a band of the rasterisation owns.
constexpr uint32_t kBandRows = 32;

// A face in texel units, with the rows its texels can lie in.
struct FacePoints {
  MeshvaneVector2<float> points[3];
  float top;
  float bottom;
};

// Every face of the mesh in index order through texture channel 0, in texel units of the
// context's pages; coordinates outside 0..1 are clamped onto the page's border. The page is cut
// into bands of rows rasterised in parallel: each band walks every face that reaches it in index
// order, only over its own rows, so where faces overlap the later one still wins.
void RasterizeMeshFaces(BakeContext& context, const IMeshvaneMesh& mesh, bool cagePass) {
  // The bake validates both meshes before it rasterises; what the texels read must be there.
  constexpr IsValidFlags kRead =
      IsValidFlags::CheckIndices | IsValidFlags::CheckTexCoords | IsValidFlags::CheckNormals | IsValidFlags::Silent;
  if (!MeshvaneMesh::Cast(&mesh)->IsValidWithFlags(kRead)) RaiseFatalError(0, "%s", "mesh.IsValidWithFlags(kRead)");
  uint64_t wedgeCount = 0;
  TargetTexelRecord record;
  record.context = &context;
  record.positions = mesh.GetVertexPositions();
  record.wedgeIndices = mesh.GetWedgeIndices(&wedgeCount);
  record.wedgeNormals = mesh.GetWedgeNormals();
  record.cagePass = cagePass;
  record.cageNormals = context.UseCageNormals;
  const MeshvaneVector2<float>* texCoords = mesh.GetWedgeTexCoords(0);
  const bool flipV = mesh.GetMeshFormatType() == 1;
  const float width = float(context.Width), height = float(context.Height);
  const std::pair<uint32_t, uint32_t> size(context.Width, context.Height);
  static const RasterizeTrianglePixelCallback callback = [](void* user, uint32_t x, uint32_t y,
                                                            const Vec3f& weights, const Vec3f&, const Vec3f&, float) {
    TargetTexelRecord& band = *static_cast<TargetTexelRecord*>(user);
    return WriteTargetTexel(band, x, y, weights);
  };

  const uint64_t faceCount = wedgeCount / 3;
  std::vector<FacePoints> faces(faceCount);
  ParallelFor(0, faceCount, 4096, [&](size_t first) {
    const size_t last = std::min<size_t>(faceCount, first + 4096);
    for (size_t f = first; f < last; ++f) {
      FacePoints& face = faces[f];
      for (int k = 0; k < 3; ++k) {
        const MeshvaneVector2<float>& uv = texCoords[3 * f + k];
        const float v = flipV ? 1.0f - uv.y : uv.y;
        face.points[k] =
            MeshvaneVector2<float>(std::clamp(uv.x * width, 0.0f, width), std::clamp(v * height, 0.0f, height));
      }
      // A coordinate that is not a number (validation refuses those) reaches every band, and the
      // rasterizer refuses the face there.
      face.top = std::min({face.points[0].y, face.points[1].y, face.points[2].y});
      face.bottom = std::max({face.points[0].y, face.points[1].y, face.points[2].y});
    }
  });
  ParallelFor(0, context.Height, kBandRows, [&](size_t rowBegin) {
    TargetTexelRecord band = record;
    band.rowBegin = uint32_t(rowBegin);
    band.rowEnd = uint32_t(std::min<size_t>(context.Height, rowBegin + kBandRows));
    // A texel is covered when its corner (x, y) is, so its row lies between the face's top and
    // bottom; a row of margin on either side keeps the test clear of rounding.
    const float bandTop = float(band.rowBegin) - 1.0f, bandBottom = float(band.rowEnd) + 1.0f;
    for (uint64_t f = 0; f < faceCount; ++f) {
      const FacePoints& face = faces[f];
      if (face.bottom < bandTop || face.top > bandBottom) continue;
      band.face = static_cast<uint32_t>(f);
      RasterizeTriangleRows(size, face.points, band.rowBegin, band.rowEnd, callback, &band);
    }
  });
}

}  // namespace

namespace TargetRasterizationTesting {
void SetFaultAfterNormalSmoothing(bool fault) { gFaultAfterNormalSmoothing = fault; }
}  // namespace TargetRasterizationTesting

bool WriteTargetTexel(TargetTexelRecord& record, uint32_t x, uint32_t y, const MeshvaneVector3<float>& weights) {
  BakeContext& context = *record.context;
  const uint64_t texel = context.TexelIndex(x, y);
  Vec3f* normals = context.TexelNormals.GetPixels();
  if (record.cagePass && normals[texel].x == kUncoveredTexelValue) return true;

  const uint32_t* corners = record.wedgeIndices + 3 * uint64_t(record.face);
  const Vec3f& p0 = record.positions[corners[0]];
  const Vec3f& p1 = record.positions[corners[1]];
  const Vec3f& p2 = record.positions[corners[2]];
  const double b0 = weights.x, b1 = weights.y, b2 = weights.z;
  context.TexelPositions.GetPixels()[texel] = Vec3f(static_cast<float>(b0 * p0.x + b1 * p1.x + b2 * p2.x),
                                                    static_cast<float>(b0 * p0.y + b1 * p1.y + b2 * p2.y),
                                                    static_cast<float>(b0 * p0.z + b1 * p1.z + b2 * p2.z));
  if (!record.cagePass) {
    context.TexelFaces.GetPixels()[texel][0] = record.face;
    context.TexelBarycentrics.GetPixels()[texel] = weights;
  }
  if (!record.cagePass || record.cageNormals) {
    const Vec3f* n = record.wedgeNormals + 3 * uint64_t(record.face);
    Vec3f normal = n[0] * weights.x + n[1] * weights.y + n[2] * weights.z;
    normal.Normalize();
    normals[texel] = normal;
  }
  return true;
}

void BakeOperation::RasterizeTargetFaces(BakeContext& context) {
  if (!context.HasPages() || !context.TargetMesh) return;
  MeshvaneMesh& target = *MeshvaneMesh::Cast(context.TargetMesh);

  // The host's normals, put back by a swap (which cannot fail) on every way out of the target pass.
  std::vector<Vec3f> hostNormals;
  bool smoothed = false;
  ScopeExit restore([&] {
    if (smoothed) target.WedgeNormals.swap(hostNormals);
  });
  if (context.SmoothTargetNormals) {
    hostNormals = target.WedgeNormals;
    smoothed = true;
    if (!target.CalculateNormals(360.0f, false)) restore.RunNow();
    if (gFaultAfterNormalSmoothing) throw std::runtime_error("fault injected after the normal smoothing");
  }
  RasterizeMeshFaces(context, target, false);
  restore.RunNow();

  if (context.CageMesh) RasterizeMeshFaces(context, *context.CageMesh, true);
}

}  // namespace Meshvane
