#include "uv/ShellStitching.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/Random.h"
#include "uv/ShellCleanup.h"
#include "uv/ShellProjection.h"
#include "uv/UVBoxGrid.h"
#include "uv/UVHelpers.h"
#include "uv/UVShellGeometry.h"

namespace Meshvane {
namespace {

using Box = MeshvaneBoundingBox<double>;

constexpr double kRadiansToDegrees = 57.29577951308232;
// Shells of at most this share of the layout's square and single faces turn freely; the shift
// after a join draws from shares of its side. The square's side is the power of two at or above
// the extent of the set's faces: 1 for a packed set, so those values keep their meaning there,
// and the same share of the mesh before the first pack in whatever unit it is stored (a fixed
// area let every shell of a small mesh turn freely and no shell of a large one).
constexpr double kFreeTurnArea = 0.0005;
// A face may be re-snapped onto the target face it runs into this many times.
constexpr uint32_t kResnapBudget = 5;
// A moved face may change its area by at most these factors.
constexpr double kLargestAreaRatio = 1.5, kSmallestAreaRatio = 0.5;
// Boxes whose short side is below this fraction of the long side are too thin to join.
constexpr double kThinnestSideRatio = 0.1;
// Targets with fewer faces are scanned without a grid.
constexpr size_t kSmallestGriddedTarget = 32;

struct UVShell {
  std::vector<uint32_t> faces;  // in the order they were added
  float area = 0.0f;            // sum of the faces' stored areas
};

// A target shell's faces (entries are positions in its face list) in a grid of their boxes, and
// its overall box, kept across joins into the shell. A join adds the moved faces and shifts the
// whole shell by a small offset: the overall box shifts with it exactly (rounding is monotone, so
// the shifted extremes are the extremes of the shifted corners), while the grid keeps the boxes as
// they were inserted and is queried with a box widened by the offsets summed since then. The grid
// is built anew once the shell has doubled.
struct TargetIndex {
  UVBoxGrid grid;
  Box overall;
  double shiftU = 0.0, shiftV = 0.0;
  size_t builtCount = 0;
};

bool IsTooThin(const Box& box) {
  const double w = box.max.x - box.min.x, h = box.max.y - box.min.y;
  return std::min(w, h) / std::max(w, h) < kThinnestSideRatio;
}

enum class JoinOutcome { Accepted, RuleOutTarget, Abandon };

class ShellStitcher {
 public:
  ShellStitcher(MeshvaneMesh& mesh, uint32_t set, const IndexMultimap& faceNeighbours, const WedgePairMap& colocated,
                const ShellStitchSettings& settings)
      : _mesh(mesh), _set(set), _faceNeighbours(faceNeighbours), _colocated(colocated), _settings(settings) {}

  void Run(const std::function<void(float)>& progress);

 private:
  void BuildShellList();
  bool TryToJoin(uint32_t s);
  void CollectCandidates(uint32_t s, uint32_t m);
  JoinOutcome TryCandidate(uint32_t s, uint32_t m, uint32_t p, uint32_t t);
  bool PlaceMovingFace(uint32_t face, uint32_t m, uint32_t t, TargetIndex& target, const UVPoint (&snap)[2],
                       const uint32_t (&snapCorners)[2], UVPoint (&corners)[3], Box& firstBox, Box& box);
  void Join(uint32_t s, uint32_t t);
  TargetIndex& GetTargetIndex(uint32_t t);
  const UVPoint* FaceCorners(uint32_t face) const { return &_uv[3 * face]; }
  bool AreNeighbours(uint32_t a, uint32_t b) const;

  MeshvaneMesh& _mesh;
  const uint32_t _set;
  const IndexMultimap& _faceNeighbours;
  const WedgePairMap& _colocated;
  const ShellStitchSettings _settings;
  bool _normalCheck = false;
  double _layoutSide = 1.0;
  double _freeTurnArea = kFreeTurnArea;

  std::vector<UVPoint> _uv;
  std::vector<float> _storedAreas;
  std::vector<UVShell> _shells;
  std::vector<uint32_t> _faceShell;
  std::vector<uint32_t> _order;
  std::vector<std::unique_ptr<TargetIndex>> _targets;
  RandomSequence _random{1};

