#include "meshops/TriangleRayTree.h"

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <cfloat>
#include <limits>

#include "core/MessageLog.h"
#include "meshops/MeshSpatialQuery.h"

namespace Meshvane {

namespace {

constexpr uint32_t kBinCount = 16;
// Past this depth every split halves its range, so no input can exceed kMaximumDepth.
constexpr uint32_t kHeuristicDepthLimit = 40;
// Subtrees of at least this many triangles build their two halves as parallel tasks.
constexpr uint32_t kParallelTriangleCount = 8192;
// Relative cost of a node visit (two box tests) against one triangle test, for the heuristic.
constexpr double kTraversalCost = 4.0;
constexpr double kIntersectionCost = 1.0;
constexpr uint32_t kNoNode = 0xffffffffu;

struct Box {
  float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
  float hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};

  void Grow(const Box& other) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], other.lo[k]);
      hi[k] = std::max(hi[k], other.hi[k]);
    }
  }
  // Half the surface area, in double so that large boxes neither overflow nor round to equal.
  double HalfArea() const {
    const double dx = double(hi[0]) - lo[0], dy = double(hi[1]) - lo[1], dz = double(hi[2]) - lo[2];
    if (dx < 0.0 || dy < 0.0 || dz < 0.0) return 0.0;
    return dx * dy + dy * dz + dz * dx;
  }
};

