// Bounding box, quick bounding sphere, minimal enclosing sphere and per-sub-mesh boxes.
//
// The minimal sphere follows Welzl, "Smallest enclosing disks (balls and ellipsoids)" (1991), in
// the iterative move-to-front-free form: points are shuffled once with a fixed seed, then the
// support set (at most four points) grows whenever a point lies outside the current sphere, each
// time choosing the smallest of a fixed list of candidate spheres that keeps the old support inside.
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "mesh/BoundingVolumes.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

namespace {

using Vec3d = MeshvaneVector3<double>;

// Upper limit for a squared radius. Extend accepts only values strictly below it, which also keeps
// the final conversion to float finite.
constexpr double kLargestFloat = static_cast<double>(FLT_MAX);
// A pivot at most this share of the matrix's largest entry makes a system singular. The entries
// are squared lengths of the mesh, so a share (not a fixed number) finds the same spheres in any
// units.
constexpr double kPivotShare = 1e-16;

// ------------------------------------------------------------------------------------------------
// Small dense solves: Crout LU with partial pivoting on implicitly scaled rows.
// ------------------------------------------------------------------------------------------------

template <int N>
struct SmallLu {
  // After Decompose this holds both factors in place: the lower one below the diagonal, with its
  // unit diagonal implied, and the upper one on and above it. pivot[j] is the row exchanged with
  // row j at step j, which Solve replays.
  double a[N][N];
  int pivot[N];

  // False when the matrix is singular (a zero row or a pivot at most 1e-16 of its largest entry).
  bool Decompose(const double (&m)[N][N]) {
    // Reciprocal of each row's largest entry. It is used only to compare pivot candidates fairly
    // between rows; the matrix itself is not scaled.
    double scale[N];
    double largestEntry = 0.0;
    for (int i = 0; i < N; ++i) {
      double largest = 0.0;
      for (int j = 0; j < N; ++j) {
        a[i][j] = m[i][j];
        largest = std::max(largest, std::fabs(m[i][j]));
      }
      if (largest == 0.0) return false;
      scale[i] = 1.0 / largest;
      largestEntry = std::max(largestEntry, largest);
    }
    const double pivotThreshold = kPivotShare * largestEntry;
    for (int j = 0; j < N; ++j) {
      // Columns are finished left to right. Entries above the diagonal come first, because the
      // sums for the rows from the diagonal down read them.
      for (int i = 0; i < j; ++i) {
        double sum = a[i][j];
        for (int k = 0; k < i; ++k) sum -= a[i][k] * a[k][j];
        a[i][j] = sum;
      }
      double largest = 0.0;
      int pivotRow = j;
      for (int i = j; i < N; ++i) {
        double sum = a[i][j];
        for (int k = 0; k < j; ++k) sum -= a[i][k] * a[k][j];
        a[i][j] = sum;
        const double merit = scale[i] * std::fabs(sum);
        // On equal merit the later row wins, and since the comparison starts at zero a column of
        // zeros still names a row; the threshold test then rejects it.
        if (merit >= largest) {
          largest = merit;
          pivotRow = i;
        }
      }
      if (pivotRow != j) {
        // Whole rows are exchanged, including multipliers already stored in earlier columns, so
        // both factors stay consistent with the recorded pivots.
        for (int k = 0; k < N; ++k) std::swap(a[pivotRow][k], a[j][k]);
        // Row j is finished after this step, so only the row moved down needs its scale kept.
        scale[pivotRow] = scale[j];
      }
      pivot[j] = pivotRow;
      // Collinear points at x = 0, 1 and 2 give the matrix {4, 2}, {2, 1}. After the first column
      // is eliminated the second pivot is 0, below the threshold of 4e-16, and the system counts
      // as singular.
      if (std::fabs(a[j][j]) <= pivotThreshold) return false;
      if (j != N - 1) {
        for (int i = j + 1; i < N; ++i) a[i][j] /= a[j][j];
      }
    }
    return true;
  }

