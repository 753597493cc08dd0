#include "scene/CutoutMesh.h"

#include <algorithm>
#include <cmath>

#include "core/MessageLog.h"
#include "core/Stopwatch.h"

namespace Meshvane {
namespace {

using Vec2 = MeshvaneVector2<float>;
using Vec3 = MeshvaneVector3<float>;

constexpr int32_t kMaskBlurSize = 4;
// A face's texels are looked for this far beyond its texture rectangle: rounding in the inside test
// cannot reach a corner two texels away.
constexpr int64_t kFaceTexelMargin = 2;

// Marching squares over the grid point between texels A (up left), B (up right), C (down left) and
// D (down right); k = 8 A + 4 B + 2 D + C. The diagonal cases 5 and 10 join their inside texels
// through the middle of the cell; every triangle is counter-clockwise in texture space.
enum CellPoint : uint8_t { A, B, C, D, AB, AC, BD, CD };

struct MarchingCase {
  uint8_t triangleCount;
  uint8_t triangles[4][3];
};

constexpr MarchingCase kMarchingCases[16] = {
    /*  0: none    */ {0, {}},
    /*  1: C       */ {1, {{C, CD, AC}}},
    /*  2: D       */ {1, {{CD, D, BD}}},
    /*  3: C D     */ {2, {{C, D, BD}, {C, BD, AC}}},
    /*  4: B       */ {1, {{BD, B, AB}}},
    /*  5: B C     */ {4, {{C, CD, AC}, {AC, CD, AB}, {AB, CD, BD}, {BD, B, AB}}},
    /*  6: B D     */ {2, {{CD, D, B}, {CD, B, AB}}},
    /*  7: B C D   */ {3, {{C, D, AC}, {D, AB, AC}, {D, B, AB}}},
    /*  8: A       */ {1, {{AB, A, AC}}},
    /*  9: A C     */ {2, {{C, CD, AB}, {C, AB, A}}},
    /* 10: A D     */ {4, {{AC, AB, A}, {AB, AC, CD}, {AB, CD, BD}, {CD, D, BD}}},
    /* 11: A C D   */ {3, {{C, AB, A}, {AB, C, BD}, {C, D, BD}}},
    /* 12: A B     */ {2, {{AC, BD, A}, {BD, B, A}}},
    /* 13: A B C   */ {3, {{C, CD, A}, {A, CD, BD}, {BD, B, A}}},
    /* 14: A B D   */ {3, {{B, A, AC}, {CD, B, AC}, {CD, D, B}}},
    /* 15: all     */ {2, {{C, D, B}, {C, B, A}}},
};

double SignedArea(const Vec2& a, const Vec2& b, const Vec2& c) {
  return 0.5 * ((double(b.x) - double(a.x)) * (double(c.y) - double(a.y)) -
                (double(c.x) - double(a.x)) * (double(b.y) - double(a.y)));
}

// Left of or on the directed edge from a to b (v up).
inline bool IsLeftOfEdge(const Vec2& a, const Vec2& b, const Vec2& q) {
  return (a.x - b.x) * (q.y - a.y) + (b.y - a.y) * (q.x - a.x) <= 0.0f;
}

double SquaredSegmentDistance(const Vec2& q, const Vec2& a, const Vec2& b) {
  const double ex = double(b.x) - double(a.x), ey = double(b.y) - double(a.y);
  const double qx = double(q.x) - double(a.x), qy = double(q.y) - double(a.y);
  const double length = std::sqrt(ex * ex + ey * ey);
  const double dx = length > 0.0 ? ex / length : 0.0, dy = length > 0.0 ? ey / length : 0.0;
  const double s = dx * qx + dy * qy;
  if (s < 0.0) return qx * qx + qy * qy;
  if (s > length) {
    const double bx = double(q.x) - double(b.x), by = double(q.y) - double(b.y);
    return bx * bx + by * by;
  }
  const double rx = qx - s * dx, ry = qy - s * dy;
  return rx * rx + ry * ry;
}

// Clamps a texel coordinate formed in double to [0, last]; NaN gives 0.
int64_t ClampTexel(double t, int64_t last) {
  if (!(t > 0.0)) return 0;
  return t >= double(last) ? last : int64_t(t);
}

// The texels whose corners a face's texture triangle can contain, with a margin; empty when
// first > last.
struct TexelRange {
  int64_t x0, x1, y0, y1;
};

TexelRange FaceTexelRange(const Vec2* t, uint32_t width, uint32_t height) {
  const double minU = std::min({t[0].x, t[1].x, t[2].x}), maxU = std::max({t[0].x, t[1].x, t[2].x});
  const double minV = std::min({t[0].y, t[1].y, t[2].y}), maxV = std::max({t[0].y, t[1].y, t[2].y});
  const double x0 = std::floor(minU * width) - kFaceTexelMargin, x1 = std::floor(maxU * width) + kFaceTexelMargin;
  const double y0 = std::floor((1.0 - maxV) * height) - kFaceTexelMargin;
  const double y1 = std::floor((1.0 - minV) * height) + kFaceTexelMargin;
  TexelRange r;
  if (x1 < 0.0 || y1 < 0.0 || x0 > double(width - 1) || y0 > double(height - 1)) return TexelRange{1, 0, 1, 0};
  r.x0 = ClampTexel(x0, width - 1);
  r.x1 = ClampTexel(x1, width - 1);
  r.y0 = ClampTexel(y0, height - 1);
  r.y1 = ClampTexel(y1, height - 1);
  return r;
}

// The vertices of one cutout, with the face and weights each was mapped through.
class CutoutBuilder {
 public:
  CutoutBuilder(const MeshvaneMesh& source, MeshvaneMesh& mesh, uint32_t channel, const std::vector<uint32_t>& faces)
      : _source(source), _mesh(mesh), _channel(channel), _texCoords(source.WedgeTexCoords[channel].data()),
        _faces(faces) {}