// The float at or below (toward -infinity of) a double, and at or above it.
float FloatBelow(double value) {
  float f = static_cast<float>(value);
  if (double(f) > value) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  return f;
}
float FloatAbove(double value) {
  float f = static_cast<float>(value);
  if (double(f) < value) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

struct TempNode {
  Box box;
  uint32_t children[2] = {kNoNode, kNoNode};
  uint32_t first = 0;
  uint32_t count = 0;
};

// A triangle as the build moves it around: its padded box, its box's centre and its face. The
// build reorders these records themselves, so every pass reads them in memory order.
struct PrimRef {
  Box box;
  float centre[3];
  uint32_t face;
};

struct Builder {
  PrimRef* refs;

  // Builds the subtree of refs[first, first + count) into out (its root at the returned index);
  // children are appended after their parent.
  uint32_t Build(uint32_t first, uint32_t count, uint32_t depth, std::vector<TempNode>& out, uint32_t& deepest) const {
    TempNode node;
    node.first = first;
    node.count = count;
    Box centreBox;
    for (uint32_t k = 0; k < count; ++k) {
      const PrimRef& r = refs[first + k];
      node.box.Grow(r.box);
      for (int a = 0; a < 3; ++a) {
        centreBox.lo[a] = std::min(centreBox.lo[a], r.centre[a]);
        centreBox.hi[a] = std::max(centreBox.hi[a], r.centre[a]);
      }
    }
    const uint32_t index = static_cast<uint32_t>(out.size());
    out.push_back(node);
    deepest = std::max(deepest, depth);

    const uint32_t leftCount = ChooseSplit(first, count, depth, node.box, centreBox);
    if (leftCount == 0) return index;

    uint32_t left, right;
    if (count >= kParallelTriangleCount) {
      std::vector<TempNode> leftNodes, rightNodes;
      uint32_t leftDeepest = depth, rightDeepest = depth;
      tbb::parallel_invoke([&] { Build(first, leftCount, depth + 1, leftNodes, leftDeepest); },
                           [&] { Build(first + leftCount, count - leftCount, depth + 1, rightNodes, rightDeepest); });
      left = Append(out, leftNodes);
      right = Append(out, rightNodes);
      deepest = std::max({deepest, leftDeepest, rightDeepest});
    } else {
      left = Build(first, leftCount, depth + 1, out, deepest);
      right = Build(first + leftCount, count - leftCount, depth + 1, out, deepest);
    }
    out[index].children[0] = left;
    out[index].children[1] = right;
    return index;
  }

  // Appends a subtree built on its own (root at 0) and returns where its root landed.
  static uint32_t Append(std::vector<TempNode>& out, const std::vector<TempNode>& subtree) {
    const uint32_t base = static_cast<uint32_t>(out.size());
    for (TempNode node : subtree) {
      for (uint32_t& child : node.children)
        if (child != kNoNode) child += base;
      out.push_back(node);
    }
    return base;
  }

  // The number of refs that go to the left child after reordering the range, or 0 for a leaf.
  uint32_t ChooseSplit(uint32_t first, uint32_t count, uint32_t depth, const Box& box, const Box& centreBox) const {
    if (count <= 1) return 0;
    PrimRef* range = refs + first;
    int widest = 0;
    double widestExtent = -1.0;
    for (int a = 0; a < 3; ++a) {
      const double extent = double(centreBox.hi[a]) - centreBox.lo[a];
      if (extent > widestExtent) {
        widestExtent = extent;
        widest = a;
      }
    }
    if (depth >= kHeuristicDepthLimit || !(widestExtent > 0.0)) {
      if (count <= TriangleRayTree::kMaximumLeafSize) return 0;
      return Halve(range, count, widest);
    }

    // One pass bins the range along all three axes (an axis without extent is left out).
    struct Bin {
      Box box;
      uint32_t count = 0;
    };
    Bin bins[3][kBinCount];
    double lo[3], scale[3];
    for (int a = 0; a < 3; ++a) {
      lo[a] = centreBox.lo[a];
      const double extent = double(centreBox.hi[a]) - lo[a];
      scale[a] = extent > 0.0 ? kBinCount / extent : 0.0;
    }
    for (uint32_t k = 0; k < count; ++k) {
      const PrimRef& r = range[k];
      for (int a = 0; a < 3; ++a) {
        Bin& bin = bins[a][BinOf(r.centre[a], lo[a], scale[a])];
        bin.box.Grow(r.box);
        ++bin.count;
      }
    }
    double bestCost = std::numeric_limits<double>::infinity();
    int bestAxis = -1;
    uint32_t bestSplit = 0;
    for (int a = 0; a < 3; ++a) {
      if (scale[a] == 0.0) continue;
      // Costs of the splits after bin s - 1, from both ends.
      double rightArea[kBinCount];
      uint32_t rightCount[kBinCount];
      Box right;
      uint32_t rightSum = 0;
      for (uint32_t s = kBinCount - 1; s > 0; --s) {
        right.Grow(bins[a][s].box);
        rightSum += bins[a][s].count;
        rightArea[s] = right.HalfArea();
        rightCount[s] = rightSum;
      }
      Box left;
      uint32_t leftSum = 0;
      for (uint32_t s = 1; s < kBinCount; ++s) {
        left.Grow(bins[a][s - 1].box);
        leftSum += bins[a][s - 1].count;
        if (leftSum == 0 || rightCount[s] == 0) continue;
        const double cost = left.HalfArea() * leftSum + rightArea[s] * rightCount[s];
        if (cost < bestCost) {
          bestCost = cost;
          bestAxis = a;
          bestSplit = s;
        }
      }
    }
    const double area = box.HalfArea();
    if (bestAxis < 0) return count <= TriangleRayTree::kMaximumLeafSize ? 0 : Halve(range, count, widest);
    if (count <= TriangleRayTree::kMaximumLeafSize &&
        kIntersectionCost * count * area <= kTraversalCost * area + kIntersectionCost * bestCost) {
      return 0;
    }
    PrimRef* middle = std::partition(range, range + count, [&](const PrimRef& r) {
      return BinOf(r.centre[bestAxis], lo[bestAxis], scale[bestAxis]) < bestSplit;
    });
    return static_cast<uint32_t>(middle - range);
  }

  static uint32_t BinOf(float centre, double lo, double scale) {
    const double b = (double(centre) - lo) * scale;
    return b >= kBinCount - 1 ? kBinCount - 1 : (b > 0.0 ? static_cast<uint32_t>(b) : 0u);
  }

  // Splits at the median centre along the axis (ties by face), so the halves are deterministic.
  static uint32_t Halve(PrimRef* range, uint32_t count, int axis) {
    const uint32_t half = count / 2;
    std::nth_element(range, range + half, range + count, [axis](const PrimRef& a, const PrimRef& b) {
      const float ca = a.centre[axis], cb = b.centre[axis];
      return ca < cb || (ca == cb && a.face < b.face);
    });
    return half;
  }
};

}  // namespace