  // Forward substitution through the lower factor, then back substitution through the upper one.
  // Call it only after Decompose has returned true, as it divides by the stored pivots. The
  // factors are left unchanged, and rhs and x are separate arrays.
  void Solve(const double (&rhs)[N], double (&x)[N]) const {
    for (int i = 0; i < N; ++i) x[i] = rhs[i];
    int firstNonZero = -1;
    for (int i = 0; i < N; ++i) {
      // Replays the row exchange of step i on the right-hand side while substituting.
      double sum = x[pivot[i]];
      x[pivot[i]] = x[i];
      // Leading zeros of the right-hand side contribute nothing, so the inner sum starts at the
      // first nonzero value.
      if (firstNonZero >= 0) {
        for (int j = firstNonZero; j < i; ++j) sum -= a[i][j] * x[j];
      } else if (sum != 0.0) {
        firstNonZero = i;
      }
      x[i] = sum;
    }
    for (int i = N - 1; i >= 0; --i) {
      double sum = x[i];
      for (int j = i + 1; j < N; ++j) sum -= a[i][j] * x[j];
      x[i] = sum / a[i][i];
    }
  }
};

// ------------------------------------------------------------------------------------------------
// Candidate spheres
// ------------------------------------------------------------------------------------------------

struct SphereCandidate {
  // Kept squared so that containment tests and comparisons between candidates need no square root.
  double radiusSquared = 0.0;
  Vec3d center = Vec3d(0.0, 0.0, 0.0);
  // Stays false in a default-constructed candidate, which is how Extend says that no sphere fits.
  bool valid = false;

