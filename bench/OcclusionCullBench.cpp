// The occlusion cull on a generated scene of about 1M triangles: a closed sphere of 499,000
// triangles around 42,875 boxes (514,500 triangles, the half that is hidden), in automatic mode at
// the mesh merge's settings (density 3: 114 views of 256 x 256 rays, no mirrored rays) and with
// mirrored rays.
//
// Reported: the whole run with its phases (tree, views and hemisphere tests together, culling),
// the view phase and the hemisphere phase each on their own with rays per second, peak memory,
// and the view rays traced four ways: the reference walk (the box tree's plain all-hits walk with
// a closest-hit visitor, the walk every other one must agree with), its pruned walk, the ray-tree
// walk the views use, and Embree's closest-hit query (when installed), with the time ratios
// printed at the end. The pruned and ray-tree walks are compared with the reference walk face by
// face, ray by ray, when the reference walk ran in the same process (a filter that leaves it out
// leaves them uncompared, and the counters say so).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "BenchMemory.h"
#include "TimedRuns.h"
#include "core/Parallel.h"
#include "core/Stopwatch.h"
#include "core/Utilities.h"
#include "mesh/MeshvaneMesh.h"
#include "meshops/MeshSpatialQuery.h"
#include "scene/VisibilityViews.h"
#include "scene/OcclusionCullOperation.h"

#ifdef MESHVANE_BENCH_EMBREE
#include "EmbreePeer.h"
#endif

using namespace Meshvane;
using Vec3f = MeshvaneVector3<float>;
using Vec3d = MeshvaneVector3<double>;