void TriangleRayTree::Build(const IMeshvaneMesh& mesh) {
  uint64_t vertexCount = 0, wedgeCount = 0;
  const MeshvaneVector3<float>* positions = mesh.GetVertexPositions(&vertexCount);
  const uint32_t* indices = mesh.GetWedgeIndices(&wedgeCount);
  const uint64_t faceCount = wedgeCount / 3;
  if (faceCount > 0xffffffffu) RaiseFatalError(0, "%s", "faceCount <= 0xffffffff");
  // Callers validate their meshes; an index past the vertices is a broken invariant.
  for (uint64_t w = 0; w < faceCount * 3; ++w)
    if (indices[w] >= vertexCount) RaiseFatalError(0, "%s", "wedge index < vertex count");
  Build(positions, indices, static_cast<uint32_t>(faceCount));
}

void TriangleRayTree::Build(const MeshvaneVector3<float>* positions, const uint32_t* wedgeIndices, uint32_t faceCount) {
  _nodes.clear();
  _triangles.clear();
  _groupRanges.clear();
  _groupOfKey.clear();
  _groupBoxes.clear();
  _root = EmptyNode();
  _depth = 0;

  // The padding covers the rounding of every hit and closest point the triangle tests compute in
  // double (a few units in the last place of the coordinates and segment lengths involved): with
  // coordinates up to `scale`, 2^-32 of it is many times that, and a negligible loss of pruning.
  std::vector<uint8_t> finite(faceCount);
  float scale = 0.0f;
  for (uint32_t f = 0; f < faceCount; ++f) {
    bool ok = true;
    for (int c = 0; c < 3; ++c) {
      const MeshvaneVector3<float>& p = positions[wedgeIndices[3 * size_t(f) + c]];
      ok = ok && p.IsFinite();
      if (p.IsFinite()) scale = std::max({scale, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
    }
    finite[f] = ok;
  }
  const double pad = double(scale) * 0x1p-32 + DBL_MIN;

  // The records of the finite triangles, in face order.
  std::vector<PrimRef> refs(faceCount);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, faceCount, 4096), [&](const tbb::blocked_range<uint32_t>& r) {
    for (uint32_t f = r.begin(); f != r.end(); ++f) {
      if (!finite[f]) continue;
      const MeshvaneVector3<float>* c[3];
      for (int k = 0; k < 3; ++k) c[k] = &positions[wedgeIndices[3 * size_t(f) + k]];
      PrimRef& ref = refs[f];
      for (int a = 0; a < 3; ++a) {
        const float lo = std::min({(*c[0])[a], (*c[1])[a], (*c[2])[a]});
        const float hi = std::max({(*c[0])[a], (*c[1])[a], (*c[2])[a]});
        ref.centre[a] = static_cast<float>((double(lo) + hi) * 0.5);
        ref.box.lo[a] = FloatBelow(double(lo) - pad);
        ref.box.hi[a] = FloatAbove(double(hi) + pad);
      }
      ref.face = f;
    }
  });
  size_t kept = 0;
  for (uint32_t f = 0; f < faceCount; ++f)
    if (finite[f]) refs[kept++] = refs[f];
  refs.resize(kept);
  if (refs.empty()) return;

  std::vector<TempNode> temp;
  temp.reserve(refs.size());
  uint32_t deepest = 0;
  Builder builder{refs.data()};
  builder.Build(0, static_cast<uint32_t>(refs.size()), 0, temp, deepest);
  if (deepest > kMaximumDepth) RaiseFatalError(0, "%s", "depth <= kMaximumDepth");

  // Final layout. Each node of the tree stands for an inner node of the binary hierarchy (or, for
  // a hierarchy of one leaf, for that leaf): its children are found by opening, among the binary
  // nodes it holds, the inner one of largest surface area (of equal areas the one of more
  // triangles, then the first) into its two children, in place, until there are four or none is
  // left to open. Siblings take adjacent
  // slots; subtrees follow in depth-first order, and triangles in the order their leaves are met.
  _root = EmptyNode();
  for (int a = 0; a < 3; ++a) {
    _root.lo[a][0] = temp[0].box.lo[a];
    _root.hi[a][0] = temp[0].box.hi[a];
  }
  _root.child[0] = 0;
  _triangles.resize(refs.size());
  _nodes.reserve(temp.size() / 2 + 1);
  _nodes.push_back(EmptyNode());
  uint32_t nextTriangle = 0;
  struct Place {
    uint32_t temp;
    uint32_t slot;
    uint32_t depth;
  };
  std::vector<Place> pending{{0, 0, 1}};
  while (!pending.empty()) {
    const Place place = pending.back();
    pending.pop_back();
    _depth = std::max(_depth, place.depth);
    uint32_t lanes[4];
    uint32_t laneCount = 0;
    const TempNode& source = temp[place.temp];
    if (source.children[0] == kNoNode) {
      lanes[laneCount++] = place.temp;
    } else {
      lanes[laneCount++] = source.children[0];
      lanes[laneCount++] = source.children[1];
      while (laneCount < 4) {
        int open = -1;
        double largest = -1.0;
        uint32_t largestCount = 0;
        for (uint32_t k = 0; k < laneCount; ++k) {
          const TempNode& lane = temp[lanes[k]];
          if (lane.children[0] == kNoNode) continue;
          const double area = lane.box.HalfArea();
          if (area > largest || (area == largest && lane.count > largestCount)) {
            largest = area;
            largestCount = lane.count;
            open = int(k);
          }
        }
        if (open < 0) break;
        const TempNode& opened = temp[lanes[open]];
        for (uint32_t k = laneCount; k > uint32_t(open) + 1; --k) lanes[k] = lanes[k - 1];
        lanes[open] = opened.children[0];
        lanes[open + 1] = opened.children[1];
        ++laneCount;
      }
    }
    TriangleRayTreeNode node = EmptyNode();
    Place children[4];
    uint32_t childCount = 0;
    for (uint32_t k = 0; k < laneCount; ++k) {
      const TempNode& lane = temp[lanes[k]];
      for (int a = 0; a < 3; ++a) {
        node.lo[a][k] = lane.box.lo[a];
        node.hi[a][k] = lane.box.hi[a];
      }
      if (lane.children[0] == kNoNode) {
        node.child[k] = nextTriangle;
        node.count[k] = lane.count;
        for (uint32_t t = 0; t < lane.count; ++t) {
          const uint32_t face = refs[lane.first + t].face;
          TriangleRayTreeTriangle& triangle = _triangles[nextTriangle++];
          for (int c = 0; c < 3; ++c) triangle.corners[c] = positions[wedgeIndices[3 * size_t(face) + c]];
          triangle.face = face;
        }
      } else {
        node.child[k] = static_cast<uint32_t>(_nodes.size());
        _nodes.push_back(EmptyNode());
        children[childCount++] = Place{lanes[k], node.child[k], place.depth + 1};
      }
    }
    _nodes[place.slot] = node;
    // The first child's subtree is placed first (taken last-in first-out).
    while (childCount > 0) pending.push_back(children[--childCount]);
  }
}

