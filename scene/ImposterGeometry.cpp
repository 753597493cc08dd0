/*
 * Turns the bounds and settings of an imposter into textured quads, and computes how much geometry
 * that takes without building it. Every shape goes through one flat quad builder: a centre, two
 * in-plane axes and a winding order give a small mesh in the imposter's format, whose facing lives
 * in its corner order, and which is then appended to the imposter. The counts mirror the loops of
 * the builders, so the two must change together; they are upper limits, since a degenerate quad
 * comes out empty. Separate helpers bring a mesh into a power-of-two frame and pick the vertices
 * its faces use. Nothing is kept between calls.
 */
#include "scene/ImposterGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/Rotation.h"
#include "mesh/BoundingVolumes.h"

namespace Meshvane {
namespace {

// A quad whose shorter side is below this share of its longer one is a sliver that holds no texels
// and has no stable normal; measured against the quad itself, so the rule is the same in any unit.
constexpr float kMinimumSideRatio = 0.001f;
// No coordinate of a frame goes beyond this.
constexpr float kLargestFrameCoordinate = 0x1p100f;
constexpr uint64_t kCountLimit = std::numeric_limits<uint64_t>::max() / 8;  // saturated counts stay comparable

// Clamps instead of wrapping, because a wrapped count would look small: 2^32 times 2^32 would wrap
// to 0 and pass for an empty imposter, while here it gives kCountLimit.
uint64_t SaturatingProduct(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product) || product > kCountLimit) return kCountLimit;
  return product;
}

ImposterVector Rotated(const MeshvaneQuaternion& q, float x, float y, float z) {
  return q.Rotate(ImposterVector(x, y, z));
}

// Quads of one BuildQuadGridMesh call (before its weld, which is when it holds the most).
uint64_t GridQuadCount(uint32_t cellsU, uint32_t cellsV) {
  // Mirrors the first test of BuildQuadGridMesh, so 0 x 1 cells count as one quad, while 0 x 3
  // falls through to a product of 0, just as the builder returns an empty grid for it.
  if (cellsU <= 1 && cellsV <= 1) return 1;
  return SaturatingProduct(cellsU, cellsV);
}

// The subdivisions of a billboard quad: both 1 with the cutout pass, which cuts single quads.
void BillboardCells(const ImposterizeSettings& settings, uint32_t& sw, uint32_t& sh) {
  sw = settings.SubshellCutout ? 1u : settings.BillboardSubdivisionsWidth;
  sh = settings.SubshellCutout ? 1u : settings.BillboardSubdivisionsHeight;
}

void AddGrid(MeshvaneMesh& imposter, const ImposterVector& center, const ImposterVector& u, const ImposterVector& v,
             float width, float height, int32_t windingOrder, uint32_t cellsU, uint32_t cellsV) {
  MeshvaneMesh grid =
      BuildQuadGridMesh(center, u, v, width, height, windingOrder, imposter.GetMeshFormatType(), cellsU, cellsV);
  AppendImposterQuad(imposter, grid);
}

}  // namespace

void ImposterGeometryCount::AddQuads(uint64_t quads) {
  // Both terms are at most kCountLimit, below 2^61, so the sum cannot wrap before it is clamped.
  // Four vertices per quad assumes that none are shared, as before the weld of a grid.
  vertices = std::min(kCountLimit, vertices + SaturatingProduct(quads, 4));
  wedges = std::min(kCountLimit, wedges + SaturatingProduct(quads, 6));
  faces = std::min(kCountLimit, faces + SaturatingProduct(quads, 2));
}

bool ImposterGeometryCount::FitsIndices() const {
  // A wedge index names a vertex and a face index names three wedges: both must stay below 2^32.
  const uint64_t limit = std::numeric_limits<uint32_t>::max();
  // Faces need no test of their own, since AddQuads adds three wedges for each face. A saturated
  // count is far above 2^32 and fails here as well.
  return vertices <= limit && wedges <= limit;
}

