// Removing the connected parts of an extracted surface that other parts enclose.
//
// A part j is enclosed when some other part i holds j's box in its own and finds the centroid of
// j's first face inside: by the parity of the crossings of a ray straight up, or by a winding
// number of at least 2 pi. The outcome is the union over such pairs, so its order does not matter:
// only pairs whose boxes nest are visited (candidates of a container are found by a sweep over the
// boxes sorted by their minimum x), containers are taken in batches, the pairs of a batch are
// shared among the workers, and a candidate already found enclosed is not tested again. The ray
// test runs first for every pair, so the far costlier winding number is left to the candidates the
// rays did not settle.
//
// Crossings: the hits of the ray on the container arrive in tree order, not along the ray, and a
// ray through an edge shared by two faces meets both at the same parameter. The parameters are
// collected, sorted and counted once each, so such a ray counts that edge once wherever the two
// hits arrive in the walk. The rays walk a tree over the surface only when there are enough of
// them to pay for it; otherwise each tests its container's faces with the walk's own test.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/Angles.h"
#include "core/Hash.h"
#include "core/Parallel.h"
#include "mesh/MeshvaneMesh.h"
#include "meshops/MeshSpatialQuery.h"
#include "remesh/MarchingCubes.h"
#include "remesh/SurfaceConstruction.h"

namespace Meshvane {

namespace {

using Vec3f = MeshvaneVector3<float>;
using Vec3d = MeshvaneVector3<double>;

// The upward ray reaches this many container radii (half box diagonals): far beyond its box.
constexpr double kRayLengthInRadii = 500.0;
// Containers are gathered until their pairs reach this count, then the pairs run on the workers.
constexpr size_t kPairsPerBatch = 4096;
constexpr uint32_t kPairsPerJob = 16;
// A tree over the surface costs about as much as this many ray-triangle tests per face.
constexpr uint64_t kFaceTestsPerTreeFace = 16;
// Faces (and vertices) per job of the part search.
constexpr size_t kFacesPerPartJob = 1 << 14;
constexpr uint32_t kNoPart = ~0u;
// Buckets of the weld's vertex sort.
constexpr uint32_t kWeldBuckets = 256;

struct Component {
  MeshvaneBoundingBox<float> box;
  std::vector<uint32_t> faces;  // in face order
  Vec3f probe;                  // centroid of the first face
  float radius = 0.0f;          // half the box diagonal
};

bool BoxInside(const MeshvaneBoundingBox<float>& inner, const MeshvaneBoundingBox<float>& outer) {
  return inner.min.x >= outer.min.x && inner.min.y >= outer.min.y && inner.min.z >= outer.min.z &&
         inner.max.x <= outer.max.x && inner.max.y <= outer.max.y && inner.max.z <= outer.max.z;
}

struct Pruning {
  const MeshvaneMesh& surface;
  const std::vector<uint32_t>& componentIds;
  const std::vector<Component>& components;
  const MeshSpatialQuery* tree;  // null: rays test the container's faces one by one
  std::vector<std::atomic<uint8_t>> enclosed;
  // Component indices by ascending box minimum x (ties by index), and those minima.
  std::vector<uint32_t> byMinimumX;
  std::vector<float> minimumX;

  Pruning(const MeshvaneMesh& mesh, const std::vector<uint32_t>& ids, const std::vector<Component>& parts)
      : surface(mesh), componentIds(ids), components(parts), tree(nullptr), enclosed(parts.size()) {
    for (auto& flag : enclosed) flag.store(0, std::memory_order_relaxed);
    byMinimumX.resize(parts.size());
    for (uint32_t i = 0; i < parts.size(); ++i) byMinimumX[i] = i;
    std::stable_sort(byMinimumX.begin(), byMinimumX.end(),
                     [&](uint32_t a, uint32_t b) { return parts[a].box.min.x < parts[b].box.min.x; });
    minimumX.resize(parts.size());
    for (size_t k = 0; k < parts.size(); ++k) minimumX[k] = parts[byMinimumX[k]].box.min.x;
  }

  // Appends (container, candidate) for every other part whose box lies in the container's.
  void AddCandidates(uint32_t container, std::vector<std::pair<uint32_t, uint32_t>>& pairs) const {
    const MeshvaneBoundingBox<float>& box = components[container].box;
    const size_t first = std::lower_bound(minimumX.begin(), minimumX.end(), box.min.x) - minimumX.begin();
    for (size_t k = first; k < byMinimumX.size() && minimumX[k] <= box.max.x; ++k) {
      const uint32_t candidate = byMinimumX[k];
      if (candidate != container && BoxInside(components[candidate].box, box)) pairs.emplace_back(container, candidate);
    }
  }