void TriangleRayTree::BuildFaceGroups(const uint32_t* key, uint32_t faceCount) {
  _groupRanges.clear();
  _groupOfKey.clear();
  _groupBoxes.clear();
  if (_nodes.empty()) return;
  // Numbers in the order the triangles meet their keys.
  std::vector<std::pair<uint32_t, uint32_t>> keys;
  std::vector<uint32_t> groupOfTriangle(_triangles.size());
  {
    std::vector<uint32_t> seen;
    for (size_t t = 0; t < _triangles.size(); ++t) {
      const uint32_t face = _triangles[t].face;
      const uint32_t k = face < faceCount ? key[face] : kTriangleRayTreeAnyGroup;
      if (k != kTriangleRayTreeAnyGroup) seen.push_back(k);
    }
    // First appearance of each key: a stable sort by key keeps the first one first.
    std::vector<uint32_t> position(seen.size());
    for (uint32_t k = 0; k < seen.size(); ++k) position[k] = k;
    std::stable_sort(position.begin(), position.end(), [&](uint32_t a, uint32_t b) { return seen[a] < seen[b]; });
    std::vector<std::pair<uint32_t, uint32_t>> firsts;  // (first position, key)
    for (size_t k = 0; k < position.size(); ++k)
      if (k == 0 || seen[position[k]] != seen[position[k - 1]]) firsts.emplace_back(position[k], seen[position[k]]);
    std::sort(firsts.begin(), firsts.end());
    for (uint32_t g = 0; g < firsts.size(); ++g) keys.emplace_back(firsts[g].second, g);
    std::sort(keys.begin(), keys.end());
  }
  _groupOfKey = keys;
  // Not FaceGroupOf: it reads the ranges made below as the sign that groups exist.
  for (size_t t = 0; t < _triangles.size(); ++t) {
    const uint32_t face = _triangles[t].face;
    const uint32_t k = face < faceCount ? key[face] : kTriangleRayTreeAnyGroup;
    if (k == kTriangleRayTreeAnyGroup) {
      groupOfTriangle[t] = kTriangleRayTreeAnyGroup;
      continue;
    }
    groupOfTriangle[t] = std::lower_bound(keys.begin(), keys.end(), std::make_pair(k, 0u))->second;
  }
  // Children follow their parents in the node array, so one pass from the back has every child's
  // ranges before its parent's.
  _groupRanges.assign(_nodes.size(), GroupRanges());
  struct Span {
    uint32_t lo, hi;
    uint64_t bits;
  };
  // The boxes of the leaves holding each group's faces (the last: those holding faces of any key).
  std::vector<Box> groupBoxes(keys.size() + 1);
  const auto leafBox = [](const TriangleRayTreeNode& node, int k) {
    Box box;
    for (int a = 0; a < 3; ++a) {
      box.lo[a] = node.lo[a][k];
      box.hi[a] = node.hi[a][k];
    }
    return box;
  };
  std::vector<Span> span(_nodes.size());  // of each node's children together
  for (size_t n = _nodes.size(); n-- > 0;) {
    const TriangleRayTreeNode& node = _nodes[n];
    GroupRanges& r = _groupRanges[n];
    Span all{0xffffffffu, 0, 0};
    for (int k = 0; k < 4; ++k) {
      Span child{0xffffffffu, 0, 0};
      if (node.child[k] == kTriangleRayTreeNoChild) {
      } else if (node.count[k] == 0) {
        child = span[node.child[k]];
      } else {
        for (uint32_t t = node.child[k]; t < node.child[k] + node.count[k]; ++t) {
          const uint32_t g = groupOfTriangle[t];
          groupBoxes[g == kTriangleRayTreeAnyGroup ? keys.size() : g].Grow(leafBox(node, k));
          if (g == kTriangleRayTreeAnyGroup) {
            child = Span{0, 0xffffffffu, ~uint64_t(0)};
            continue;
          }
          if (child.hi == 0xffffffffu) continue;
          child.lo = std::min(child.lo, g);
          child.hi = std::max(child.hi, g);
          child.bits |= uint64_t(1) << (g & 63);
        }
      }
      r.lo[k] = child.lo;
      r.hi[k] = child.hi;
      r.bits[k] = child.bits;
      all.lo = std::min(all.lo, child.lo);
      all.hi = std::max(all.hi, child.hi);
      all.bits |= child.bits;
    }
    span[n] = all;
  }
  const Box& anyKey = groupBoxes.back();
  _groupBoxes.assign(groupBoxes.size(), EmptyNode());
  for (size_t g = 0; g < groupBoxes.size(); ++g) {
    Box box = groupBoxes[g];
    box.Grow(anyKey);
    if (!(box.lo[0] <= box.hi[0])) continue;  // the last entry without faces of any key
    for (int a = 0; a < 3; ++a) {
      _groupBoxes[g].lo[a][0] = box.lo[a];
      _groupBoxes[g].hi[a][0] = box.hi[a];
    }
    _groupBoxes[g].child[0] = 0;
  }
}