// The axes u and v are expected to be perpendicular and of unit length: they scale the corner
// offsets directly and are stored unchanged as tangents and binormals. A rejected size returns a
// mesh without faces that still carries the winding order and format, so it can be passed on like
// any other.
MeshvaneMesh BuildQuadMesh(const ImposterVector& center, const ImposterVector& u, const ImposterVector& v,
                           float width, float height, int32_t windingOrder, int32_t meshFormat) {
  MeshvaneMesh mesh;
  mesh.SetFrontFaceWindingOrder(windingOrder);
  mesh.SetMeshFormatType(meshFormat);
  const float hw = width * 0.5f, hh = height * 0.5f;
  if (!std::isfinite(hw) || !std::isfinite(hh)) return mesh;
  const float shorter = std::min(hw, hh), longer = std::max(hw, hh);
  // The negated comparisons reject zero and negative sides. A 10 x 0.02 quad has the ratio 0.002
  // and is kept; a 10 x 0.005 quad has 0.0005 and is dropped.
  if (!(shorter > 0.0f) || !(shorter >= kMinimumSideRatio * longer)) return mesh;

  // The corners run around the rectangle from (-u, -v) over (-u, +v) and (+u, +v) to (+u, -v);
  // kVertexTexCoords follows the same order, so texture u grows along u and texture v along v.
  mesh.VertexPositions = {center - v * hh - u * hw, center + v * hh - u * hw, center + v * hh + u * hw,
                          center - v * hh + u * hw};
  static constexpr uint32_t kCornersClockwise[6] = {0, 1, 2, 2, 3, 0};
  static constexpr uint32_t kCornersCounterClockwise[6] = {2, 1, 0, 0, 3, 2};
  static const MeshvaneVector2<float> kVertexTexCoords[4] = {{0.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}};
  // Both tables split the quad along the diagonal from corner 0 to corner 2. By the right-hand
  // rule the first gives triangles facing against u x v and the second along it; any nonzero
  // winding order takes the second.
  const uint32_t* corners = windingOrder == 0 ? kCornersClockwise : kCornersCounterClockwise;
  mesh.WedgeIndices.assign(corners, corners + 6);
  std::vector<MeshvaneVector2<float>>& texCoords = mesh.WedgeTexCoords[0];
  for (uint32_t k = 0; k < 6; ++k) texCoords.push_back(kVertexTexCoords[corners[k]]);
  mesh.FaceMaterialIndices.assign(2, 0);
  mesh.FaceSmoothingGroups.assign(2, 0);
  mesh.WedgeTangents.assign(6, u);
  mesh.WedgeBinormals.assign(6, v);
  mesh.WedgeNormals.assign(6, u.Cross(v));
  mesh.CalculateNormals(0.0f, false);
  return mesh;
}

// Each cell is a complete quad with its own full texture square, and the sliver rule applies to
// the cell, not to the whole. A 10 x 10 quad in 2000 x 1 cells has cells of 0.005 x 10, a ratio of
// 0.0005, so the grid comes out empty.
MeshvaneMesh BuildQuadGridMesh(const ImposterVector& center, const ImposterVector& u, const ImposterVector& v,
                               float width, float height, int32_t windingOrder, int32_t meshFormat, uint32_t cellsU,
                               uint32_t cellsV) {
  if (cellsU <= 1 && cellsV <= 1) return BuildQuadMesh(center, u, v, width, height, windingOrder, meshFormat);
  MeshvaneMesh grid;
  grid.SetFrontFaceWindingOrder(windingOrder);
  grid.SetMeshFormatType(meshFormat);
  if (cellsU == 0 || cellsV == 0) return grid;
  const float cw = width / float(cellsU), ch = height / float(cellsV);
  const ImposterVector corner = center - v * (height * 0.5f) - u * (width * 0.5f);
  for (uint32_t i = 0; i < cellsU; ++i) {
    for (uint32_t j = 0; j < cellsV; ++j) {
      // The centre is computed from the indices rather than by adding up steps, so rounding does
      // not build up along the grid. With a width of 4 in 4 cells, i = 1 lies 1.5 from the corner.
      const ImposterVector cellCenter = corner + u * (float(i) * cw + cw * 0.5f) + v * (float(j) * ch + ch * 0.5f);
      MeshvaneMesh cell = BuildQuadMesh(cellCenter, u, v, cw, ch, windingOrder, meshFormat);
      grid.AppendMesh(&cell);
    }
  }
  grid.ResizeFaceSubMeshIndices(0);
  // Neighbouring cells compute their common corners from different centres, so these may differ by
  // rounding. A hundredth of the shorter cell side closes that gap without collapsing a cell; 2 x
  // 2 cells go from 16 vertices to 9.
  grid.WeldVerticesByDistance(std::min(cw, ch) / 100.0f);
  return grid;
}