  bool Contains(const Vec3d& q) const {
    const Vec3d d = q - center;
    // A point on the surface counts as inside. There is no tolerance, so rounding can put a point
    // that defines the sphere just outside it; see IsSupport.
    return radiusSquared >= d.Dot(d);
  }
};

// A singular system has no sphere; this one is never the smallest.
SphereCandidate SingularSphere() {
  SphereCandidate s;
  // Equal to the starting bound in Extend, whose strict comparison therefore rejects it.
  s.radiusSquared = kLargestFloat;
  s.valid = true;
  return s;
}

// Smallest sphere through two points: the midpoint, and a quarter of the squared distance. Points
// 4 apart give a squared radius of 16 * 0.25 = 4.
SphereCandidate DiametralSphere(const Vec3d& p, const Vec3d& q) {
  SphereCandidate s;
  s.center = (p + q) * 0.5;
  const Vec3d d = p - q;
  s.radiusSquared = d.Dot(d) * 0.25;
  s.valid = true;
  return s;
}

// Smallest sphere through three points, centred in their plane. Writing the centre as p2 + x0 a +
// x1 b, equal distance to the points requires its offset dotted with a to be half of a.a, and
// likewise for b, which gives the 2x2 system. For (2,0,0), (0,2,0) and the origin, x is (0.5,
// 0.5), the centre (1,1,0) and the squared radius 2.
SphereCandidate Circumsphere(const Vec3d& p0, const Vec3d& p1, const Vec3d& p2) {
  const Vec3d a = p0 - p2;
  const Vec3d b = p1 - p2;
  const double aa = a.Dot(a), ab = a.Dot(b), bb = b.Dot(b);
  const double m[2][2] = {{aa, ab}, {ab, bb}};
  SmallLu<2> lu;
  if (!lu.Decompose(m)) return SingularSphere();
  const double rhs[2] = {0.5 * aa, 0.5 * bb};
  double x[2];
  lu.Solve(rhs, x);
  SphereCandidate s;
  s.center = p2 * (1.0 - x[0] - x[1]) + (p0 * x[0] + p1 * x[1]);
  // Offset from p2 to the centre, so its squared length is the squared radius.
  const Vec3d r = a * x[0] + b * x[1];
  s.radiusSquared = r.Dot(r);
  s.valid = true;
  return s;
}

// The same construction with p3 as the base point and three edge vectors. Four coplanar points
// make the edges dependent, and the system is then normally rejected as singular.
SphereCandidate Circumsphere(const Vec3d& p0, const Vec3d& p1, const Vec3d& p2, const Vec3d& p3) {
  const Vec3d a = p0 - p3;
  const Vec3d b = p1 - p3;
  const Vec3d c = p2 - p3;
  const double m[3][3] = {{a.Dot(a), a.Dot(b), a.Dot(c)}, {b.Dot(a), b.Dot(b), b.Dot(c)}, {c.Dot(a), c.Dot(b), c.Dot(c)}};
  SmallLu<3> lu;
  if (!lu.Decompose(m)) return SingularSphere();
  const double rhs[3] = {0.5 * a.Dot(a), 0.5 * b.Dot(b), 0.5 * c.Dot(c)};
  double x[3];
  lu.Solve(rhs, x);
  SphereCandidate s;
  s.center = p3 * (1.0 - x[0] - x[1] - x[2]) + (p2 * x[2] + (p0 * x[0] + p1 * x[1]));
  const Vec3d r = a * x[0] + b * x[1] + c * x[2];
  s.radiusSquared = r.Dot(r);
  s.valid = true;
  return s;
}

// ------------------------------------------------------------------------------------------------
// Support-set extensions as tables. Point references 0 to 3 name the support points S0 to S3 and
// kQ the new point. A candidate is the sphere through its points (2: diametral, 3 or 4:
// circumsphere, in the listed order), must contain the listed support points, and on success
// becomes the support set in the listed order.
// ------------------------------------------------------------------------------------------------

constexpr uint8_t kQ = 4;

// One row of the tables below. In each row the points and the contain list together cover the
// whole old support plus the new point, so nothing the support stood for goes unchecked.
struct ExtensionCandidate {
  uint8_t pointCount;
  uint8_t points[4];
  uint8_t containCount;
  uint8_t contain[3];
  uint8_t supportCount;
  // The order matters beyond bookkeeping: later rows address the support by position, so it
  // decides the order of evaluation, and with it ties and rounding.
  uint8_t support[4];
};

// A single support point leaves one choice, the sphere with both points as its diameter.
constexpr ExtensionCandidate kExtendOne[] = {
    {2, {0, kQ}, 0, {}, 2, {0, kQ}},
};

constexpr ExtensionCandidate kExtendTwo[] = {
    {2, {0, kQ}, 1, {1}, 2, {0, kQ}},
    {2, {1, kQ}, 1, {0}, 2, {kQ, 1}},
    {3, {0, 1, kQ}, 0, {}, 3, {0, 1, kQ}},
};

// Each non-empty subset of the three old points is paired with the new one: 3 pairs, 3 triples and
// 1 quadruple.
constexpr ExtensionCandidate kExtendThree[] = {
    {2, {0, kQ}, 2, {1, 2}, 2, {0, kQ}},
    {2, {1, kQ}, 2, {0, 2}, 2, {kQ, 1}},
    {2, {2, kQ}, 2, {0, 1}, 2, {2, kQ}},
    {3, {0, 1, kQ}, 1, {2}, 3, {0, 1, kQ}},
    {3, {0, 2, kQ}, 1, {1}, 3, {0, kQ, 2}},
    {3, {1, 2, kQ}, 1, {0}, 3, {kQ, 1, 2}},
    {4, {0, 1, 2, kQ}, 0, {}, 4, {0, 1, 2, kQ}},
};

// Four old points give 4 pairs, 6 triples and 4 quadruples. There is no row that keeps all four,
// as the support has room for four points including the new one.
constexpr ExtensionCandidate kExtendFour[] = {
    {2, {0, kQ}, 3, {1, 2, 3}, 2, {0, kQ}},
    {2, {1, kQ}, 3, {0, 2, 3}, 2, {kQ, 1}},
    {2, {2, kQ}, 3, {0, 1, 3}, 2, {2, kQ}},
    {2, {3, kQ}, 3, {0, 1, 2}, 2, {3, kQ}},
    {3, {0, 1, kQ}, 2, {2, 3}, 3, {0, 1, kQ}},
    {3, {0, 2, kQ}, 2, {1, 3}, 3, {0, kQ, 2}},
    {3, {0, 3, kQ}, 2, {1, 2}, 3, {0, 3, kQ}},
    {3, {1, 2, kQ}, 2, {0, 3}, 3, {kQ, 1, 2}},
    {3, {1, 3, kQ}, 2, {0, 2}, 3, {3, 1, kQ}},
    {3, {2, 3, kQ}, 2, {0, 1}, 3, {3, kQ, 2}},
    {4, {0, 1, 2, kQ}, 1, {3}, 4, {0, 1, 2, kQ}},
    {4, {0, 1, 3, kQ}, 1, {2}, 4, {0, 1, kQ, 3}},
    {4, {0, 2, 3, kQ}, 1, {1}, 4, {0, kQ, 2, 3}},
    {4, {1, 2, 3, kQ}, 1, {0}, 4, {kQ, 1, 2, 3}},
};

struct ExtensionTable {
  const ExtensionCandidate* candidates;
  size_t count;
};

// Indexed by the current support size. Entry 0 is a placeholder, since Run starts with one support
// point.
constexpr ExtensionTable kExtensions[5] = {
    {nullptr, 0},
    {kExtendOne, std::size(kExtendOne)},
    {kExtendTwo, std::size(kExtendTwo)},
    {kExtendThree, std::size(kExtendThree)},
    {kExtendFour, std::size(kExtendFour)},
};

// The constructor shuffles the points, then Run grows a sphere over them. Run needs at least one
// point. The support set is shared state: Extend rewrites it, and IsSupport and the next Extend
// read it.
class MinimalSphereBuilder {
 public:
  // Fills the shuffled point list; the engine starts from its default seed on every call so the
  // result depends only on the positions.
  MinimalSphereBuilder(const MeshvaneVector3<float>* positions, uint32_t count) : _random() {
    std::vector<uint32_t> order(count);
    for (uint32_t k = 0; k < count; ++k) order[k] = k;
    // Swaps each position with a uniformly chosen one at or before it. The indices are shuffled,
    // and the caller's positions stay untouched.
    for (uint32_t k = 1; k < count; ++k) std::swap(order[k], order[UniformIndex(k)]);
    _points.resize(count);
    for (uint32_t k = 0; k < count; ++k) {
      const MeshvaneVector3<float>& p = positions[order[k]];
      _points[k] = Vec3d(p.x, p.y, p.z);
    }
  }