uint32_t TriangleRayTree::FaceGroupOf(uint32_t key) const {
  if (_groupRanges.empty() || key == kTriangleRayTreeAnyGroup) return kTriangleRayTreeAnyGroup;
  const auto found = std::lower_bound(_groupOfKey.begin(), _groupOfKey.end(), std::make_pair(key, 0u));
  if (found != _groupOfKey.end() && found->first == key) return found->second;
  // Beyond every number (only children holding faces of any key cover it), and the last box.
  return static_cast<uint32_t>(_groupOfKey.size());
}

TriangleRayTreeNode TriangleRayTree::EmptyNode() {
  TriangleRayTreeNode node;
  for (int a = 0; a < 3; ++a) {
    for (int k = 0; k < 4; ++k) {
      node.lo[a][k] = 0.0f;
      node.hi[a][k] = 0.0f;
    }
  }
  for (int k = 0; k < 4; ++k) {
    node.child[k] = kTriangleRayTreeNoChild;
    node.count[k] = 0;
  }
  return node;
}

bool TriangleRayTree::PrepareRay(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& end, Ray& ray,
                                 double& entry, double& exit, bool pretest) const {
  if (_nodes.empty()) return false;
  // The unit direction and length exactly as MeshSpatialQuery::FindSegmentHits forms them.
  const MeshvaneVector3<double> delta = end - start;
  ray.start = start;
  ray.direction = delta;
  ray.length = ray.direction.Normalize();
  if (!(ray.length > 0.0) || !std::isfinite(ray.length)) return false;
  // An axis the segment does not move along gets a huge finite factor: planes on its side of the
  // start give huge parameters (outside 0..1), a plane through the start gives 0, never a NaN.
  for (int a = 0; a < 3; ++a) ray.inverse[a] = delta[a] != 0.0 ? 1.0 / delta[a] : 1e300;
  ray.usePretest = pretest;
  if (pretest) ray.pretest = MakeSegmentPretestRay(ray.start, ray.direction, ray.length);
  double entries[4], exits[4];
  if (!(Slab4(_root, ray, entries, exits) & 1)) return false;
  entry = entries[0];
  exit = exits[0];
  return true;
}