// Gives the power of two that brings half the box diagonal into [2^(exponent - 1), 2^exponent), or
// 1 when the diagonal is zero or not finite. With exponent 8, a half diagonal of 3 is 0.75 x 2^2,
// so the scale is 2^6 = 64 and the result 192.
float PowerOfTwoFrameScale(const MeshvaneMesh& mesh, int exponent) {
  MeshvaneBoundingBox<float> box;
  mesh.CalculateBoundingBox(box);
  const float halfDiagonal = 0.5f * (box.max - box.min).Length();
  if (!(halfDiagonal > 0.0f) || !std::isfinite(halfDiagonal)) return 1.0f;
  int current = 0;
  std::frexp(halfDiagonal, &current);
  const float scale = std::ldexp(1.0f, exponent - current);
  const float largest = std::max({std::fabs(box.min.x), std::fabs(box.min.y), std::fabs(box.min.z),
                                  std::fabs(box.max.x), std::fabs(box.max.y), std::fabs(box.max.z)});
  // A tiny mesh far from the origin could overflow when enlarged, so it keeps its own units. The
  // negated comparison also catches a scale that has itself become infinite. Shrinking cannot
  // overflow and needs no test.
  if (scale > 1.0f && !(largest * scale < kLargestFrameCoordinate)) return 1.0f;
  return scale;
}

void ScalePositions(MeshvaneMesh& mesh, float factor) {
  for (ImposterVector& p : mesh.VertexPositions) p = p * factor;
}

// Changes the quad passed in: its winding order is overwritten, so the facing chosen at build time
// survives only in the corner order. Without this, the two meshes could disagree about the order
// when one is appended to the other.
bool AppendImposterQuad(MeshvaneMesh& imposter, MeshvaneMesh& quad) {
  // Same order on both sides: the append keeps the corner order as built.
  quad.SetFrontFaceWindingOrder(imposter.GetFrontFaceWindingOrder());
  return imposter.AppendMesh(&quad);
}

// The result refers either to the mesh's own positions or to used, so both must outlive it and
// stay unchanged while it is read. When every vertex is named, used is not touched and may hold
// old content. Wedge indices must be below the vertex count, as they are not checked.
const std::vector<ImposterVector>& FaceVertexPositions(const MeshvaneMesh& mesh, std::vector<ImposterVector>& used) {
  std::vector<bool> named(mesh.VertexPositions.size(), false);
  for (const uint32_t v : mesh.WedgeIndices) named[v] = true;
  if (std::find(named.begin(), named.end(), false) == named.end()) return mesh.VertexPositions;
  used.clear();
  for (size_t v = 0; v < named.size(); ++v)
    if (named[v]) used.push_back(mesh.VertexPositions[v]);
  return used;
}

// Two XZ quads, two-sided, in 3 x 2 cells make 2 x 2 x 6 = 24 quads: 96 vertices, 144 wedges and
// 48 faces.
ImposterGeometryCount CountBillboardGeometry(const ImposterizeSettings& settings) {
  uint32_t sw = 0, sh = 0;
  BillboardCells(settings, sw, sh);
  const uint64_t sides = settings.BillboardTwoSided ? 2 : 1;
  ImposterGeometryCount count;
  count.AddQuads(SaturatingProduct(SaturatingProduct(settings.BillboardXZQuadCount, sides), GridQuadCount(sw, sh)));
  count.AddQuads(SaturatingProduct(SaturatingProduct(settings.BillboardXYQuadCount, sides), GridQuadCount(sw, sh)));
  count.AddQuads(SaturatingProduct(SaturatingProduct(settings.BillboardYZQuadCount, sides), GridQuadCount(sh, sw)));
  return count;
}