  void AddCutoutTriangle(const Vec2& t0, const Vec2& t1, const Vec2& t2) {
    const uint32_t first = _mesh.GetVertexCount();
    for (const Vec2* t : {&t0, &t1, &t2}) AddVertex(*t);
    std::vector<Vec2>& coords = _mesh.WedgeTexCoords[_channel];
    coords.push_back(t0);
    coords.push_back(t1);
    coords.push_back(t2);
    _mesh.WedgeIndices.push_back(first);
    _mesh.WedgeIndices.push_back(first + 1);
    _mesh.WedgeIndices.push_back(first + 2);
  }

  void InterpolateCutoutAttributes() {
    for (uint32_t c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c) _mesh.SetWedgeTexCoordsName(c, _source.GetWedgeTexCoordsName(c));
    for (uint32_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) _mesh.SetWedgeColorsName(c, _source.GetWedgeColorsName(c));
    // Every vertex has exactly one wedge, so the per-vertex lists are per-wedge lists.
    _mesh.InterpolateAttributes(&_source, _weights, _sourceFaces, std::function<void(float)>());
    _mesh.WeldVerticesByDistance(0.0f);
    _mesh.RepairAttributes();
  }

 private:
  void AddVertex(const Vec2& t) {
    // Neighbouring triangles share most points; the last lookup is often the one asked again.
    if (!(_hasLast && t.x == _lastPoint.x && t.y == _lastPoint.y)) {
      _lastFace = FindShellFaceForTexCoord(t, _texCoords, _faces);
      _lastPoint = t;
      _hasLast = true;
    }
    const uint32_t f = _lastFace;
    const Vec2& p0 = _texCoords[3 * size_t(f)];
    const Vec2& p1 = _texCoords[3 * size_t(f) + 1];
    const Vec2& p2 = _texCoords[3 * size_t(f) + 2];
    const double area = SignedArea(p0, p1, p2);
    const double b0 = SignedArea(t, p1, p2) / area;
    const double b1 = SignedArea(p0, t, p2) / area;
    const double b2 = SignedArea(p0, p1, t) / area;
    const Vec3& v0 = _source.VertexPositions[_source.WedgeIndices[3 * size_t(f)]];
    const Vec3& v1 = _source.VertexPositions[_source.WedgeIndices[3 * size_t(f) + 1]];
    const Vec3& v2 = _source.VertexPositions[_source.WedgeIndices[3 * size_t(f) + 2]];
    _mesh.VertexPositions.push_back(Vec3(float(b0 * v0.x + b1 * v1.x + b2 * v2.x),
                                         float(b0 * v0.y + b1 * v1.y + b2 * v2.y),
                                         float(b0 * v0.z + b1 * v1.z + b2 * v2.z)));
    _weights.push_back(Vec3(float(b0), float(b1), float(b2)));
    _sourceFaces.push_back(f);
  }

