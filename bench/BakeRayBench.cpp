// The rays of the bake on the ray tree, next to the bounding-box tree (MeshSpatialQuery) and Embree
// on the same segments in the same run, and the target rasterisation with coverage growth.
//
// Source: the bumpy torus at 708 x 708 quads (1,002,528 triangles). Target: the smooth torus at
// 52 x 52 quads (5,408 triangles), its (s, t) parametrisation as the texture layout, rasterised at
// 2048 x 2048. Ray sets, all on 16 threads:
//   surface     one ray per covered texel from P + N F to P - N B (F and B the default outward and
//               inward lengths), the hit nearest the outer end: the ray tree's all-hits walk pruned
//               by the best score, 16 neighbouring texels' rays side by side (as the bake casts
//               them; the same walk one ray at a time is a counter), FindSegmentHits with the same
//               visitor, rtcIntersect1 with tfar = the length;
//   hemisphere  16 rays per texel of every fourth covered texel, from the surface ray's hit along a
//               cosine-weighted hemisphere around the source normal, of the default occlusion length:
//               any hit (the face hit by the surface ray is skipped, as the occlusion kernel does),
//               the texel's 16 walked side by side (FindAnySegmentHits, as the kernel casts them),
//               rtcOccluded1 for Embree;
//   segments    the 1M segments of SpatialQueryBench over its height field, nearest hit.
// The surface and hemisphere rays are also cast on one thread.
// Each figure is five runs, reported as median and minimum; the other implementations' rates and
// the ratios are counters of the same runs. Without Embree the ratio is to a fixed 46 Mrays/s, the
// lower end of Embree's rate measured on the build machine.
#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <functional>
#include <random>
#include <vector>

#include "BakeBenchScene.h"
#include "SpatialQueryScene.h"
#include "TimedRuns.h"
#include "bake/BakeContext.h"
#include "bake/BakeOperation.h"
#include "mesh/MeshvaneMesh.h"
#include "meshops/MeshSpatialQuery.h"
#include "meshops/TriangleRayTree.h"

#ifdef MESHVANE_BENCH_EMBREE
#include "EmbreePeer.h"
#endif

using namespace Meshvane;
using Vec3f = MeshvaneVector3<float>;
using Vec3d = MeshvaneVector3<double>;
using bakebench::Seconds;
using bakebench::Source;
using bakebench::Target;
using bakebench::TimeParallel;
using bakebench::Widen;
using bakebench::kTargetQuads;