  // Scans the points cyclically and stops after a full lap without growth. For x = 0, 4, 2 in
  // shuffled order, the point at 4 grows the sphere to centre 2 and squared radius 4, the others
  // are inside or support, and the scan returns to index 1 with radius 2. On failure it returns
  // false and leaves the outputs alone.
  bool Run(MeshvaneVector3<float>& center, float& radius) {
    const uint32_t n = static_cast<uint32_t>(_points.size());
    _supportCount = 1;
    _supportIndices[0] = 0;
    SphereCandidate sphere;
    sphere.center = _points[0];
    sphere.radiusSquared = 0.0;
    // With one point this is 0, equal to last, so the loop is skipped and the radius is 0.
    uint32_t i = 1 % n;
    uint32_t last = 0;
    while (i != last) {
      if (!IsSupport(i) && !sphere.Contains(_points[i])) {
        const SphereCandidate grown = Extend(i);
        // No candidate qualified: each was singular, too large, or left an old support point
        // outside.
        if (!grown.valid) {
          _supportCount = 0;
          return false;
        }
        // Requiring strict growth lets no earlier sphere come back, so rounding cannot make the
        // scan circle forever between equal spheres.
        if (grown.radiusSquared > sphere.radiusSquared) {
          sphere = grown;
          // Growth may have put points already visited outside, so the lap starts over from here.
          last = i;
        }
      }
      i = (i + 1) % n;
    }
    center = MeshvaneVector3<float>(static_cast<float>(sphere.center.x), static_cast<float>(sphere.center.y),
                                    static_cast<float>(sphere.center.z));
    radius = std::sqrt(static_cast<float>(sphere.radiusSquared));
    return true;
  }