bool TriangleRayTree::FindNearestFace(const MeshvaneVector3<double>& point, NearestFaceRecord& nearest) const {
  if (_nodes.empty() || !point.IsFinite()) return false;
  double best = std::numeric_limits<double>::infinity();
  uint32_t bestFace = 0xffffffffu;
  MeshvaneVector3<double> bestWeights(0.0, 0.0, 0.0);

  // Children are entered nearest box first; those at the best distance stay in, since one may hold
  // an equally near face of lower index.
  struct Entry {
    uint32_t child;
    uint32_t count;
    double distance;
  };
  Entry stack[kStackSize];
  uint32_t top = 0;
  Entry current{0, 0, 0.0};
  for (;;) {
    if (current.count != 0) {
      for (uint32_t k = 0; k < current.count; ++k) {
        const TriangleRayTreeTriangle& triangle = _triangles[current.child + k];
        double w0, w1, w2;
        const double d2 = ClosestPointOnTriangle(point, Widen(triangle.corners[0]), Widen(triangle.corners[1]),
                                                 Widen(triangle.corners[2]), w0, w1, w2);
        if (d2 < best || (d2 == best && triangle.face < bestFace)) {
          best = d2;
          bestFace = triangle.face;
          bestWeights = MeshvaneVector3<double>(w0, w1, w2);
        }
      }
    } else {
      const TriangleRayTreeNode& node = _nodes[current.child];
      Entry items[4];
      uint32_t n = 0;
      for (int k = 0; k < 4; ++k) {
        if (node.child[k] == kTriangleRayTreeNoChild) continue;
        const float lo[3] = {node.lo[0][k], node.lo[1][k], node.lo[2][k]};
        const float hi[3] = {node.hi[0][k], node.hi[1][k], node.hi[2][k]};
        const Entry item{node.child[k], node.count[k], SquaredDistanceToBounds(point, lo, hi)};
        if (item.distance > best) continue;
        uint32_t at = n++;
        while (at > 0 && items[at - 1].distance > item.distance) {
          items[at] = items[at - 1];
          --at;
        }
        items[at] = item;
      }
      if (n != 0) {
        for (uint32_t k = n - 1; k > 0; --k) stack[top++] = items[k];
        current = items[0];
        continue;
      }
    }
    for (;;) {
      if (top == 0) {
        if (bestFace == 0xffffffffu) return false;
        nearest.face = bestFace;
        nearest.squaredDistance = best;
        nearest.barycentric = bestWeights;
        return true;
      }
      current = stack[--top];
      if (current.distance <= best) break;
    }
  }
}

}  // namespace Meshvane