namespace {

constexpr uint32_t kPageSide = 2048;
constexpr uint32_t kHemisphereRays = 16;
constexpr uint32_t kHemisphereTexelStep = 4;
constexpr int kThreads = 16;
constexpr double kReferenceRaysPerSecond = 46e6;

// Every tree the rays run on, built once.
struct Trees {
  TriangleRayTree rayTree;
  MeshSpatialQuery boxTree;
  explicit Trees(const MeshvaneMesh& mesh) : boxTree(&mesh) {
    rayTree.Build(mesh);
    // MESHVANE_BENCH_KERNELS=narrow walks on the two-lane kernels, =narrow-plain on those without the
    // leaves' float pretest, for comparisons within one binary.
    if (const char* kernels = std::getenv("MESHVANE_BENCH_KERNELS")) {
      const std::string k = kernels;
      rayTree.SetFloatPretest(k.find("plain") == std::string::npos);
      rayTree.SetWideKernels(k.find("narrow") == std::string::npos);
    }
    boxTree.Build();
  }
};

const Trees& SourceTrees() {
  static const Trees trees(Source());
  return trees;
}

// ------------------------------------------------------------------------------------------------
// Embree, the peer
// ------------------------------------------------------------------------------------------------

#ifdef MESHVANE_BENCH_EMBREE
using embreepeer::EmbreeScene;

const EmbreeScene& SourceEmbree() {
  static const EmbreeScene scene(Source());
  return scene;
}
#endif

// Reports our rate and, beside it, the box tree's and Embree's (or the fixed reference) with the
// ratios of ours to each.
void ReportRates(benchmark::State& state, double rays, double ours, double box, double embree, uint64_t ourHits,
                 uint64_t embreeHits, int threads) {
  state.counters["Mrays/s"] = rays / ours * 1e-6;
  state.counters["MeshSpatialQuery Mrays/s"] = rays / box * 1e-6;
  state.counters["x MeshSpatialQuery"] = box / ours;
  state.counters["hit share"] = double(ourHits) / rays;
  if (embree > 0.0) {
    state.counters["Embree Mrays/s"] = rays / embree * 1e-6;
    state.counters["of Embree"] = embree / ours;
    state.counters["Embree hit share"] = double(embreeHits) / rays;
  } else if (threads == kThreads) {
    // The reference is a 16-thread rate.
    state.counters["of 46 Mrays/s"] = rays / ours / kReferenceRaysPerSecond;
  }
}

// ------------------------------------------------------------------------------------------------
// Ray sets
// ------------------------------------------------------------------------------------------------

// One surface ray per covered texel of the target, and for every fourth of them the origin and
// normal of its hemisphere rays: the surface ray's hit on the source (nearest the outer end) and
// the source's interpolated normal there.
struct BakeRays {
  std::vector<Vec3f> starts, ends;
  std::vector<Vec3f> hemisphereOrigins, hemisphereNormals;
  std::vector<uint32_t> hemisphereSkipFaces;
  float occlusionLength = 0.0f;
  float occlusionBias = 0.0f;
  // 1024 cosine-weighted directions on the +z hemisphere; texel k takes 16 consecutive ones.
  std::vector<Vec3f> directions;
};

const BakeRays& Rays() {
  static const BakeRays rays = [] {
    BakeRays r;
    MeshvaneMesh target = Target();
    BakeContext context(&Source(), &target, kPageSide, kPageSide);
    BakeOperation(nullptr).RasterizeTargetFaces(context);
    Vec3f centre;
    float radius = 0.0f;
    Source().CalculateBoundingSphere(centre, radius);
    const BakeSettings settings;
    const float front = ResolveRayLength(settings.FrontRayLength, settings.FrontRayLengthScale, radius);
    const float back = ResolveRayLength(settings.BackRayLength, settings.BackRayLengthScale, radius);
    const BakeRaySettings& occlusion = settings.OutputSettings.AmbientOcclusionRays;
    r.occlusionLength = ResolveRayLength(0.0f, occlusion.RayLengthScale, radius);
    r.occlusionBias = occlusion.Bias;
    for (uint64_t t = 0; t < context.TexelCount(); ++t) {
      if (!context.IsCovered(t)) continue;
      const Vec3f p = context.TexelPositions.GetPixels()[t], n = context.TexelNormals.GetPixels()[t];
      r.starts.push_back(p + n * front);
      r.ends.push_back(p - n * back);
    }
    const TriangleRayTree& tree = SourceTrees().rayTree;
    const MeshvaneMesh& source = Source();
    for (size_t i = 0; i < r.starts.size(); i += kHemisphereTexelStep) {
      double best = -1.0;
      SegmentHitRecord hit;
      const auto nearest = [&best](uint32_t, double a, double, const Vec3d&) {
        if (a <= best) return false;
        best = a;
        return true;
      };
      const Vec3d start = Widen(r.starts[i]), end = Widen(r.ends[i]);
      if (!tree.VisitSegmentHits(start, end, nearest, hit, SegmentHitScore::NearStart, &best)) continue;
      const Vec3d h = start * hit.startWeight + end * hit.endWeight;
      const Vec3f* n = &source.WedgeNormals[3 * size_t(hit.face)];
      Vec3f normal = n[0] * float(hit.barycentric.x) + n[1] * float(hit.barycentric.y) + n[2] * float(hit.barycentric.z);
      normal.Normalize();
      r.hemisphereOrigins.push_back(Vec3f(float(h.x), float(h.y), float(h.z)));
      r.hemisphereNormals.push_back(normal);
      r.hemisphereSkipFaces.push_back(hit.face);
    }
    std::mt19937 random(1983);
    std::uniform_real_distribution<float> draw(0.0f, 1.0f);
    for (int k = 0; k < 1024; ++k) {
      const float radial = std::sqrt(draw(random)), angle = 6.2831853f * draw(random);
      r.directions.push_back(Vec3f(radial * std::cos(angle), radial * std::sin(angle), std::sqrt(1.0f - radial * radial)));
    }
    return r;
  }();
  return rays;
}

// Segment k of the hemisphere rays of origin i: start S = origin + normal bias, end origin + r L.
void HemisphereSegment(const BakeRays& rays, size_t i, uint32_t k, Vec3d& start, Vec3d& end) {
  const Vec3f& n = rays.hemisphereNormals[i];
  const Vec3f axis = std::fabs(n.z) < 0.999f ? Vec3f(0, 0, 1) : Vec3f(1, 0, 0);
  Vec3f tangent = axis.Cross(n);
  tangent.Normalize();
  const Vec3f bitangent = n.Cross(tangent);
  // A window of the table that moves from texel to texel.
  const Vec3f& d = rays.directions[(i * 37) % (1024 - kHemisphereRays) + k];
  const Vec3f direction = tangent * d.x + bitangent * d.y + n * d.z;
  start = Widen(rays.hemisphereOrigins[i] + n * rays.occlusionBias);
  end = Widen(rays.hemisphereOrigins[i] + direction * rays.occlusionLength);
}

// ------------------------------------------------------------------------------------------------
// Benchmarks
// ------------------------------------------------------------------------------------------------

// Bytes a bounding-box tree holds: its nodes and their child and face lists.
size_t BoxTreeBytes(const AABBTreeNode& node) {
  size_t bytes = node.children.capacity() * sizeof(AABBTreeNode) + node.faces.capacity() * sizeof(uint32_t);
  for (const AABBTreeNode& child : node.children) bytes += BoxTreeBytes(child);
  return bytes;
}

void BM_TreeBuild(benchmark::State& state) {
  const MeshvaneMesh& mesh = Source();
  const int threads = int(state.range(0));
  tbb::task_arena arena(threads);
  double boxSeconds = 0.0;
  size_t bytes = 0, boxBytes = 0;
  for (auto _ : state) {
    TriangleRayTree tree;
    const auto start = std::chrono::steady_clock::now();
    arena.execute([&] { tree.Build(mesh); });
    state.SetIterationTime(Seconds(start));
    bytes = tree.GetMemoryBytes();
    MeshSpatialQuery box(&mesh);
    const auto boxStart = std::chrono::steady_clock::now();
    arena.execute([&] { box.Build(); });
    boxSeconds = Seconds(boxStart);
    boxBytes = sizeof(MeshSpatialQuery) + BoxTreeBytes(box.GetRoot());
  }
  state.counters["threads"] = threads;
  state.counters["bytes/triangle"] = double(bytes) / mesh.GetFaceCount();
  state.counters["MeshSpatialQuery ms"] = boxSeconds * 1e3;
  state.counters["MeshSpatialQuery bytes/triangle"] = double(boxBytes) / mesh.GetFaceCount();
#ifdef MESHVANE_BENCH_EMBREE
  state.counters["Embree ms (own threads)"] = SourceEmbree().BuildSeconds() * 1e3;
#endif
}

// Times one ray set on the three implementations; each body casts the rays [first, last) and
// returns how many hit.
struct RaySet {
  size_t count;
  std::function<uint64_t(size_t, size_t)> ours, box, embree;
  // Ours one ray at a time, where `ours` walks several side by side.
  std::function<uint64_t(size_t, size_t)> alone;
};

void TimeRaySet(benchmark::State& state, const RaySet& set, double raysPerItem, int threads = kThreads) {
  uint64_t ourHits = 0, boxHits = 0, embreeHits = 0, aloneHits = 0;
  double ours = 0.0, box = 0.0, embree = 0.0, alone = 0.0;
  for (auto _ : state) {
    ours = TimeParallel(threads, set.count, ourHits, set.ours);
    state.SetIterationTime(ours);
    box = TimeParallel(threads, set.count, boxHits, set.box);
    if (set.embree) embree = TimeParallel(threads, set.count, embreeHits, set.embree);
    if (set.alone) alone = TimeParallel(threads, set.count, aloneHits, set.alone);
  }
  state.counters["threads"] = threads;
  if (set.alone) {
    state.counters["one at a time Mrays/s"] = double(set.count) * raysPerItem / alone * 1e-6;
    state.counters["x one at a time"] = alone / ours;
    if (aloneHits != ourHits) state.counters["one at a time hits differ"] = double(aloneHits);
  }
  if (boxHits != ourHits) state.counters["MeshSpatialQuery hit share"] = double(boxHits) / (set.count * raysPerItem);
  ReportRates(state, double(set.count) * raysPerItem, ours, box, embree, ourHits, embreeHits, threads);
}

// The visitor of a surface ray: the hit nearest the outer end, as the bake's hit filter keeps it.
struct NearestToStart {
  double& best;
  bool operator()(uint32_t, double a, double, const Vec3d&) const {
    if (a <= best) return false;
    best = a;
    return true;
  }
};

bool NearestToStartVisitor(uint32_t, double a, double, const Vec3d&, void* user) {
  double& best = *static_cast<double*>(user);
  if (a <= best) return false;
  best = a;
  return true;
}

// A surface ray on each implementation; true on a hit.
bool CastOnRayTree(const TriangleRayTree& tree, const Vec3d& start, const Vec3d& end) {
  double best = -1.0;
  SegmentHitRecord hit;
  return tree.VisitSegmentHits(start, end, NearestToStart{best}, hit, SegmentHitScore::NearStart, &best);
}

bool CastOnBoxTree(const MeshSpatialQuery& tree, const SegmentHitVisitor& visitor, const Vec3d& start,
                   const Vec3d& end) {
  double best = -1.0, a, b;
  uint32_t face;
  Vec3d barycentric;
  return tree.FindSegmentHits(start, end, face, a, b, barycentric, visitor, &best);
}

// Surface rays of the bake, or the segments of SpatialQueryBench, as a ray set.
RaySet SegmentSet(const std::vector<Vec3f>& starts, const std::vector<Vec3f>& ends, const Trees& trees,
                  const void* embreeScene) {
  static const SegmentHitVisitor visitor = NearestToStartVisitor;
  RaySet set;
  set.count = starts.size();
  const Vec3f* s = starts.data();
  const Vec3f* e = ends.data();
  set.ours = [s, e, trees = &trees](size_t first, size_t last) {
    constexpr size_t kBatch = 16;
    uint64_t hits = 0;
    for (size_t i = first; i < last; i += kBatch) {
      const uint32_t n = uint32_t(std::min(kBatch, last - i));
      Vec3d starts[kBatch], ends[kBatch];
      double best[kBatch];
      const double* bounds[kBatch];
      SegmentHitRecord records[kBatch];
      for (uint32_t k = 0; k < n; ++k) {
        starts[k] = Widen(s[i + k]);
        ends[k] = Widen(e[i + k]);
        best[k] = -1.0;
        bounds[k] = &best[k];
      }
      hits += trees->rayTree.VisitSegmentHitsSideBySide(
          starts, ends, n,
          [&best](uint32_t k, uint32_t face, double a, double b, const Vec3d& w) {
            return NearestToStart{best[k]}(face, a, b, w);
          },
          records, SegmentHitScore::NearStart, bounds);
    }
    return hits;
  };
  set.alone = [s, e, trees = &trees](size_t first, size_t last) {
    uint64_t hits = 0;
    for (size_t i = first; i < last; ++i) hits += CastOnRayTree(trees->rayTree, Widen(s[i]), Widen(e[i]));
    return hits;
  };
  set.box = [s, e, trees = &trees](size_t first, size_t last) {
    uint64_t hits = 0;
    for (size_t i = first; i < last; ++i) hits += CastOnBoxTree(trees->boxTree, visitor, Widen(s[i]), Widen(e[i]));
    return hits;
  };
#ifdef MESHVANE_BENCH_EMBREE
  const EmbreeScene* scene = static_cast<const EmbreeScene*>(embreeScene);
  set.embree = [s, e, scene](size_t first, size_t last) {
    uint64_t hits = 0;
    for (size_t i = first; i < last; ++i) hits += scene->Intersect(Widen(s[i]), Widen(e[i]));
    return hits;
  };
#else
  (void)embreeScene;
#endif
  return set;
}

void BM_SurfaceRays(benchmark::State& state) {
  const BakeRays& rays = Rays();
#ifdef MESHVANE_BENCH_EMBREE
  const void* scene = &SourceEmbree();
#else
  const void* scene = nullptr;
#endif
  TimeRaySet(state, SegmentSet(rays.starts, rays.ends, SourceTrees(), scene), 1.0, int(state.range(0)));
}

void BM_HemisphereRays(benchmark::State& state) {
  const BakeRays& rays = Rays();
  const Trees& trees = SourceTrees();
  RaySet set;
  set.count = rays.hemisphereOrigins.size();
  // The 16 rays of a texel walked side by side, as the occlusion kernel casts them.
  set.ours = [&](size_t first, size_t last) {
    uint64_t hits = 0;
    for (size_t i = first; i < last; ++i) {
      const uint32_t skip = rays.hemisphereSkipFaces[i];
      Vec3d starts[kHemisphereRays], ends[kHemisphereRays];
      uint32_t faces[kHemisphereRays];
      for (uint32_t k = 0; k < kHemisphereRays; ++k) HemisphereSegment(rays, i, k, starts[k], ends[k]);
      hits += trees.rayTree.FindAnySegmentHits(
          starts, ends, kHemisphereRays, [skip](uint32_t, uint32_t f, double, double) { return f != skip; }, faces);
    }
    return hits;
  };
  const MeshvaneMesh* source = &Source();
  static const SegmentAnyHitVisitor skipping = [](uint32_t f, double, double, void* user) {
    return f != *static_cast<const uint32_t*>(user);
  };
  set.box = [&, source](size_t first, size_t last) {
    uint64_t hits = 0;
    for (size_t i = first; i < last; ++i) {
      uint32_t skip = rays.hemisphereSkipFaces[i];
      for (uint32_t k = 0; k < kHemisphereRays; ++k) {
        QuerySegment segment;
        HemisphereSegment(rays, i, k, segment.start, segment.end);
        segment.direction = segment.end - segment.start;
        segment.length = segment.direction.Normalize();
        if (segment.length == 0.0 || !SegmentIntersectsBox(segment.start, segment.end, trees.boxTree.GetRoot().box))
          continue;
        uint32_t face;
        hits += trees.boxTree.GetRoot().FindAnySegmentHit(source, segment, face, skipping, &skip);
      }
    }
    return hits;
  };
#ifdef MESHVANE_BENCH_EMBREE
  const EmbreeScene* scene = &SourceEmbree();
  set.embree = [&, scene](size_t first, size_t last) {
    uint64_t hits = 0;
    for (size_t i = first; i < last; ++i) {
      for (uint32_t k = 0; k < kHemisphereRays; ++k) {
        Vec3d start, end;
        HemisphereSegment(rays, i, k, start, end);
        hits += scene->Occluded(start, end);
      }
    }
    return hits;
  };
#endif
  TimeRaySet(state, set, double(kHemisphereRays), int(state.range(0)));
}

void BM_SpatialQuerySegments(benchmark::State& state) {
  static const Trees trees(spatialqueryscene::Surface());
  static std::vector<Vec3f> starts, ends;
  if (starts.empty()) {
    for (const auto& [start, end] : spatialqueryscene::Segments()) {
      starts.push_back(start);
      ends.push_back(end);
    }
  }
#ifdef MESHVANE_BENCH_EMBREE
  static const EmbreeScene scene(spatialqueryscene::Surface());
  const void* embreeScene = &scene;
#else
  const void* embreeScene = nullptr;
#endif
  TimeRaySet(state, SegmentSet(starts, ends, trees, embreeScene), 1.0);
}

// The target's (s, t) layout cut into 4 x 4 patches of 13 x 13 quads, each shrunk by 10% about
// its centre, so the page has gutters to grow into.
const MeshvaneMesh& PatchedTarget() {
  static const MeshvaneMesh mesh = [] {
    MeshvaneMesh m = Target();
    constexpr uint32_t kPatch = kTargetQuads / 4;
    for (uint32_t f = 0; f < m.GetFaceCount(); ++f) {
      const uint32_t quad = f / 2, i = quad % kTargetQuads, j = quad / kTargetQuads;
      const float cu = (float(i / kPatch) + 0.5f) / 4.0f, cv = (float(j / kPatch) + 0.5f) / 4.0f;
      for (int k = 0; k < 3; ++k) {
        MeshvaneVector2<float>& uv = m.WedgeTexCoords[0][3 * f + k];
        uv = MeshvaneVector2<float>(cu + (uv.x - cu) * 0.9f, cv + (uv.y - cv) * 0.9f);
      }
    }
    return m;
  }();
  return mesh;
}

void BM_RasterizeAndGrowCoverage(benchmark::State& state) {
  MeshvaneMesh target = PatchedTarget();
  double rasterSeconds = 0.0, growSeconds = 0.0;
  uint64_t covered = 0, grown = 0;
  for (auto _ : state) {
    BakeContext context(&Source(), &target, kPageSide, kPageSide);
    BakeOperation operation(nullptr);
    const auto start = std::chrono::steady_clock::now();
    operation.RasterizeTargetFaces(context);
    rasterSeconds = Seconds(start);
    const auto growStart = std::chrono::steady_clock::now();
    operation.ExtendCoverage(context, 10);
    growSeconds = Seconds(growStart);
    state.SetIterationTime(Seconds(start));
    grown = 0;
    for (uint64_t t = 0; t < context.TexelCount(); ++t) grown += context.IsCovered(t);
  }
  {
    BakeContext context(&Source(), &target, kPageSide, kPageSide);
    BakeOperation(nullptr).RasterizeTargetFaces(context);
    for (uint64_t t = 0; t < context.TexelCount(); ++t) covered += context.IsCovered(t);
  }
  state.counters["rasterise ms"] = rasterSeconds * 1e3;
  state.counters["10 rings ms"] = growSeconds * 1e3;
  state.counters["covered %"] = 100.0 * double(covered) / (double(kPageSide) * kPageSide);
  state.counters["after growth %"] = 100.0 * double(grown) / (double(kPageSide) * kPageSide);
}

}  // namespace

BENCHMARK(BM_TreeBuild)->Arg(1)->Arg(16)->Apply(timedruns::FiveTimedRuns);
// The one-thread row shows the rate per thread without the machine's other load in between.
BENCHMARK(BM_SurfaceRays)->Arg(kThreads)->Arg(1)->Apply(timedruns::FiveTimedRuns);
BENCHMARK(BM_HemisphereRays)->Arg(kThreads)->Arg(1)->Apply(timedruns::FiveTimedRuns);
BENCHMARK(BM_SpatialQuerySegments)->Apply(timedruns::FiveTimedRuns);
BENCHMARK(BM_RasterizeAndGrowCoverage)->Apply(timedruns::FiveTimedRuns);