  // An odd number of distinct crossings of the container by the ray up from the candidate's probe.
  bool InsideByCrossings(uint32_t container, uint32_t candidate) const {
    const Vec3f& c = components[candidate].probe;
    const Vec3d start(c.x, c.y, c.z);
    const Vec3d end(c.x, c.y + kRayLengthInRadii * components[container].radius, c.z);
    std::vector<double> crossings;
    if (tree) {
      const SegmentHitVisitor onContainer = [&](uint32_t face, double, double endWeight, const Vec3d&, void*) {
        if (componentIds[face] == container) crossings.push_back(endWeight);
        return false;
      };
      uint32_t face;
      double startWeight, endWeight;
      Vec3d barycentric;
      tree->FindSegmentHits(start, end, face, startWeight, endWeight, barycentric, onContainer, nullptr);
    } else {
      // The walk's own test on every face of the container: the same hits at the same parameters
      // (the walk never skips a box that holds a hit).
      Vec3d direction = end - start;
      const double length = direction.Normalize();
      if (length == 0.0) return false;
      const Vec3f* positions = surface.VertexPositions.data();
      for (const uint32_t face : components[container].faces) {
        const uint32_t* w = surface.WedgeIndices.data() + 3 * size_t(face);
        const auto corner = [&](int k) { return Vec3d(positions[w[k]].x, positions[w[k]].y, positions[w[k]].z); };
        double t, u, v;
        if (SegmentTriangleIntersection(start, direction, corner(0), corner(1), corner(2), t, u, v) && t >= 0.0 &&
            t <= length) {
          crossings.push_back(t / length);
        }
      }
    }
    std::sort(crossings.begin(), crossings.end());
    const size_t distinct = std::unique(crossings.begin(), crossings.end()) - crossings.begin();
    return distinct % 2 == 1;
  }

  bool InsideByWinding(uint32_t container, uint32_t candidate) const {
    const float winding = WindingNumber(surface.VertexPositions.data(), surface.WedgeIndices.data(),
                                        components[container].faces, components[candidate].probe);
    return static_cast<double>(winding) >= kTwoPi;
  }