ImposterGeometryCount CountSphericalViewGridGeometry(const ImposterizeSettings& settings) {
  // The same lower limit of 1 as in the builder, so a resolution of 0 counts the one quad that is
  // built.
  const uint64_t n = std::max<uint32_t>(settings.SphericalViewGridResolution, 1);
  ImposterGeometryCount count;
  count.AddQuads(SaturatingProduct(n, n));
  return count;
}

// Extents are full side lengths, hence the halves in the centres. A box with ez = 0 loses the four
// sides that span z and keeps two quads in the same place, facing opposite ways.
void BuildBoundingBoxGeometry(MeshvaneMesh& imposter, const ImposterBounds& bounds, const MeshvaneQuaternion& q) {
  const ImposterVector rX = Rotated(q, 1, 0, 0), rY = Rotated(q, 0, 1, 0), rZ = Rotated(q, 0, 0, 1);
  const ImposterVector& c = bounds.center;
  const float ex = bounds.extents.x, ey = bounds.extents.y, ez = bounds.extents.z;
  struct Side {
    ImposterVector center, u, v;
    float width, height;
    int32_t windingOrder;
  };
  // Opposite sides pair k = 0 with k = 1, so every quad faces away from the centre.
  const Side sides[6] = {
      {c + rY * (ey / 2), rX, rZ, ex, ez, 0}, {c - rY * (ey / 2), rX, rZ, ex, ez, 1},
      {c - rX * (ex / 2), rY, rZ, ey, ez, 0}, {c + rX * (ex / 2), rY, rZ, ey, ez, 1},
      {c - rZ * (ez / 2), rX, rY, ex, ey, 0}, {c + rZ * (ez / 2), rX, rY, ex, ey, 1},
  };
  for (const Side& side : sides) {
    MeshvaneMesh quad =
        BuildQuadMesh(side.center, side.u, side.v, side.width, side.height, side.windingOrder, imposter.GetMeshFormatType());
    AppendImposterQuad(imposter, quad);
  }
}

void BuildBillboardGeometry(MeshvaneMesh& imposter, const ImposterBounds& bounds, const ImposterizeSettings& settings) {
  uint32_t sw = 0, sh = 0;
  BillboardCells(settings, sw, sh);
  const MeshvaneQuaternion& q = settings.Orientation;
  const ImposterVector& e = bounds.extents;
  struct Group {
    uint32_t count;
    ImposterVector offset;
    float width, height;
    uint32_t cellsU, cellsV;
  };
  const Group groups[3] = {
      {settings.BillboardXZQuadCount, settings.BillboardXZQuadOffset, e.x, e.z, sw, sh},
      {settings.BillboardXYQuadCount, settings.BillboardXYQuadOffset, e.x, e.y, sw, sh},
      {settings.BillboardYZQuadCount, settings.BillboardYZQuadOffset, e.y, e.z, sh, sw},
  };
  for (uint32_t g = 0; g < 3; ++g) {
    const Group& group = groups[g];
    // The offset is added as it stands; only the axes u and v are turned by Orientation.
    const ImposterVector center = bounds.center + group.offset;
    for (uint32_t i = 0; i < group.count; ++i) {
      // The members cover half a turn: a quad and its reverse are the same plane.
      const float theta = float(i) * (180.0f / float(group.count)) * kDegreesToRadians;
      // With three members the angles are 0, 60 and 120 degrees. A group of none never enters the
      // loop, so the division by its count is not reached. Every member keeps the group's width,
      // whatever its angle.
      const float cosine = std::cos(theta), sine = std::sin(theta);
      ImposterVector u, v;
      if (g == 0) {
        u = ImposterVector(cosine, -sine, 0.0f), v = ImposterVector(0.0f, 0.0f, 1.0f);
      } else if (g == 1) {
        u = ImposterVector(cosine, 0.0f, sine), v = ImposterVector(0.0f, 1.0f, 0.0f);
      } else {
        u = ImposterVector(sine, cosine, 0.0f), v = ImposterVector(0.0f, 0.0f, 1.0f);
      }
      u = q.Rotate(u), v = q.Rotate(v);
      AddGrid(imposter, center, u, v, group.width, group.height, 0, group.cellsU, group.cellsV);
      // The back is a second grid in the same plane with reversed corners, which is why the count
      // doubles for two-sided billboards.
      if (settings.BillboardTwoSided) AddGrid(imposter, center, u, v, group.width, group.height, 1, group.cellsU, group.cellsV);
    }
  }
}