  const MeshvaneMesh& _source;
  MeshvaneMesh& _mesh;
  uint32_t _channel;
  const Vec2* _texCoords;
  const std::vector<uint32_t>& _faces;
  std::vector<Vec3> _weights;
  std::vector<uint32_t> _sourceFaces;
  Vec2 _lastPoint;
  uint32_t _lastFace = kNoIndex;
  bool _hasLast = false;
};

}  // namespace

void ShellTexCoordBounds::Expand(const MeshvaneVector2<float>& t) {
  if (t.x < minimum.x) minimum.x = t.x;
  if (t.y < minimum.y) minimum.y = t.y;
  if (t.x > maximum.x) maximum.x = t.x;
  if (t.y > maximum.y) maximum.y = t.y;
}

OpacityTexels ClassifyOpacityTexels(const IMeshvaneTexturePage& opacity, bool rowZeroAtVZero) {
  OpacityTexels texels;
  texels.width = opacity.GetWidth();
  texels.height = opacity.GetHeight();
  texels.used.assign(uint64_t(texels.width) * texels.height, 0);
  for (uint32_t y = 0; y < texels.height; ++y) {
    const uint32_t row = rowZeroAtVZero ? texels.height - 1 - y : y;
    for (uint32_t x = 0; x < texels.width; ++x) {
      const MeshvaneColorRGBA<float> c = opacity.GetPixel(x, row);
      const bool black = c.r == 0.0f && c.g == 0.0f && c.b == 0.0f;
      if (black || c.a == 0.0f) continue;
      texels.used[uint64_t(y) * texels.width + x] = 1;
      ++texels.usedCount;
    }
  }
  return texels;
}

CutoutShellFaces CollectCutoutShellFaces(const MeshvaneMesh& source, const std::vector<uint32_t>& components,
                                         uint32_t shellId, uint32_t channel) {
  CutoutShellFaces shell;
  const Vec2* t = source.WedgeTexCoords[channel].data();
  const uint32_t faceCount = source.GetFaceCount();
  for (uint32_t f = 0; f < faceCount; ++f) {
    if (components[3 * size_t(f)] != shellId) continue;
    const double area = SignedArea(t[3 * size_t(f)], t[3 * size_t(f) + 1], t[3 * size_t(f) + 2]);
    if (area == 0.0) continue;
    shell.faces.push_back(f);
    if (area > 0.0) ++shell.counterClockwise;
  }
  return shell;
}

bool IsInsideTexCoordTriangle(const MeshvaneVector2<float>& q, const MeshvaneVector2<float>& p0,
                              const MeshvaneVector2<float>& p1, const MeshvaneVector2<float>& p2) {
  return IsLeftOfEdge(p0, p1, q) && IsLeftOfEdge(p1, p2, q) && IsLeftOfEdge(p2, p0, q);
}

MeshvaneVector2<float> MaskTexelCorner(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  return Vec2(float(x) / float(w), 1.0f - float(y) / float(h));
}

bool RasterizeShellMask(const OpacityTexels& texels, TexturePageUInt8R& mask, const MeshvaneVector2<float>* texCoords,
                        const std::vector<uint32_t>& shellFaces, ShellTexCoordBounds& bounds) {
  bounds = ShellTexCoordBounds();
  const uint32_t width = texels.width, height = texels.height;
  if (!mask.TryAllocate(width, height)) return false;
  mask.Clear();
  uint8_t* marks = static_cast<uint8_t*>(mask.GetData(nullptr));

  // Face by face in order, each texel is decided by the first face that contains one of its
  // corners: the same marks as asking every face in order for every texel of the page.
  uint64_t marked = 0;
  int64_t lastMarkingFace = -1;
  int64_t x0 = width, y0 = height, x1 = -1, y1 = -1;  // the marked texels' rectangle
  for (size_t k = 0; k < shellFaces.size(); ++k) {
    const Vec2* t = texCoords + 3 * size_t(shellFaces[k]);
    const TexelRange r = FaceTexelRange(t, width, height);
    for (int64_t y = r.y0; y <= r.y1; ++y) {
      for (int64_t x = r.x0; x <= r.x1; ++x) {
        const uint64_t texel = uint64_t(y) * width + uint64_t(x);
        if (!texels.used[texel] || marks[texel]) continue;
        const uint32_t cx = uint32_t(x), cy = uint32_t(y);
        const Vec2 corners[4] = {MaskTexelCorner(cx, cy, width, height), MaskTexelCorner(cx + 1, cy, width, height),
                                 MaskTexelCorner(cx, cy + 1, width, height),
                                 MaskTexelCorner(cx + 1, cy + 1, width, height)};
        for (const Vec2& q : corners) {
          if (IsInsideTexCoordTriangle(q, t[0], t[1], t[2])) {
            marks[texel] = 255;
            ++marked;
            lastMarkingFace = int64_t(k);
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
            break;
          }
        }
      }
    }
  }

  // A used texel that no face contains has every face examined; otherwise the visits stop at the
  // last face that marked a texel.
  const int64_t examined = marked < texels.usedCount ? int64_t(shellFaces.size()) - 1 : lastMarkingFace;
  for (int64_t k = 0; k <= examined; ++k) {
    const Vec2* t = texCoords + 3 * size_t(shellFaces[size_t(k)]);
    for (int c = 0; c < 3; ++c) bounds.Expand(t[c]);
  }
  if (marked == 0) return true;
  // Nothing outside the marked rectangle is marked: the blur there would only write zeros.
  return mask.GaussianBlurRegion(kMaskBlurSize, uint32_t(x0), uint32_t(y0), uint32_t(x1 - x0 + 1),
                                 uint32_t(y1 - y0 + 1));
}

uint32_t CutoutMaskSide(uint32_t resolution, const ShellTexCoordBounds& bounds, uint32_t pageWidth,
                        uint32_t pageHeight) {
  if (bounds.IsEmpty()) return 0;
  const float du = bounds.maximum.x - bounds.minimum.x;
  const float dv = bounds.maximum.y - bounds.minimum.y;
  const float extent = du > dv ? du : dv;
  if (!(extent > 0.0f) || !std::isfinite(extent)) return 0;
  // A tiny extent would ask for a mask beyond memory; four times the page resolves more finely
  // than its texels do.
  const double cap = 4.0 * double(std::max(pageWidth, pageHeight));
  const double side = std::ceil(double(resolution) / double(extent));
  return uint32_t(std::min(side, cap));
}

bool DownsampleShellMask(TexturePageUInt8R& mask, uint32_t side) {
  uint32_t w = mask.GetWidth(), h = mask.GetHeight();
  uint32_t sx = 2, sy = 2;
  while (!((w / sx <= side && h / sy <= side) || sy == 1)) {
    w /= sx;
    h /= sy;
    if (!mask.Resize(w, h)) return false;
    if (w / sx < side) sx = 1;
    if (h / sy < side) sy = 1;
  }
  if (w != side || h != side) return mask.Resize(side, side);
  return true;
}

uint32_t FindShellFaceForTexCoord(const MeshvaneVector2<float>& q, const MeshvaneVector2<float>* texCoords,
                                  const std::vector<uint32_t>& shellFaces) {
  uint32_t best = kNoIndex;
  double bestDistance = 0.0;
  for (const uint32_t f : shellFaces) {
    const Vec2* t = texCoords + 3 * size_t(f);
    if (IsInsideTexCoordTriangle(q, t[0], t[1], t[2])) return f;
    const double distance = std::min({SquaredSegmentDistance(q, t[0], t[1]), SquaredSegmentDistance(q, t[1], t[2]),
                                      SquaredSegmentDistance(q, t[2], t[0])});
    if (best == kNoIndex || distance < bestDistance) {
      best = f;
      bestDistance = distance;
    }
  }
  return best;
}

void BuildMeshFromShellMask(const MeshvaneMesh& source, MeshvaneMesh& subshellMesh, const TexturePageUInt8R& mask,
                            uint32_t channel, const std::vector<uint32_t>& shellFaces) {
  subshellMesh.VertexPositions.clear();
  subshellMesh.WedgeIndices.clear();
  subshellMesh.WedgeTexCoords[channel].clear();
  CutoutBuilder builder(source, subshellMesh, channel, shellFaces);
  const int64_t w = mask.GetWidth(), h = mask.GetHeight();
  const uint8_t* marks = static_cast<const uint8_t*>(mask.GetData(nullptr));
  const auto inside = [&](int64_t x, int64_t y) {
    return x >= 0 && y >= 0 && x < w && y < h && marks[y * w + x] != 0;
  };
  const auto u = [&](int64_t x) { return (double(x) + 0.5) / double(w); };
  const auto v = [&](int64_t y) { return 1.0 - (double(y) + 0.5) / double(h); };
  const auto middle = [](const Vec2& a, const Vec2& b) {
    return Vec2(float((double(a.x) + double(b.x)) * 0.5), float((double(a.y) + double(b.y)) * 0.5));
  };
  // Grid points beyond the marked texels' rectangle (grown by one) see four outside samples: the
  // walk skips them and keeps the row-by-row order of the triangles.
  int64_t x0 = w, x1 = -1, y0 = h, y1 = -1;
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      if (marks[y * w + x] != 0) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  for (int64_t j = y0; j <= y1 + 1; ++j) {
    for (int64_t i = x0; i <= x1 + 1; ++i) {
      const uint32_t k = 8u * inside(i - 1, j - 1) + 4u * inside(i, j - 1) + 2u * inside(i, j) + inside(i - 1, j);
      const MarchingCase& cell = kMarchingCases[k];
      if (cell.triangleCount == 0) continue;
      Vec2 p[8];
      p[A] = Vec2(float(u(i - 1)), float(v(j - 1)));
      p[B] = Vec2(float(u(i)), float(v(j - 1)));
      p[C] = Vec2(float(u(i - 1)), float(v(j)));
      p[D] = Vec2(float(u(i)), float(v(j)));
      p[AB] = middle(p[A], p[B]);
      p[AC] = middle(p[A], p[C]);
      p[BD] = middle(p[B], p[D]);
      p[CD] = middle(p[C], p[D]);
      for (uint32_t n = 0; n < cell.triangleCount; ++n) {
        builder.AddCutoutTriangle(p[cell.triangles[n][0]], p[cell.triangles[n][1]], p[cell.triangles[n][2]]);
      }
    }
  }
  builder.InterpolateCutoutAttributes();
}

CutoutMeshOutcome BuildSubshellMesh(const MeshvaneMesh& source, MeshvaneMesh& subshellMesh, const OpacityTexels& texels,
                                    uint32_t resolution, uint32_t shellId, const std::vector<uint32_t>& components,
                                    uint32_t channel, CutoutMeshTimes* times) {
  subshellMesh.Clear();
  subshellMesh.SetMeshFormatType(source.GetMeshFormatType());
  subshellMesh.SetFrontFaceWindingOrder(1);
  const CutoutShellFaces shell = CollectCutoutShellFaces(source, components, shellId, channel);
  if (shell.counterClockwise == 0) return CutoutMeshOutcome::Uncuttable;

  Stopwatch stage;
  TexturePageUInt8R mask(TexturePageType::Opacity);
  ShellTexCoordBounds bounds;
  if (!RasterizeShellMask(texels, mask, source.WedgeTexCoords[channel].data(), shell.faces, bounds)) {
    return CutoutMeshOutcome::Failed;
  }
  if (times) times->mask += stage.Seconds();
  const uint32_t side = CutoutMaskSide(resolution, bounds, texels.width, texels.height);
  if (side == 0) return CutoutMeshOutcome::Built;
  stage.Restart();
  if (!DownsampleShellMask(mask, side)) return CutoutMeshOutcome::Failed;
  if (times) times->downsample += stage.Seconds();
  stage.Restart();
  BuildMeshFromShellMask(source, subshellMesh, mask, channel, shell.faces);
  if (times) times->marching += stage.Seconds();
  return CutoutMeshOutcome::Built;
}

}  // namespace Meshvane