 private:
  // Uniform in [0, k] by rejection, so that the shuffle is the same on every standard library.
  uint32_t UniformIndex(uint32_t k) {
    // 64 bits, so that k + 1 cannot wrap to zero.
    const uint64_t range = static_cast<uint64_t>(k) + 1;
    const uint64_t largest = 0xffffffffull;
    for (;;) {
      const uint64_t r = _random();
      // Accepts draws from complete blocks of range values, or any draw when the last block is
      // complete too. For k = 1 nothing is rejected; for k = 2 only the draw 4294967295 is, as it
      // would make remainder 0 too likely.
      if (r / range < largest / range || largest % range == k) return static_cast<uint32_t>(r % range);
    }
  }

  // Support points lie on the surface, where rounding can make Contains fail. Skipping them keeps
  // a point from being added to a support that already has it.
  bool IsSupport(uint32_t index) const {
    for (uint32_t k = 0; k < _supportCount; ++k) {
      if (_supportIndices[k] == index) return true;
    }
    return false;
  }

  // Builds each sphere in the table for the current support size, keeps the smallest that contains
  // the listed points, and makes its points the new support. With support (0,0,0), (4,0,0) and new
  // point (2,3,0), both diametral spheres have squared radius 3.25 but miss the other support
  // point, so the circumsphere with about 4.69 wins and the support grows to three.
  SphereCandidate Extend(uint32_t newIndex) {
    const ExtensionTable& table = kExtensions[_supportCount];
    // Copied before the support is rewritten, since the new order reads the old indices. The new
    // point sits at position kQ. Slots past the support count may be stale, but the table for that
    // count does not name them.
    uint32_t refs[5] = {_supportIndices[0], _supportIndices[1], _supportIndices[2], _supportIndices[3], newIndex};
    SphereCandidate best;
    double bestRadiusSquared = kLargestFloat;
    const ExtensionCandidate* chosen = nullptr;
    for (size_t c = 0; c < table.count; ++c) {
      const ExtensionCandidate& candidate = table.candidates[c];
      const Vec3d& p0 = _points[refs[candidate.points[0]]];
      const Vec3d& p1 = _points[refs[candidate.points[1]]];
      SphereCandidate sphere;
      if (candidate.pointCount == 2) {
        sphere = DiametralSphere(p0, p1);
      } else if (candidate.pointCount == 3) {
        sphere = Circumsphere(p0, p1, _points[refs[candidate.points[2]]]);
      } else {
        sphere = Circumsphere(p0, p1, _points[refs[candidate.points[2]]], _points[refs[candidate.points[3]]]);
      }
      // Written as a negated less-than so that a NaN radius is rejected as well. Equal radii keep
      // the earlier row, and testing the size first saves containment checks.
      if (!(sphere.radiusSquared < bestRadiusSquared)) continue;
      bool containsAll = true;
      for (uint8_t k = 0; k < candidate.containCount && containsAll; ++k) {
        containsAll = sphere.Contains(_points[refs[candidate.contain[k]]]);
      }
      if (!containsAll) continue;
      best = sphere;
      bestRadiusSquared = sphere.radiusSquared;
      chosen = &candidate;
    }
    // The support is still untouched at this point; the invalid result makes Run give up.
    if (!chosen) return SphereCandidate();
    _supportCount = chosen->supportCount;
    for (uint8_t k = 0; k < chosen->supportCount; ++k) _supportIndices[k] = refs[chosen->support[k]];
    return best;
  }

  uint32_t _supportCount = 0;
  uint32_t _supportIndices[4] = {0, 0, 0, 0};
  std::mt19937 _random;
  std::vector<Vec3d> _points;
};

}  // namespace