  // Scratch of one join attempt.
  struct Candidate {
    uint32_t face;
    uint32_t shellFaceCount;
  };
  std::vector<Candidate> _candidates;
  std::vector<uint32_t> _ruledOut;
  std::vector<UVPoint> _moved;  // three corners per moving face, in the moving shell's order
  std::vector<Box> _movedBoxes;
  std::vector<uint32_t> _near;
};

void ShellStitcher::BuildShellList() {
  std::vector<uint32_t> wedgeShell;
  uint32_t shellCount = 0;
  _mesh.CalculateFaceShells(_colocated, wedgeShell, shellCount, true, _set, 1, 0.0f, false);
  _shells.assign(shellCount, UVShell());
  const uint32_t faceCount = _mesh.GetFaceCount();
  _faceShell.resize(faceCount);
  for (uint32_t f = 0; f < faceCount; ++f) {
    const uint32_t id = wedgeShell[3 * f];
    _faceShell[f] = id;
    _shells[id].faces.push_back(f);
    _shells[id].area += _storedAreas[f];
  }
  _order.resize(shellCount);
  for (uint32_t s = 0; s < shellCount; ++s) _order[s] = s;
  // Smallest first; equal areas keep the order of their ids, so runs repeat.
  std::stable_sort(_order.begin(), _order.end(),
                   [&](uint32_t a, uint32_t b) { return _shells[a].area < _shells[b].area; });
  _targets.clear();
  _targets.resize(shellCount);
}

void ShellStitcher::Run(const std::function<void(float)>& progress) {
  if (!HasTexCoordPerWedge(_mesh, _set)) return;
  _uv = LoadWedgeTexCoords(&_mesh, _set);
  const uint32_t faceCount = _mesh.GetFaceCount();
  _storedAreas.resize(faceCount);
  for (uint32_t f = 0; f < faceCount; ++f) {
    const UVPoint* c = FaceCorners(f);
    _storedAreas[f] = static_cast<float>(SignedUVArea(c[0], c[1], c[2]));
  }
  _normalCheck = _settings.normalCheck && _mesh.WedgeNormals.size() == _mesh.GetWedgeCount();
  Box extent;
  for (uint32_t f = 0; f < faceCount; ++f) {
    if (_storedAreas[f] == 0.0f) continue;
    const UVPoint* c = FaceCorners(f);
    for (int k = 0; k < 3; ++k) extent.Expand(MeshvaneVector3<double>(c[k].x, c[k].y, 0.0));
  }
  _layoutSide = extent.min.x <= extent.max.x
                    ? PowerOfTwoAtLeast(std::max(extent.max.x - extent.min.x, extent.max.y - extent.min.y))
                    : 1.0;
  _freeTurnArea = kFreeTurnArea * _layoutSide * _layoutSide;

  int64_t previousCount = 0;
  for (uint32_t pass = 1;; ++pass) {
    BuildShellList();
    const int64_t count = static_cast<int64_t>(_shells.size());
    // Stop once a pass removed fewer than a tenth of the shells (at least one).
    if (previousCount != 0 && count > std::max<int64_t>(previousCount - std::max<int64_t>(1, count / 10), 0)) break;

    uint32_t joins = 0;
    for (const uint32_t s : _order) {
      const size_t size = _shells[s].faces.size();
      if (size == 0 || size > _settings.maxMovingFaces) continue;
      if (TryToJoin(s)) ++joins;
    }
    if (progress) progress(static_cast<float>(pass) / static_cast<float>(_settings.maxPasses));
    StoreWedgeTexCoords(_uv, &_mesh, _set);
    if (joins == 0 || pass >= _settings.maxPasses) break;
    previousCount = count;
  }
  if (progress) progress(1.0f);
}

bool ShellStitcher::AreNeighbours(uint32_t a, uint32_t b) const {
  for (const uint32_t n : _faceNeighbours.Values(a)) {
    if (n == b) return true;
  }
  return false;
}

// The faces of s in increasing order (the faces that joined s in this pass included), each with
// its candidates, until s joins a neighbour.
bool ShellStitcher::TryToJoin(uint32_t s) {
  std::vector<uint32_t> faces = _shells[s].faces;
  std::sort(faces.begin(), faces.end());
  for (const uint32_t m : faces) {
    CollectCandidates(s, m);
    if (_candidates.empty()) continue;
    _ruledOut.clear();
    for (const Candidate& candidate : _candidates) {
      const uint32_t t = _faceShell[candidate.face];
      if (std::find(_ruledOut.begin(), _ruledOut.end(), t) != _ruledOut.end()) continue;
      const JoinOutcome outcome = TryCandidate(s, m, candidate.face, t);
      if (outcome == JoinOutcome::RuleOutTarget) _ruledOut.push_back(t);
      if (outcome == JoinOutcome::Accepted) {
        Join(s, t);
        return true;
      }
    }
  }
  return false;
}

// Faces of other shells across an edge of m (run the other way round), wound the same way in UV,
// with agreeing normals when they are checked; the smallest neighbouring shells first.
void ShellStitcher::CollectCandidates(uint32_t s, uint32_t m) {
  _candidates.clear();
  const UVPoint* cm = FaceCorners(m);
  const int32_t signM = AreaSign(static_cast<float>(SignedUVArea(cm[0], cm[1], cm[2])));
  for (const uint32_t p : _faceNeighbours.Values(m)) {
    if (_faceShell[p] == s) continue;
    uint32_t cornersM[2], cornersP[2];
    if (_mesh.FindSharedFaceCorners(m, p, cornersM, cornersP) != 2) continue;
    const UVPoint* cp = FaceCorners(p);
    const int32_t signP = AreaSign(static_cast<float>(SignedUVArea(cp[0], cp[1], cp[2])));
    if (signM == 0 || signP != signM) continue;
    if (_normalCheck && !DoSharedCornerNormalsAgree(_mesh, cornersM, cornersP)) continue;
    _candidates.push_back(Candidate{p, static_cast<uint32_t>(_shells[_faceShell[p]].faces.size())});
  }
  std::stable_sort(_candidates.begin(), _candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.shellFaceCount < b.shellFaceCount; });
}

TargetIndex& ShellStitcher::GetTargetIndex(uint32_t t) {
  std::unique_ptr<TargetIndex>& slot = _targets[t];
  if (slot) return *slot;
  slot = std::make_unique<TargetIndex>();
  TargetIndex& index = *slot;
  const std::vector<uint32_t>& faces = _shells[t].faces;
  std::vector<Box> boxes(faces.size());
  for (size_t i = 0; i < faces.size(); ++i) {
    const UVPoint* c = FaceCorners(faces[i]);
    boxes[i] = GetUVTriangleBox(c[0], c[1], c[2]);
    index.overall.Expand(boxes[i].min);
    index.overall.Expand(boxes[i].max);
  }
  // About one face per cell; small shells are scanned whole.
  double cellSize = 0.0;
  if (faces.size() >= kSmallestGriddedTarget) {
    const double w = index.overall.max.x - index.overall.min.x, h = index.overall.max.y - index.overall.min.y;
    cellSize = std::sqrt(w * h / static_cast<double>(faces.size()));
  }
  index.grid.Reset(cellSize);
  for (size_t i = 0; i < faces.size(); ++i) index.grid.Insert(static_cast<uint32_t>(i), boxes[i]);
  index.builtCount = faces.size();
  return index;
}

JoinOutcome ShellStitcher::TryCandidate(uint32_t s, uint32_t m, uint32_t p, uint32_t t) {
  uint32_t cornersM[2], cornersP[2];
  _mesh.FindSharedFaceCorners(m, p, cornersM, cornersP);
  TargetIndex& target = GetTargetIndex(t);
  if (IsTooThin(target.overall)) return JoinOutcome::RuleOutTarget;

  const UVPoint& e0 = _uv[cornersM[0]];
  const UVPoint& e1 = _uv[cornersM[1]];
  const UVPoint& g0 = _uv[cornersP[0]];
  const UVPoint& g1 = _uv[cornersP[1]];
  UVPoint ds(e1.x - e0.x, e1.y - e0.y), dt(g1.x - g0.x, g1.y - g0.y);
  NormalizeUV(ds);
  NormalizeUV(dt);
  const UVPoint ms((e0.x + e1.x) * 0.5, (e0.y + e1.y) * 0.5), mt((g0.x + g1.x) * 0.5, (g0.y + g1.y) * 0.5);
  const double theta = std::atan2(dt.y, dt.x) - std::atan2(ds.y, ds.x);

  const UVShell& moving = _shells[s];
  if (moving.faces.size() > 1 && moving.area > _freeTurnArea && _settings.angleLimit < 180) {
    // Rounded to whole degrees, ties to even.
    const float rounded = std::nearbyint(static_cast<float>(theta * kRadiansToDegrees));
    if (!std::isfinite(rounded)) return JoinOutcome::RuleOutTarget;
    const int64_t degrees = static_cast<int64_t>(rounded);
    const int64_t r = (degrees < 0 ? -degrees : degrees) % 90;
    const int64_t limit = _settings.angleLimit;
    if (limit <= r && r <= 90 - limit) return JoinOutcome::RuleOutTarget;
  }

  const double cosine = std::cos(theta), sine = std::sin(theta);
  const UVPoint snap[2] = {g0, g1};
  const uint32_t snapCorners[2] = {cornersM[0] % 3, cornersM[1] % 3};
  _moved.resize(3 * moving.faces.size());
  _movedBoxes.resize(moving.faces.size());
  Box overall;
  for (size_t i = 0; i < moving.faces.size(); ++i) {
    const uint32_t face = moving.faces[i];
    const UVPoint* c = FaceCorners(face);
    UVPoint corners[3];
    for (int k = 0; k < 3; ++k) {
      const double u = c[k].x - ms.x, v = c[k].y - ms.y;
      corners[k] = UVPoint(u * cosine - v * sine + mt.x, u * sine + v * cosine + mt.y);
    }
    Box firstBox;
    if (!PlaceMovingFace(face, m, t, target, snap, snapCorners, corners, firstBox, _movedBoxes[i])) {
      return JoinOutcome::Abandon;
    }
    std::copy(corners, corners + 3, _moved.begin() + 3 * i);
    // Re-snaps do not widen the shell's overall box.
    overall.Expand(firstBox.min);
    overall.Expand(firstBox.max);
  }
  if (IsTooThin(overall)) return JoinOutcome::RuleOutTarget;

  // The moved shell must not overlap itself.
  for (size_t i = 0; i < moving.faces.size(); ++i) {
    UVPoint a = _moved[3 * i], b = _moved[3 * i + 1], c = _moved[3 * i + 2];
    ShrinkUVTriangle(a, b, c, kUVOverlapShrinkFactor);
    for (size_t j = i + 1; j < moving.faces.size(); ++j) {
      if (!DoUVBoxesOverlap(_movedBoxes[i], _movedBoxes[j])) continue;
      if (DoUVTrianglesOverlap(a, b, c, _moved[3 * j], _moved[3 * j + 1], _moved[3 * j + 2])) return JoinOutcome::Abandon;
    }
  }
  return JoinOutcome::Accepted;
}

// Checks one transformed face (snapped onto the target edge when it is m) and makes it clear the
// target shell, re-snapping it onto target faces it runs into across a shared edge. False rejects
// the candidate. `firstBox` receives the face's box before any re-snap, `box` its final box.
bool ShellStitcher::PlaceMovingFace(uint32_t face, uint32_t m, uint32_t t, TargetIndex& target,
                                    const UVPoint (&snap)[2], const uint32_t (&snapCorners)[2], UVPoint (&corners)[3],
                                    Box& firstBox, Box& box) {
  const UVPoint* c = FaceCorners(face);
  const float before = static_cast<float>(SignedUVArea(c[0], c[1], c[2]));
  const double turned = SignedUVArea(corners[0], corners[1], corners[2]);
  double area = turned;
  if (face == m) {
    corners[snapCorners[0]] = snap[0];
    corners[snapCorners[1]] = snap[1];
    area = SignedUVArea(corners[0], corners[1], corners[2]);
    if (area == 0.0 || turned / area > kLargestAreaRatio || turned / area < kSmallestAreaRatio) return false;
  }
  if (before == 0.0f || area == 0.0 || AreaSign(before) != AreaSign(area)) return false;

  box = GetUVTriangleBox(corners[0], corners[1], corners[2]);
  firstBox = box;
  UVPoint shrunk[3] = {corners[0], corners[1], corners[2]};
  ShrinkUVTriangle(shrunk[0], shrunk[1], shrunk[2], kUVOverlapShrinkFactor);
  uint32_t budget = kResnapBudget;
  const std::vector<uint32_t>& targetFaces = _shells[t].faces;
  for (bool restart = true; restart;) {
    restart = false;
    // Entries sit in the grid as they were inserted, up to the summed shifts before where they are.
    Box reach = box;
    const double slack = 1e-9 * (1.0 + std::max(std::max(std::fabs(box.min.x), std::fabs(box.max.x)),
                                                std::max(std::fabs(box.min.y), std::fabs(box.max.y))));
    reach.min.x -= target.shiftU + slack;
    reach.min.y -= target.shiftV + slack;
    reach.max.x += slack;
    reach.max.y += slack;
    target.grid.Query(reach, _near);
    for (const uint32_t index : _near) {
      const uint32_t other = targetFaces[index];
      const UVPoint* o = FaceCorners(other);
      if (!DoUVBoxesOverlap(box, GetUVTriangleBox(o[0], o[1], o[2]))) continue;
      if (!DoUVTrianglesOverlap(shrunk[0], shrunk[1], shrunk[2], o[0], o[1], o[2])) continue;
      uint32_t cornersA[2], cornersB[2];
      if (budget == 0 || !AreNeighbours(face, other) ||
          _mesh.FindSharedFaceCorners(face, other, cornersA, cornersB) != 2) {
        return false;
      }
      corners[cornersA[0] % 3] = _uv[cornersB[0]];
      corners[cornersA[1] % 3] = _uv[cornersB[1]];
      --budget;
      const double resnapped = SignedUVArea(corners[0], corners[1], corners[2]);
      if (turned / resnapped > kLargestAreaRatio || turned / resnapped < kSmallestAreaRatio) return false;
      box = GetUVTriangleBox(corners[0], corners[1], corners[2]);
      std::copy(corners, corners + 3, shrunk);
      ShrinkUVTriangle(shrunk[0], shrunk[1], shrunk[2], kUVOverlapShrinkFactor);
      if (DoUVTrianglesOverlap(shrunk[0], shrunk[1], shrunk[2], o[0], o[1], o[2])) return false;
      restart = true;
      break;
    }
  }
  return true;
}

void ShellStitcher::Join(uint32_t s, uint32_t t) {
  UVShell& moving = _shells[s];
  UVShell& target = _shells[t];
  for (size_t i = 0; i < moving.faces.size(); ++i) {
    const uint32_t face = moving.faces[i];
    std::copy(_moved.begin() + 3 * i, _moved.begin() + 3 * i + 3, _uv.begin() + 3 * face);
    _faceShell[face] = t;
  }
  const size_t firstMoved = target.faces.size();
  target.faces.insert(target.faces.end(), moving.faces.begin(), moving.faces.end());
  target.area += moving.area;
  moving.area = 0.0f;
  _targets[s].reset();
  TargetIndex* index = _targets[t].get();
  if (index != nullptr && target.faces.size() >= 2 * std::max(index->builtCount, kSmallestGriddedTarget)) {
    _targets[t].reset();
    index = nullptr;
  }
  if (index != nullptr) {
    for (size_t i = 0; i < moving.faces.size(); ++i) {
      index->grid.Insert(static_cast<uint32_t>(firstMoved + i), _movedBoxes[i]);
      index->overall.Expand(_movedBoxes[i].min);
      index->overall.Expand(_movedBoxes[i].max);
    }
  }
  moving.faces.clear();

  // The whole receiving shell moves by a small random step, so that its new coordinates do not
  // meet those of shells it did not join.
  const int32_t r1 = _random.Next();
  const int32_t r2 = _random.Next();
  const double du = static_cast<double>(static_cast<float>(r2 & 0x7FFF) / 32767.0f * 0.0001f + 0.00001f) * _layoutSide;
  const double dv = static_cast<double>(static_cast<float>(r1 & 0x7FFF) / 32767.0f * 0.0001f + 0.00001f) * _layoutSide;
  for (const uint32_t face : target.faces) {
    for (uint32_t w = 3 * face; w < 3 * face + 3; ++w) {
      _uv[w].x += du;
      _uv[w].y += dv;
    }
  }
  if (index != nullptr) {
    index->overall.min.x += du;
    index->overall.min.y += dv;
    index->overall.max.x += du;
    index->overall.max.y += dv;
    index->shiftU += du;
    index->shiftV += dv;
  }
}

}  // namespace

void StitchAdjacentShells(MeshvaneMesh& mesh, uint32_t texcoordIndex, const IndexMultimap& faceNeighbours,
                          const WedgePairMap& colocatedWedges, const ShellStitchSettings& settings,
                          const std::function<void(float)>& progress) {
  ShellStitcher stitcher(mesh, texcoordIndex, faceNeighbours, colocatedWedges, settings);
  stitcher.Run(progress);
}

}  // namespace Meshvane