  // One test over every nesting pair, containers in index order, reporting base + 0.3 x the share
  // of containers done after each batch.
  template <class Test>
  void RunPass(uint32_t workers, const Test& test, float base, SparseDistanceField* field,
               const DistanceFieldProgress& progress) {
    const uint32_t n = static_cast<uint32_t>(components.size());
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (uint32_t container = 0; container < n;) {
      pairs.clear();
      while (container < n && pairs.size() < kPairsPerBatch) AddCandidates(container++, pairs);
      const size_t jobs = (pairs.size() + kPairsPerJob - 1) / kPairsPerJob;
      RunOnWorkers(workers, jobs, [&](size_t job) {
        const size_t end = std::min(pairs.size(), (job + 1) * kPairsPerJob);
        for (size_t k = job * kPairsPerJob; k < end; ++k) {
          const auto [i, j] = pairs[k];
          if (enclosed[j].load(std::memory_order_relaxed)) continue;
          if (test(i, j)) enclosed[j].store(1, std::memory_order_relaxed);
        }
      });
      if (progress) progress(field, base + 0.3f * static_cast<float>(container) / static_cast<float>(n));
    }
  }
};

// One vertex, its coordinates as bits (-0 as +0, so bits are equal exactly when the coordinates
// compare equal) and its index.
struct VertexBits {
  uint32_t x, y, z, index;
  bool operator<(const VertexBits& o) const {
    return x != o.x ? x < o.x : (y != o.y ? y < o.y : (z != o.z ? z < o.z : index < o.index));
  }
  bool SamePosition(const VertexBits& o) const { return x == o.x && y == o.y && z == o.z; }
};

uint32_t CoordinateBits(float value) {
  if (value == 0.0f) return 0u;
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

}  // namespace

// The vertices are spread over buckets by a hash of their position (vertices of one position share
// a bucket), and each bucket is sorted and scanned on its own. A vertex with a NaN coordinate
// equals none.
bool FindCoincidentVertices(const MeshvaneVector3<float>* positions, uint32_t vertexCount, uint32_t workers,
                            std::vector<uint32_t>& remap) {
  const size_t chunks = (size_t(vertexCount) + kFacesPerPartJob - 1) / kFacesPerPartJob;
  const auto bucketOf = [](const VertexBits& v) {
    const uint64_t mixed = MixUInt64((uint64_t(v.x) << 32 | v.y) ^ MixUInt64(v.z));
    return static_cast<uint32_t>(mixed % kWeldBuckets);
  };
  const auto bitsOf = [positions](uint32_t v) {
    const Vec3f& p = positions[v];
    return VertexBits{CoordinateBits(p.x), CoordinateBits(p.y), CoordinateBits(p.z), v};
  };
  const auto comparable = [positions](uint32_t v) {
    const Vec3f& p = positions[v];
    return !(std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z));
  };
  // Counts per chunk and bucket, then each chunk's place in every bucket (chunks in order, so each
  // bucket lists its vertices by ascending index).
  std::vector<uint32_t> counts(chunks * kWeldBuckets, 0);
  RunOnWorkers(workers, chunks, [&](size_t chunk) {
    const uint32_t end = static_cast<uint32_t>(std::min<size_t>(vertexCount, (chunk + 1) * kFacesPerPartJob));
    for (uint32_t v = static_cast<uint32_t>(chunk * kFacesPerPartJob); v < end; ++v) {
      if (comparable(v)) ++counts[chunk * kWeldBuckets + bucketOf(bitsOf(v))];
    }
  });
  std::vector<size_t> bucketStart(kWeldBuckets + 1, 0);
  std::vector<size_t> place(chunks * kWeldBuckets);
  size_t total = 0;
  for (uint32_t b = 0; b < kWeldBuckets; ++b) {
    bucketStart[b] = total;
    for (size_t chunk = 0; chunk < chunks; ++chunk) {
      place[chunk * kWeldBuckets + b] = total;
      total += counts[chunk * kWeldBuckets + b];
    }
  }
  bucketStart[kWeldBuckets] = total;
  std::vector<VertexBits> records(total);
  RunOnWorkers(workers, chunks, [&](size_t chunk) {
    const uint32_t end = static_cast<uint32_t>(std::min<size_t>(vertexCount, (chunk + 1) * kFacesPerPartJob));
    for (uint32_t v = static_cast<uint32_t>(chunk * kFacesPerPartJob); v < end; ++v) {
      if (!comparable(v)) continue;
      const VertexBits bits = bitsOf(v);
      records[place[chunk * kWeldBuckets + bucketOf(bits)]++] = bits;
    }
  });
  remap.assign(vertexCount, kVertexRemapInvalid);
  std::atomic<bool> merged{false};
  RunOnWorkers(workers, kWeldBuckets, [&](size_t b) {
    VertexBits* begin = records.data() + bucketStart[b];
    VertexBits* end = records.data() + bucketStart[b + 1];
    std::sort(begin, end);
    for (VertexBits* group = begin; group != end;) {
      VertexBits* next = group + 1;
      for (; next != end && next->SamePosition(*group); ++next) remap[next->index] = group->index;
      if (next - group > 1) merged.store(true, std::memory_order_relaxed);
      group = next;
    }
  });
  return merged;
}

void WeldCoincidentVertices(MeshvaneMesh& surface, uint32_t workers) {
  if (!surface.IsValidWithFlags(IsValidFlags::CheckIndices)) return;
  if (surface.SkinnedVertexData.IsInitialized()) {
    surface.WeldVerticesByDistance(0.0f);
    return;
  }
  std::vector<uint32_t> remap;
  if (!FindCoincidentVertices(surface.VertexPositions.data(), surface.GetVertexCount(), workers, remap)) return;
  RemapAndCompactVertices(surface, remap, workers);
  surface.RequireValidIndices();
}

void RemapAndCompactVertices(MeshvaneMesh& surface, const std::vector<uint32_t>& remap, uint32_t workers) {
  const uint32_t vertexCount = surface.GetVertexCount();
  const auto meshOwn = [&] {
    surface.ApplyWedgeIndexRemap(remap);
    surface.CompactVertices(remap);
  };
  if (remap.size() < vertexCount || !surface.VertexOptimizerWeights.empty() ||
      surface.SkinnedVertexData.IsInitialized()) {
    meshOwn();
    return;
  }
  const size_t chunks = (size_t(vertexCount) + kFacesPerPartJob - 1) / kFacesPerPartJob;
  std::vector<uint32_t> keptBefore(chunks + 1, 0);
  RunOnWorkers(workers, chunks, [&](size_t chunk) {
    const uint32_t end = static_cast<uint32_t>(std::min<size_t>(vertexCount, (chunk + 1) * kFacesPerPartJob));
    uint32_t kept = 0;
    for (uint32_t v = static_cast<uint32_t>(chunk * kFacesPerPartJob); v < end; ++v) kept += remap[v] == kVertexRemapInvalid;
    keptBefore[chunk + 1] = kept;
  });
  for (size_t chunk = 0; chunk < chunks; ++chunk) keptBefore[chunk + 1] += keptBefore[chunk];
  std::vector<uint32_t> newIndex(vertexCount, kVertexRemapInvalid);
  RunOnWorkers(workers, chunks, [&](size_t chunk) {
    const uint32_t end = static_cast<uint32_t>(std::min<size_t>(vertexCount, (chunk + 1) * kFacesPerPartJob));
    uint32_t next = keptBefore[chunk];
    for (uint32_t v = static_cast<uint32_t>(chunk * kFacesPerPartJob); v < end; ++v) {
      if (remap[v] == kVertexRemapInvalid) newIndex[v] = next++;
    }
  });
  // A corner outside the vertices, or sent to a vertex that goes too, is the mesh functions' to
  // report: the mesh is left as it was for them.
  const uint32_t* corners = surface.WedgeIndices.data();
  const size_t wedgeCount = surface.WedgeIndices.size();
  const size_t wedgeChunks = (wedgeCount + kFacesPerPartJob - 1) / kFacesPerPartJob;
  std::vector<uint32_t> newCorners(wedgeCount);
  std::atomic<bool> faulty{false};
  RunOnWorkers(workers, wedgeChunks, [&](size_t chunk) {
    const size_t end = std::min(wedgeCount, (chunk + 1) * kFacesPerPartJob);
    for (size_t w = chunk * kFacesPerPartJob; w < end; ++w) {
      const uint32_t corner = corners[w];
      const uint32_t target = corner < vertexCount && remap[corner] != kVertexRemapInvalid ? remap[corner] : corner;
      if (target >= vertexCount || newIndex[target] == kVertexRemapInvalid) {
        faulty.store(true, std::memory_order_relaxed);
        return;
      }
      newCorners[w] = newIndex[target];
    }
  });
  if (faulty) {
    meshOwn();
    return;
  }
  const Vec3f* positions = surface.VertexPositions.data();
  std::vector<Vec3f> keptPositions(keptBefore[chunks]);
  RunOnWorkers(workers, chunks, [&](size_t chunk) {
    const uint32_t end = static_cast<uint32_t>(std::min<size_t>(vertexCount, (chunk + 1) * kFacesPerPartJob));
    for (uint32_t v = static_cast<uint32_t>(chunk * kFacesPerPartJob); v < end; ++v) {
      if (newIndex[v] != kVertexRemapInvalid) keptPositions[newIndex[v]] = positions[v];
    }
  });
  surface.VertexPositions.swap(keptPositions);
  surface.WedgeIndices.swap(newCorners);
}

void RemoveUnreferencedSurfaceVertices(MeshvaneMesh& surface, uint32_t workers) {
  if (!surface.IsValidWithFlags(IsValidFlags::CheckIndices)) return;
  const uint32_t vertexCount = surface.GetVertexCount();
  std::vector<std::atomic<uint8_t>> used(vertexCount);
  const uint32_t* corners = surface.WedgeIndices.data();
  const size_t wedgeCount = surface.WedgeIndices.size();
  const size_t wedgeChunks = (wedgeCount + kFacesPerPartJob - 1) / kFacesPerPartJob;
  RunOnWorkers(workers, wedgeChunks, [&](size_t chunk) {
    const size_t end = std::min(wedgeCount, (chunk + 1) * kFacesPerPartJob);
    for (size_t w = chunk * kFacesPerPartJob; w < end; ++w) used[corners[w]].store(1, std::memory_order_relaxed);
  });
  // The mesh's own removal marks an unreferenced vertex with 0, which no corner then follows.
  std::vector<uint32_t> remap(vertexCount);
  bool any = false;
  for (uint32_t v = 0; v < vertexCount; ++v) {
    const bool referenced = used[v].load(std::memory_order_relaxed) != 0;
    remap[v] = referenced ? kVertexRemapInvalid : 0;
    any = any || !referenced;
  }
  if (any) RemapAndCompactVertices(surface, remap, workers);
}

namespace {

// The faces' parts (faces joined through shared vertices), numbered in the order of their first
// faces, with each part's face count. The parts are one partition whichever order the workers join
// vertices in: every link points from a root to a lower root, so the sets only ever merge.
uint32_t FaceParts(const MeshvaneMesh& surface, uint32_t workers, std::vector<uint32_t>& faceParts,
                   std::vector<uint32_t>& partFaceCounts) {
  const size_t faceCount = surface.GetFaceCount();
  const uint32_t vertexCount = surface.GetVertexCount();
  const uint32_t* corners = surface.WedgeIndices.data();
  std::vector<std::atomic<uint32_t>> parent(vertexCount);
  RunOnWorkers(workers, (size_t(vertexCount) + kFacesPerPartJob - 1) / kFacesPerPartJob, [&](size_t job) {
    const size_t end = std::min<size_t>(vertexCount, (job + 1) * kFacesPerPartJob);
    for (size_t v = job * kFacesPerPartJob; v < end; ++v) parent[v].store(uint32_t(v), std::memory_order_relaxed);
  });
  // The root of v, halving the path on the way (a parent only ever moves to a lower vertex of the
  // same set, so a stale read costs a step, never a wrong answer).
  const auto find = [&parent](uint32_t v) {
    for (;;) {
      uint32_t up = parent[v].load(std::memory_order_relaxed);
      if (up == v) return v;
      const uint32_t upper = parent[up].load(std::memory_order_relaxed);
      if (upper != up) parent[v].compare_exchange_weak(up, upper, std::memory_order_relaxed);
      v = upper;
    }
  };
  const auto join = [&](uint32_t a, uint32_t b) {
    for (;;) {
      a = find(a);
      b = find(b);
      if (a == b) return;
      if (a < b) std::swap(a, b);
      uint32_t expected = a;
      if (parent[a].compare_exchange_strong(expected, b, std::memory_order_relaxed)) return;
    }
  };
  const size_t jobs = (faceCount + kFacesPerPartJob - 1) / kFacesPerPartJob;
  RunOnWorkers(workers, jobs, [&](size_t job) {
    const size_t end = std::min(faceCount, (job + 1) * kFacesPerPartJob);
    for (size_t f = job * kFacesPerPartJob; f < end; ++f) {
      join(corners[3 * f], corners[3 * f + 1]);
      join(corners[3 * f], corners[3 * f + 2]);
    }
  });
  faceParts.resize(faceCount);
  RunOnWorkers(workers, jobs, [&](size_t job) {
    const size_t end = std::min(faceCount, (job + 1) * kFacesPerPartJob);
    for (size_t f = job * kFacesPerPartJob; f < end; ++f) faceParts[f] = find(corners[3 * f]);
  });
  // Roots to part numbers in face order.
  std::vector<uint32_t> partOfRoot(vertexCount, kNoPart);
  partFaceCounts.clear();
  for (size_t f = 0; f < faceCount; ++f) {
    uint32_t& part = partOfRoot[faceParts[f]];
    if (part == kNoPart) {
      part = static_cast<uint32_t>(partFaceCounts.size());
      partFaceCounts.push_back(0);
    }
    faceParts[f] = part;
    ++partFaceCounts[part];
  }
  return static_cast<uint32_t>(partFaceCounts.size());
}

}  // namespace

float WindingNumber(const MeshvaneVector3<float>* positions, const uint32_t* wedgeIndices,
                    const std::vector<uint32_t>& faces, const MeshvaneVector3<float>& point) {
  float sum = 0.0f;
  for (const uint32_t face : faces) {
    const uint32_t* w = wedgeIndices + 3 * size_t(face);
    const Vec3f a = positions[w[0]] - point;
    const Vec3f b = positions[w[1]] - point;
    const Vec3f c = positions[w[2]] - point;
    const float la = a.Length(), lb = b.Length(), lc = c.Length();
    const float numerator = a.Dot(b.Cross(c));
    const float denominator = la * lb * lc + a.Dot(b) * lc + a.Dot(c) * lb + b.Dot(c) * la;
    sum += 2.0f * std::atan2(numerator, denominator);
  }
  return sum;
}

bool PruneSurfaceComponents(SparseDistanceField* field, IMeshvaneMesh* surfaceMesh,
                            const DistanceFieldProgress& progress) {
  MeshvaneMesh& surface = *MeshvaneMesh::Cast(surfaceMesh);
  if (!surface.IsValidWithFlags(IsValidFlags::CheckIndices)) return false;
  const uint32_t workers = field->ResolveWorkerCount();
  WeldCoincidentVertices(surface, workers);
  // Which part is numbered what does not matter: the faces removed are the union over the nesting
  // pairs.
  std::vector<uint32_t> componentIds, componentFaceCounts;
  const uint32_t n = FaceParts(surface, workers, componentIds, componentFaceCounts);
  if (n <= 1) {
    if (progress) progress(field, 1.0f);
    return true;
  }

  const uint32_t faceCount = surface.GetFaceCount();
  const Vec3f* positions = surface.VertexPositions.data();
  const uint32_t* corners = surface.WedgeIndices.data();
  std::vector<Component> components(n);
  for (uint32_t i = 0; i < n; ++i) components[i].faces.reserve(componentFaceCounts[i]);
  for (uint32_t f = 0; f < faceCount; ++f) components[componentIds[f]].faces.push_back(f);
  // Each part's box from runs of its faces on the workers, the runs' boxes then joined in face
  // order: the box a single pass gives (of equal coordinates, such as 0 and -0, the first met).
  std::vector<std::pair<uint32_t, uint32_t>> runs;  // (part, first face index within the part)
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t first = 0; first < componentFaceCounts[i]; first += kFacesPerPartJob) runs.emplace_back(i, first);
  }
  std::vector<MeshvaneBoundingBox<float>> runBoxes(runs.size());
  RunOnWorkers(workers, runs.size(), [&](size_t r) {
    const std::vector<uint32_t>& faces = components[runs[r].first].faces;
    const size_t end = std::min<size_t>(faces.size(), runs[r].second + kFacesPerPartJob);
    for (size_t k = runs[r].second; k < end; ++k) {
      for (int c = 0; c < 3; ++c) runBoxes[r].Expand(positions[corners[3 * size_t(faces[k]) + c]]);
    }
  });
  for (size_t r = 0; r < runs.size(); ++r) components[runs[r].first].box.Union(runBoxes[r]);
  for (Component& part : components) {
    const uint32_t* c = corners + 3 * size_t(part.faces.front());
    part.probe = (positions[c[0]] + positions[c[1]] + positions[c[2]]) / 3.0f;
    part.radius = 0.5f * (part.box.max - part.box.min).Length();
  }
  if (progress) progress(field, 0.1f);

  // Rays meet a container either through a tree over the whole surface or face by face; the tree
  // pays off only when the containers' faces, summed over their candidates, far outnumber the
  // surface's.
  Pruning pruning(surface, componentIds, components);
  uint64_t faceTests = 0;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (uint32_t container = 0; container < n; ++container) {
    pairs.clear();
    pruning.AddCandidates(container, pairs);
    faceTests += uint64_t(pairs.size()) * components[container].faces.size();
  }
  MeshSpatialQuery tree(&surface);
  if (faceTests > kFaceTestsPerTreeFace * uint64_t(faceCount)) {
    tree.Build();
    pruning.tree = &tree;
  }
  if (progress) progress(field, 0.2f);

  pruning.RunPass(
      workers, [&](uint32_t i, uint32_t j) { return pruning.InsideByCrossings(i, j); }, 0.2f, field, progress);
  pruning.RunPass(
      workers, [&](uint32_t i, uint32_t j) { return pruning.InsideByWinding(i, j); }, 0.5f, field, progress);
  if (progress) progress(field, 0.8f);

  std::vector<uint8_t> removed(faceCount, 0);
  bool any = false;
  for (uint32_t i = 0; i < n; ++i) {
    if (!pruning.enclosed[i].load(std::memory_order_relaxed)) continue;
    any = true;
    for (const uint32_t f : components[i].faces) removed[f] = 1;
  }
  if (progress) progress(field, 0.9f);
  if (any) RemoveFlaggedSurfaceFaces(surface, removed, workers);
  if (progress) progress(field, 1.0f);
  return true;
}

}  // namespace Meshvane