// Covers every vertex, including those no face uses. TBB may split the range differently on each
// run, so the result relies on Expand and Union being independent of the grouping. Without
// vertices the box stays default-constructed.
void MeshvaneMesh::CalculateBoundingBox(MeshvaneBoundingBox<float>& box) const {
  RequireValidIndices();
  const MeshvaneVector3<float>* positions = VertexPositions.data();
  box = tbb::parallel_reduce(
      tbb::blocked_range<size_t>(0, VertexPositions.size(), 1), MeshvaneBoundingBox<float>(),
      [positions](const tbb::blocked_range<size_t>& range, MeshvaneBoundingBox<float> partial) {
        for (size_t v = range.begin(); v != range.end(); ++v) partial.Expand(positions[v]);
        return partial;
      },
      [](MeshvaneBoundingBox<float> a, const MeshvaneBoundingBox<float>& b) {
        a.Union(b);
        return a;
      },
      tbb::auto_partitioner());
}

// Sphere around the bounding box: its centre and half its diagonal. A 2 x 4 x 4 box has half
// extents 1, 2, 2 and radius 3. Cheap to compute, but often larger than the minimal sphere.
void MeshvaneMesh::CalculateBoundingSphere(MeshvaneVector3<float>& center, float& radius) const {
  RequireValidIndices();
  MeshvaneBoundingBox<float> box;
  CalculateBoundingBox(box);
  const MeshvaneVector3<float> h = (box.max - box.min) * 0.5f;
  center = box.min + h;
  radius = std::sqrt(h.y * h.y + h.x * h.x + h.z * h.z);
  // Infinite or NaN extents, or squares that overflow float, fall back to a unit sphere at the
  // origin, so callers get finite values.
  if (!std::isfinite(radius)) {
    center = MeshvaneVector3<float>(0.0f, 0.0f, 0.0f);
    radius = 1.0f;
  }
}

bool CalculateMinimalBoundingSphereOfPoints(const MeshvaneVector3<float>* points, uint32_t count,
                                            MeshvaneVector3<float>& center, float& radius) {
  // Run reads the first point and takes a remainder by the count, so an empty list must stop here.
  // The outputs are not written.
  if (count == 0) return false;
  MinimalSphereBuilder builder(points, count);
  return builder.Run(center, radius);
}

// Works on the positions alone, so vertices that no face uses also enlarge the sphere. Returns
// false for a mesh without vertices.
bool MeshvaneMesh::CalculateMinimalBoundingSphere(MeshvaneVector3<float>& center, float& radius) const {
  return CalculateMinimalBoundingSphereOfPoints(VertexPositions.data(), static_cast<uint32_t>(VertexPositions.size()),
                                                center, radius);
}

// Boxes grow from face corners, so unused vertices do not count here, unlike in
// CalculateBoundingBox. Sub-mesh indices must be below the sub-mesh count, as they index the
// result directly.
void MeshvaneMesh::CalculateSubMeshBoundingBoxes(std::vector<MeshvaneBoundingBox<float>>& boxes) const {
  RequireValidIndices();
  const uint32_t subMeshCount = GetSubMeshCount();
  // Discards the previous contents; a sub-mesh without faces keeps a default-constructed box.
  boxes.assign(subMeshCount, MeshvaneBoundingBox<float>());
  if (subMeshCount == 0) return;
  const uint32_t faceCount = static_cast<uint32_t>(WedgeIndices.size() / 3);
  const bool hasSubMeshes = !FaceSubMeshIndices.empty();
  for (uint32_t f = 0; f < faceCount; ++f) {
    // Without per-face indices the whole mesh goes into box 0, which exists because a count of
    // zero has already returned.
    MeshvaneBoundingBox<float>& box = boxes[hasSubMeshes ? FaceSubMeshIndices[f] : 0];
    for (uint32_t k = 0; k < 3; ++k) box.Expand(VertexPositions[WedgeIndices[3 * size_t(f) + k]]);
  }
}

}  // namespace Meshvane