// Places n x n square quads tangent to a sphere around the points, each facing outwards and owning
// one cell of an n x n texture grid. Rows step the tilt away from the +Z axis before Orientation,
// columns the turn around it.
void BuildSphericalViewGridGeometry(MeshvaneMesh& imposter, const std::vector<ImposterVector>& surfacePoints,
                                    const ImposterBounds& bounds, const ImposterizeSettings& settings) {
  ImposterVector sphereCenter;
  float radius = 0.0f;
  if (!CalculateMinimalBoundingSphereOfPoints(surfacePoints.data(), uint32_t(surfacePoints.size()), sphereCenter,
                                              radius)) {
    // Without a sphere from the points, half the box diagonal is used, which reaches the corners
    // of the box.
    sphereCenter = bounds.center;
    radius = (bounds.extents * 0.5f).Length();
  }
  const uint32_t n = std::max<uint32_t>(settings.SphericalViewGridResolution, 1);
  // Dividing by n - 1 puts the first row at 0 and the last at 180 degrees: n = 4 gives 0, 60, 120
  // and 180. The azimuth divides by n instead, because 360 degrees would repeat the first column.
  // The inner maximum avoids a division by zero for n = 1.
  const float elevationStep = 180.0f / float(std::max<uint32_t>(n - 1, 1));
  const float azimuthStep = 360.0f / float(n);
  const float cell = 1.0f / float(n);
  const float side = 2.0f * radius;
  const MeshvaneQuaternion& q = settings.Orientation;
  for (uint32_t i = 0; i < n; ++i) {
    const float elevation = float(i) * elevationStep;
    const MeshvaneMatrix3 tilt = MeshvaneMatrix3::FromAxisAngle(elevation, 1.0f, 0.0f, 0.0f);
    for (uint32_t j = 0; j < n; ++j) {
      const float azimuth = 180.0f + float(j) * azimuthStep;
      const MeshvaneMatrix3 turn = MeshvaneMatrix3::FromAxisAngle(azimuth, 0.0f, 0.0f, 1.0f);
      const ImposterVector a = q.Rotate(turn.Transform(tilt.Transform(ImposterVector(1.0f, 0.0f, 0.0f))));
      const ImposterVector b = q.Rotate(turn.Transform(tilt.Transform(ImposterVector(0.0f, 1.0f, 0.0f))));
      const ImposterVector d = a.Cross(b);
      // With winding order 1 the quad faces along a x b, which is d, away from the centre. In the
      // first and last row all n quads share one pole position and differ only in their turn.
      MeshvaneMesh quad = BuildQuadMesh(sphereCenter + d * radius, a, b, side, side, 1, imposter.GetMeshFormatType());
      for (MeshvaneVector2<float>& t : quad.WedgeTexCoords[0]) {
        // Shrinks the full texture square into column j and row i: with n = 4, j = 2 and i = 1, it
        // covers u from 0.5 to 0.75 and v from 0.25 to 0.5.
        t = MeshvaneVector2<float>(t.x * cell + float(j) * cell, t.y * cell + float(i) * cell);
      }
      AppendImposterQuad(imposter, quad);
    }
  }
}

// One quad through the centre of the bounds, spanning x and z; winding order 0 makes it face the
// rotated +Y axis. Nothing is added when either extent is zero.
void BuildViewGridFinalQuad(MeshvaneMesh& imposter, const ImposterBounds& bounds, const MeshvaneQuaternion& q) {
  MeshvaneMesh quad = BuildQuadMesh(bounds.center, Rotated(q, 1, 0, 0), Rotated(q, 0, 0, 1), bounds.extents.x,
                                    bounds.extents.z, 0, imposter.GetMeshFormatType());
  AppendImposterQuad(imposter, quad);
}

}  // namespace Meshvane