namespace {

constexpr uint32_t kSphereSegments = 500;  // 500 x 500 quads: 499,000 triangles (the poles fan)
constexpr uint32_t kBoxesPerSide = 35;     // 35^3 = 42,875 boxes: 514,500 triangles
constexpr uint32_t kResolution = 256;

void AddBox(MeshvaneMesh& m, const Vec3f& lo, const Vec3f& hi) {
  const uint32_t base = uint32_t(m.VertexPositions.size());
  for (uint32_t k = 0; k < 8; ++k)
    m.VertexPositions.push_back(Vec3f(k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z));
  const uint32_t corners[36] = {0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5, 0, 1, 5, 0, 5, 4,
                                2, 6, 7, 2, 7, 3, 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6};
  for (const uint32_t c : corners) m.WedgeIndices.push_back(base + c);
}

const MeshvaneMesh& Scene() {
  static const MeshvaneMesh mesh = [] {
    MeshvaneMesh m;
    // The sphere of radius 10: rings of vertices between the poles.
    const uint32_t n = kSphereSegments;
    m.VertexPositions.push_back(Vec3f(0, 10, 0));
    for (uint32_t r = 1; r < n; ++r) {
      const float theta = float(M_PI) * r / n;
      for (uint32_t s = 0; s < n; ++s) {
        const float phi = 2.0f * float(M_PI) * s / n;
        m.VertexPositions.push_back(
            Vec3f(10 * std::sin(theta) * std::cos(phi), 10 * std::cos(theta), 10 * std::sin(theta) * std::sin(phi)));
      }
    }
    m.VertexPositions.push_back(Vec3f(0, -10, 0));
    const uint32_t south = uint32_t(m.VertexPositions.size() - 1);
    auto ring = [&](uint32_t r, uint32_t s) { return 1 + (r - 1) * n + s % n; };
    for (uint32_t s = 0; s < n; ++s) m.WedgeIndices.insert(m.WedgeIndices.end(), {0, ring(1, s + 1), ring(1, s)});
    for (uint32_t r = 1; r + 1 < n; ++r)
      for (uint32_t s = 0; s < n; ++s)
        m.WedgeIndices.insert(m.WedgeIndices.end(), {ring(r, s), ring(r, s + 1), ring(r + 1, s + 1), ring(r, s),
                                                     ring(r + 1, s + 1), ring(r + 1, s)});
    for (uint32_t s = 0; s < n; ++s)
      m.WedgeIndices.insert(m.WedgeIndices.end(), {south, ring(n - 1, s), ring(n - 1, s + 1)});
    // Boxes on a grid inside the sphere.
    const float step = 9.0f / kBoxesPerSide;
    for (uint32_t i = 0; i < kBoxesPerSide; ++i)
      for (uint32_t j = 0; j < kBoxesPerSide; ++j)
        for (uint32_t k = 0; k < kBoxesPerSide; ++k) {
          const Vec3f lo(-4.5f + step * i, -4.5f + step * j, -4.5f + step * k);
          AddBox(m, lo, lo + Vec3f(0.6f * step, 0.6f * step, 0.6f * step));
        }
    const uint32_t faceCount = m.GetFaceCount();
    m.FaceMaterialIndices.assign(faceCount, 0);
    m.FaceSmoothingGroups.assign(faceCount, 0);
    return m;
  }();
  return mesh;
}

OcclusionCullSettings MergeSettings() {
  OcclusionCullSettings settings;  // the defaults are the merge's: density 3, 256 x 256, PerFace
  settings.HiddenFaceAction = uint32_t(OcclusionCullAction::WriteHiddenVertexWeights);
  return settings;
}

// The automatic views of the run, as Execute sets them up.
std::vector<OcclusionCamera> AutomaticCameras(const MeshvaneMesh& mesh) {
  MeshvaneBoundingBox<float> box;
  mesh.CalculateBoundingBox(box);
  const Vec3f centre = (box.min + box.max) * 0.5f;
  const float radius = 0.5f * (box.max - box.min).Length();
  const OcclusionCullSettings settings = MergeSettings();
  const uint32_t steps = GetAutomaticViewCount(settings);
  std::vector<Vec3f> directions;
  std::vector<OcclusionCamera> cameras;
  for (uint32_t i = 0; i < steps; ++i)
    for (uint32_t j = 0; j < steps; ++j) {
      Vec3f right, up, direction;
      GetAutomaticViewAxes(i, j, 360.0f / steps, 360.0f / steps, settings.AutomaticViewRotation, right, up, direction);
      if (IsRepeatedDirection(directions, direction)) continue;
      directions.push_back(direction);
      cameras.push_back(MakeAutomaticViewCamera(right, up, direction, centre, radius, kResolution));
    }
  return cameras;
}

// The tree, face normals and context that Execute prepares.
struct Prepared {
  Prepared() : tree(&Scene()) {
    tree.Build();
    std::vector<float> areas;
    Scene().CalculateFaceNormals(normals, areas, Vec3f(0, 0, 1));
    MeshvaneBoundingBox<float> box;
    Scene().CalculateBoundingBox(box);
    context.Radius = 0.5f * (box.max - box.min).Length();
    context.Mesh = &Scene();
    context.FaceNormals = &normals;
    context.SpatialQuery = &tree;
    context.Prepare();
    cameras = AutomaticCameras(Scene());
  }
  MeshSpatialQuery tree;
  std::vector<Vec3f> normals;
  OcclusionViewContext context;
  std::vector<OcclusionCamera> cameras;
};

Prepared& Ready() {
  static Prepared prepared;
  return prepared;
}

// Minimum times of the ray benchmarks, for the ratios at the end.
// Each repetition is a call of its own, so the minimum is kept across calls.
constexpr double kNotRun = 1e30;
double gReferenceSeconds = kNotRun, gPrunedSeconds = kNotRun, gRayTreeSeconds = kNotRun, gEmbreeSeconds = kNotRun, gViewPhaseSeconds = kNotRun;

void BM_OcclusionCull_Execute(benchmark::State& state) {
  const MeshvaneMesh& scene = Scene();
  double tree = 1e30, tasks = 1e30, cull = 1e30, peak = 0;
  uint64_t viewRays = 0, hemisphereRays = 0;
  uint32_t culled = 0;
  for (auto _ : state) {
    MeshvaneMesh output;
    OcclusionCullOperation operation(nullptr);
    operation.SetCastReflectionRays(state.range(0) != 0);
    benchmemory::PeakMemoryScope memory;
    Stopwatch watch;
    const OcclusionCullResult result = operation.Execute(&scene, &output, MergeSettings());
    state.SetIterationTime(watch.Seconds());
    peak = std::max(peak, memory.PeakMiB());
    const OcclusionCullStatistics& s = operation.GetLastStatistics();
    tree = std::min(tree, s.treeSeconds);
    tasks = std::min(tasks, s.taskSeconds);
    cull = std::min(cull, s.cullSeconds);
    viewRays = s.viewRays;
    hemisphereRays = s.hemisphereRays;
    culled = result.CulledFaceCount;
  }
  state.counters["faces"] = double(scene.GetFaceCount());
  state.counters["culled"] = culled;
  state.counters["tree_s"] = tree;
  state.counters["views+hemisphere_s"] = tasks;
  state.counters["cull_s"] = cull;
  state.counters["view_rays"] = double(viewRays);
  state.counters["hemisphere_rays"] = double(hemisphereRays);
  state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_OcclusionCull_Execute)->ArgName("mirrored")->Arg(0)->Arg(1)->Apply(timedruns::FiveTimedRuns);

void BM_OcclusionCull_ViewPhase(benchmark::State& state) {
  Prepared& p = Ready();
  uint64_t rays = 0;
  double best = 1e30;
  for (auto _ : state) {
    std::mutex mutex;
    rays = 0;
    Stopwatch watch;
    {
      ParallelTaskGroup group;
      for (const OcclusionCamera& camera : p.cameras) {
        group.Run([&, camera] {
          IndexSet seen;
          const uint64_t cast = RenderVisibilityView(p.context, camera, seen, "view");
          std::lock_guard<std::mutex> lock(mutex);
          rays += cast;
        });
      }
      group.Wait();
    }
    const double seconds = watch.Seconds();
    best = std::min(best, seconds);
    state.SetIterationTime(seconds);
  }
  gViewPhaseSeconds = std::min(gViewPhaseSeconds, best);
  state.counters["views"] = double(p.cameras.size());
  state.counters["rays_per_s"] = double(rays) / best;
}
BENCHMARK(BM_OcclusionCull_ViewPhase)->Apply(timedruns::FiveTimedRuns);

void BM_OcclusionCull_HemispherePhase(benchmark::State& state) {
  Prepared& p = Ready();
  const uint32_t faceCount = Scene().GetFaceCount();
  const uint32_t tasks = 3 * GetHardwareThreadCount(), perTask = faceCount / tasks;
  uint64_t rays = 0, seenFaces = 0;
  double best = 1e30;
  for (auto _ : state) {
    std::mutex mutex;
    rays = seenFaces = 0;
    Stopwatch watch;
    {
      ParallelTaskGroup group;
      for (uint32_t k = 0; k < tasks; ++k) {
        const uint32_t first = k * perTask, count = k + 1 == tasks ? faceCount - first : perTask;
        group.Run([&, first, count] {
          std::vector<uint32_t> seen;
          const uint64_t cast = TestFacesByHemisphereRays(p.context, first, count, seen);
          std::lock_guard<std::mutex> lock(mutex);
          rays += cast;
          seenFaces += seen.size();
        });
      }
      group.Wait();
    }
    const double seconds = watch.Seconds();
    best = std::min(best, seconds);
    state.SetIterationTime(seconds);
  }
  state.counters["rays"] = double(rays);
  state.counters["seen_faces"] = double(seenFaces);
  state.counters["rays_per_s"] = double(rays) / best;
}
BENCHMARK(BM_OcclusionCull_HemispherePhase)->Apply(timedruns::FiveTimedRuns);

// ---- the view rays alone: the reference walk, the pruned walk, the ray-tree walk, Embree ----

// Calls ray(start, end) for every pixel of the camera in the views' order, with the same arithmetic.
template <class Ray>
void ForEachViewRay(const OcclusionCamera& c, Ray&& ray) {
  const Vec3d position(c.Position.x, c.Position.y, c.Position.z), right(c.Right.x, c.Right.y, c.Right.z);
  const Vec3d up(c.Up.x, c.Up.y, c.Up.z), direction(c.Direction.x, c.Direction.y, c.Direction.z);
  const double farDistance = c.FarPlaneDistance, nearDistance = c.NearPlaneDistance;
  const double w = c.OrthographicWidth, h = w * double(c.Height) / double(c.Width);
  const double sx = w / double(c.Width - 1), sy = h / double(c.Height - 1);
  const Vec3d corner = position + direction * farDistance - right * (w / 2.0) + up * (h / 2.0);
  for (uint32_t i = 0; i < c.Width; ++i)
    for (uint32_t j = 0; j < c.Height; ++j) {
      const Vec3d end = corner + right * (double(i) * sx) - up * (double(j) * sy);
      ray(end - direction * (farDistance - nearDistance), end);
    }
}

// Hit faces summed over all rays (a cheap fingerprint to compare the walks by), per view; with
// `faces`, the face of every ray (~0u for none), views one after the other.
template <class Trace>
double TraceAllViews(Trace&& trace, uint64_t& fingerprint, uint64_t& hits, std::vector<uint32_t>* faces = nullptr) {
  Prepared& p = Ready();
  std::mutex mutex;
  fingerprint = hits = 0;
  if (faces) faces->assign(p.cameras.size() * kResolution * kResolution, ~0u);
  Stopwatch watch;
  {
    ParallelTaskGroup group;
    for (size_t v = 0; v < p.cameras.size(); ++v) {
      group.Run([&, v] {
        uint64_t sum = 0, count = 0;
        uint32_t* out = faces ? faces->data() + v * kResolution * kResolution : nullptr;
        ForEachViewRay(p.cameras[v], [&](const Vec3d& start, const Vec3d& end) {
          const uint32_t face = trace(start, end);
          if (out) *out++ = face;
          if (face != ~0u) {
            sum += face;
            ++count;
          }
        });
        std::lock_guard<std::mutex> lock(mutex);
        fingerprint += sum;
        hits += count;
      });
    }
    group.Wait();
  }
  return watch.Seconds();
}

struct Closest {
  double best;
};
const SegmentHitVisitor kClosest = [](uint32_t, double, double t, const Vec3d&, void* user) {
  Closest& c = *static_cast<Closest*>(user);
  if (t >= c.best) return false;
  c.best = t;
  return true;
};

// The reference walk's fingerprint and the face of every one of its rays, set when it has run.
bool gReferenceRan = false;
uint64_t gReferenceFingerprint = 0;
std::vector<uint32_t> gReferenceFaces;
// Rays of the other walks whose face differs from the reference walk's; meaningful only when
// both walks ran (the flags below).
uint64_t gPrunedDifferences = 0, gRayTreeDifferences = 0;
bool gPrunedCompared = false, gRayTreeCompared = false;

enum class Walk { Reference, Pruned, RayTree };

uint64_t CountDifferences(const std::vector<uint32_t>& faces) {
  uint64_t differences = 0;
  for (size_t k = 0; k < faces.size(); ++k) differences += faces[k] != gReferenceFaces[k];
  return differences;
}

void RunWalk(benchmark::State& state, Walk walk, double& bestSeconds) {
  const Prepared& p = Ready();
  const MeshSpatialQuery& tree = p.tree;
  uint64_t fingerprint = 0, hits = 0;
  double best = 1e30;
  std::vector<uint32_t> faces;
  bool first = true;
  for (auto _ : state) {
    // The first run records every ray's face; the comparison costs no time of the others.
    std::vector<uint32_t>* record = first ? &faces : nullptr;
    first = false;
    const double seconds = TraceAllViews(
        [&](const Vec3d& start, const Vec3d& end) {
          uint32_t face = ~0u;
          bool hit;
          if (walk == Walk::RayTree) {
            SegmentHitRecord record;
            hit = FindClosestViewHit(p.context, start, end, (end - start) / (end - start).Length(), record);
            face = record.face;
          } else {
            Closest c{10.0};
            double sw, ew;
            Vec3d b;
            hit = walk == Walk::Pruned ? tree.FindSegmentHitsPruned(start, end, face, sw, ew, b, kClosest, &c, c.best)
                                       : tree.FindSegmentHits(start, end, face, sw, ew, b, kClosest, &c);
          }
          return hit ? face : ~0u;
        },
        fingerprint, hits, record);
    best = std::min(best, seconds);
    state.SetIterationTime(seconds);
  }
  bestSeconds = std::min(bestSeconds, best);
  if (walk == Walk::Reference) {
    gReferenceRan = true;
    gReferenceFingerprint = fingerprint;
    gReferenceFaces = std::move(faces);
  } else if (gReferenceRan && faces.size() == gReferenceFaces.size()) {
    const uint64_t differences = CountDifferences(faces);
    (walk == Walk::Pruned ? gPrunedDifferences : gRayTreeDifferences) = differences;
    (walk == Walk::Pruned ? gPrunedCompared : gRayTreeCompared) = true;
    state.counters["rays_differing_from_reference"] = double(differences);
    state.counters["same_faces_as_reference"] = fingerprint == gReferenceFingerprint;
  } else {
    // No reference walk to compare with: the counters say so rather than give a count.
    state.counters["compared_with_reference"] = 0;
  }
  state.counters["hits"] = double(hits);
  state.counters["rays_per_s"] = double(Ready().cameras.size()) * kResolution * kResolution / best;
}

void BM_ViewRays_ReferenceWalk(benchmark::State& state) { RunWalk(state, Walk::Reference, gReferenceSeconds); }
BENCHMARK(BM_ViewRays_ReferenceWalk)->Apply(timedruns::FiveTimedRuns);
void BM_ViewRays_PrunedWalk(benchmark::State& state) { RunWalk(state, Walk::Pruned, gPrunedSeconds); }
BENCHMARK(BM_ViewRays_PrunedWalk)->Apply(timedruns::FiveTimedRuns);
void BM_ViewRays_RayTreeWalk(benchmark::State& state) { RunWalk(state, Walk::RayTree, gRayTreeSeconds); }
BENCHMARK(BM_ViewRays_RayTreeWalk)->Apply(timedruns::FiveTimedRuns);

#ifdef MESHVANE_BENCH_EMBREE
void BM_ViewRays_Embree(benchmark::State& state) {
  const embreepeer::EmbreeScene scene(Scene());
  uint64_t fingerprint = 0, hits = 0;
  double best = 1e30;
  for (auto _ : state) {
    const double seconds = TraceAllViews(
        [&](const Vec3d& start, const Vec3d& end) { return scene.NearestFace(start, end); },
        fingerprint, hits);
    best = std::min(best, seconds);
    state.SetIterationTime(seconds);
  }
  gEmbreeSeconds = std::min(gEmbreeSeconds, best);
  state.counters["hits"] = double(hits);
  state.counters["rays_per_s"] = double(Ready().cameras.size()) * kResolution * kResolution / best;
}
BENCHMARK(BM_ViewRays_Embree)->Apply(timedruns::FiveTimedRuns);
#endif

// The ratios of the minimum times above, printed once every run is done.
void BM_ViewRays_Ratios(benchmark::State& state) {
  for (auto _ : state) {
  }
  // A walk that a filter left out has no time: its ratios are not printed.
  const auto ran = [](double seconds) { return seconds < kNotRun; };
  std::printf("\nview rays, minimum of five runs on %u hardware threads:\n", GetHardwareThreadCount());
  if (ran(gReferenceSeconds) && ran(gPrunedSeconds)) {
    std::printf("  reference walk %.3f s, pruned walk %.3f s: pruned is %.2fx faster\n", gReferenceSeconds,
                gPrunedSeconds, gReferenceSeconds / gPrunedSeconds);
  }
  if (ran(gPrunedSeconds) && ran(gRayTreeSeconds)) {
    std::printf("  ray-tree walk %.3f s: %.2fx faster than the pruned walk\n", gRayTreeSeconds,
                gPrunedSeconds / gRayTreeSeconds);
  }
  const auto differences = [](bool compared, uint64_t count) {
    return compared ? std::to_string(count) : std::string("not compared");
  };
  if (gReferenceRan) {
    std::printf("  rays whose face differs from the reference walk's: pruned %s, ray tree %s (of %zu)\n",
                differences(gPrunedCompared, gPrunedDifferences).c_str(),
                differences(gRayTreeCompared, gRayTreeDifferences).c_str(), gReferenceFaces.size());
  } else {
    std::printf("  the reference walk did not run: the other walks' faces are not compared\n");
  }
  if (ran(gViewPhaseSeconds)) std::printf("  the views' whole phase (ray-tree walk, sets) %.3f s\n", gViewPhaseSeconds);
  if (ran(gEmbreeSeconds)) {
    std::printf("  Embree closest hit %.3f s", gEmbreeSeconds);
    const struct {
      const char* name;
      double seconds;
    } walks[] = {{"reference walk", gReferenceSeconds}, {"pruned walk", gPrunedSeconds},
                 {"ray-tree walk", gRayTreeSeconds}, {"view phase", gViewPhaseSeconds}};
    for (const auto& w : walks) {
      if (ran(w.seconds)) std::printf(", %s %.1fx", w.name, w.seconds / gEmbreeSeconds);
    }
    std::printf(" Embree's time\n");
  } else {
    std::printf("  Embree not installed or not run: no comparison\n");
  }
  std::fflush(stdout);
}
BENCHMARK(BM_ViewRays_Ratios)->Iterations(1);

}  // namespace
