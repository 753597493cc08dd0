// The bake end to end: the 1,002,528-triangle bumpy torus onto the 5,408-triangle smooth torus,
// unwrapped once by the unwrap operation (chart partition, 1024 x 1024, outside the timed region),
// with rays long enough to reach every bump (0.08 out and in; the bumps reach 0.06).
//
// Runs: the default settings (NormalObjectSpace, SuperSampling 1: 2048 x 2048 baked, 1024 x 1024
// final) on 16 threads and on 1; then each surface kind alone on 16 threads: NormalTangentSpace,
// Position, Displacement, Transfer, Barycentric, Opacity, MeshID, VertexColor (the source's
// colours also go to the target's colour set 0), Curvature, and one page made from an output
// specification, "Color", read from the source material's "Color" page; last the complete bake on
// 16 threads: all thirteen kinds, the specification page, colour set 0 from the AmbientOcclusion
// page, set 1 from the source's "Color" page, and two-joint skin weights.
//
// The kinds by number: 0 default, 1 NormalTangentSpace, 2 Position, 3 Displacement, 4 Transfer,
// 5 Barycentric, 6 Opacity, 7 MeshID, 8 VertexColor, 9 Curvature, 10 the specification page,
// 11 the complete bake.
//
// BM_VertexTransfer times the vertex attribute transfer alone (the ray tree built outside the
// timed region) from the same source onto the smooth torus at 317 x 317 quads (100,489 vertices):
// colour set 0 from the source's "Color" page and two-joint skin weights, on 16 threads and on 1;
// it reports the time, the rays per second and the share of the serial sweeps.
//
// Each run is timed five times and reported as median and minimum: the total, each phase (ray
// tree, rasterisation with coverage growth, surface pass, padding with the passes after it, final
// sizes), the surface pass's rays per second, the peak resident memory above the start and a
// digest of the baked pages (the same from run to run, except where occlusion pages draw random
// windows: each thread draws from its own sequence). Beside
// the default run, Embree's rtcIntersect1 on the same segments in the same arena gives the ratio
// of the rates. Goals on 16 cores: every run below 1.85 s, and rays at least half of Embree's rate.
#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cmath>
#include <vector>

#include "BakeBenchMeshes.h"
#include "BenchMemory.h"
#include "PageDigest.h"
#include "TimedRuns.h"
#include "bake/BakeContext.h"
#include "bake/BakeOperation.h"
#include "bake/VertexAttributeTransfer.h"
#include "material/MeshvaneMaterial.h"
#include "material/MeshvaneMaterialData.h"
#include "mesh/MeshvaneMesh.h"
#include "uv/UnwrapOperation.h"

#ifdef MESHVANE_BENCH_EMBREE
#include "EmbreePeer.h"
#endif

using namespace Meshvane;
using Vec3f = MeshvaneVector3<float>;
using Vec3d = MeshvaneVector3<double>;

namespace {

constexpr float kRayLength = 0.08f;
constexpr double kGoalSeconds = 1.85;

const MeshvaneMesh& Source() { return bakebench::BumpyTorus(); }

// The smooth torus with a layout of the unwrap operation in channel 0 and MikkTSpace tangents.
const MeshvaneMesh& Target() {
  static const MeshvaneMesh mesh = [] {
    MeshvaneMesh m = bakebench::SmoothTorus();
    UnwrapSettings settings;
    settings.UnwrapStrategy = uint32_t(UnwrapStrategyType::ChartPartition);
    UnwrapOperation unwrap(nullptr);
    if (!unwrap.Execute(&m, &m, settings).Success) std::abort();
    m.CalculateTangentsMikkTSpace(0, 0.0f);
    return m;
  }();
  return mesh;
}

// Material 0 with a 1024 x 1024 "Color" page of smooth stripes; the output specification "Color".
MeshvaneMaterialData& SourceMaterials() {
  static MeshvaneMaterialData* data = [] {
    auto* d = new MeshvaneMaterialData();
    MeshvaneMaterial* material = d->AddMaterial("Torus", 0);
    TexturePage* color = material->AddTexturePage("Color", TexturePageType::Color, TexturePageComponentType::UInt8,
                                                  TexturePagePixelType::RGBA);
    color->Allocate(1024, 1024);
    for (uint32_t y = 0; y < 1024; ++y)
      for (uint32_t x = 0; x < 1024; ++x)
        color->SetPixel(x, y, MeshvaneColorRGBA<float>(0.5f + 0.5f * std::sin(x * 0.05f), 0.5f + 0.5f * std::cos(y * 0.07f),
                                                       0.5f, 1.0f));
    d->SetOutputTexturePageSpecification("Color", TexturePageType::Color, TexturePageComponentType::UInt8,
                                         TexturePagePixelType::RGBA);
    return d;
  }();
  return *data;
}

enum Kind : int {
  kDefault,
  kNormalTangentSpace,
  kPosition,
  kDisplacement,
  kTransfer,
  kBarycentric,
  kOpacity,
  kMeshID,
  kVertexColor,
  kCurvature,
  kMaterialPage,
  kComplete,
};

BakeSettings SettingsFor(int kind) {
  BakeSettings settings;
  settings.FrontRayLength = settings.BackRayLength = kRayLength;
  BakeOutputSettings& o = settings.OutputSettings;
  if (kind != kDefault) o.NormalObjectSpace = false;
  switch (kind) {
    case kNormalTangentSpace: o.NormalTangentSpace = true; break;
    case kPosition: o.Position = true; break;
    case kDisplacement: o.Displacement = true; break;
    case kTransfer: o.Transfer = true; break;
    case kBarycentric: o.Barycentric = true; break;
    case kOpacity: o.Opacity = true; break;
    case kMeshID: o.MeshID = true; break;
    case kVertexColor: o.VertexColor = true; break;
    case kCurvature: o.Curvature = true; break;
    case kComplete:
      for (bool* k : {&o.NormalTangentSpace, &o.NormalObjectSpace, &o.MeshID, &o.VertexColor, &o.AmbientOcclusion,
                      &o.BentNormals, &o.Thickness, &o.Displacement, &o.Position, &o.Curvature, &o.Transfer,
                      &o.Barycentric, &o.Opacity})
        *k = true;
      o.VertexColorPageNames[0] = "AmbientOcclusion";
      o.VertexColorPageNames[1] = "Color";
      break;
    default: break;
  }
  return settings;
}

// Joint 1 weighs (1 + cos a) / 2 at the angle a around the torus's axis, joint 0 the rest.
void AddTwoJointSkin(MeshvaneMesh& mesh) {
  mesh.SkinnedVertexData.Resize(mesh.GetVertexCount(), 2);
  for (uint32_t v = 0; v < mesh.GetVertexCount(); ++v) {
    const Vec3f& p = mesh.VertexPositions[v];
    const float w1 = 0.5f * (1.0f + p.x / std::sqrt(p.x * p.x + p.y * p.y));
    mesh.SkinnedVertexData.AssignVertexWeights(v, {{0, 1.0f - w1}, {1, w1}});
  }
}

// The source with one colour set, for the VertexColor run.
const MeshvaneMesh& ColoredSource() {
  static const MeshvaneMesh mesh = [] {
    MeshvaneMesh m = Source();
    m.WedgeColors[0].assign(m.WedgeIndices.size(), MeshvaneColorRGBA<float>(0.2f, 0.4f, 0.6f, 1.0f));
    return m;
  }();
  return mesh;
}

// The coloured source with two-joint skin weights, for the complete bake and the transfer.
const MeshvaneMesh& SkinnedSource() {
  static const MeshvaneMesh mesh = [] {
    MeshvaneMesh m = ColoredSource();
    AddTwoJointSkin(m);
    return m;
  }();
  return mesh;
}

#ifdef MESHVANE_BENCH_EMBREE
// The surface segments of the default bake (2048 x 2048, the same lengths), and Embree's scene.
struct EmbreeSurfaceRays {
  embreepeer::EmbreeScene scene{Source()};
  std::vector<Vec3f> starts, ends;
  EmbreeSurfaceRays() {
    MeshvaneMesh target = Target();
    BakeContext context(&Source(), &target, 2048, 2048);
    BakeOperation operation(nullptr);
    operation.RasterizeTargetFaces(context);
    operation.ExtendCoverage(context, BakeOutputSettings().CoverageDilation << 1);
    for (uint64_t t = 0; t < context.TexelCount(); ++t) {
      if (!context.IsCovered(t)) continue;
      const Vec3f p = context.TexelPositions.GetPixels()[t], n = context.TexelNormals.GetPixels()[t];
      starts.push_back(p + n * kRayLength);
      ends.push_back(p - n * kRayLength);
    }
  }
  double Seconds(int threads) const {
    tbb::task_arena arena(threads);
    std::atomic<uint64_t> hits{0};
    const auto start = std::chrono::steady_clock::now();
    arena.execute([&] {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, starts.size(), 1024), [&](const tbb::blocked_range<size_t>& r) {
        uint64_t h = 0;
        for (size_t i = r.begin(); i < r.end(); ++i)
          h += scene.Intersect(Vec3d(starts[i].x, starts[i].y, starts[i].z), Vec3d(ends[i].x, ends[i].y, ends[i].z));
        hits += h;
      });
    });
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

const EmbreeSurfaceRays& Embree() {
  static const EmbreeSurfaceRays rays;
  return rays;
}
#endif

void BM_Bake(benchmark::State& state) {
  const int kind = int(state.range(0));
  const int threads = int(state.range(1));
  const BakeSettings settings = SettingsFor(kind);
  const MeshvaneMesh& source =
      kind == kComplete ? SkinnedSource() : (kind == kVertexColor ? ColoredSource() : Source());
  MeshvaneMesh target = Target();
  BakeStatistics statistics;
  double peakMiB = 0.0;
  uint64_t digest = 0;
  for (auto _ : state) {
    BakeOperation operation(nullptr);
    if (kind == kMaterialPage || kind == kComplete) operation.SetMaterialData(&SourceMaterials());
    tbb::task_arena arena(threads);
    benchmemory::PeakMemoryScope memory;
    BakeResult result;
    const auto start = std::chrono::steady_clock::now();
    arena.execute([&] { result = operation.Execute(&source, &target, settings); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result.Success) return state.SkipWithError("refused in this build (see the message log)");
    peakMiB = memory.PeakMiB();
    statistics = operation._statistics;
    digest = resultdigest::OfMaterial(result.BakeMaterial);
    state.SetIterationTime(seconds);
  }
  const double texels = double(statistics.width) * statistics.height;
  state.counters["threads"] = threads;
  state.counters["covered %"] = 100.0 * double(statistics.coveredTexels) / texels;
  state.counters["missed texels"] = double(statistics.missedTexels);
  state.counters["tree ms"] = statistics.treeSeconds * 1e3;
  state.counters["raster+cover ms"] = statistics.rasterizeSeconds * 1e3;
  state.counters["surface ms"] = statistics.surfaceSeconds * 1e3;
  state.counters["padding ms"] = statistics.paddingSeconds * 1e3;
  state.counters["resize ms"] = statistics.resizeSeconds * 1e3;
  state.counters["occlusion ms"] = statistics.occlusionSeconds * 1e3;
  state.counters["transfer ms"] = statistics.transferSeconds * 1e3;
  state.counters["Mrays/s"] = double(statistics.rays) / statistics.surfaceSeconds * 1e-6;
  state.counters["peak MiB"] = peakMiB;
  pagedigest::Report(state, "page digest", digest);
  state.counters["below 1.85 s"] = statistics.totalSeconds < kGoalSeconds;
#ifdef MESHVANE_BENCH_EMBREE
  if (kind == kDefault) {
    const double embree = Embree().Seconds(threads);
    const double embreeRate = double(Embree().starts.size()) / embree;
    state.counters["Embree Mrays/s"] = embreeRate * 1e-6;
    state.counters["of Embree"] = double(statistics.rays) / statistics.surfaceSeconds / embreeRate;
  }
#endif
}

void AllRuns(benchmark::internal::Benchmark* b) {
  b->Args({kDefault, 16})->Args({kDefault, 1});
  for (int kind = kNormalTangentSpace; kind <= kComplete; ++kind) b->Args({kind, 16});
  b->ArgNames({"kind", "threads"});
}

void BM_VertexTransfer(benchmark::State& state) {
  const int threads = int(state.range(0));
  const MeshvaneMesh& source = SkinnedSource();
  MeshvaneMesh target;
  generated::FillBumpyTorus(&target, 317, 0.0);
  BakeSettings settings;
  settings.FrontRayLength = settings.BackRayLength = kRayLength;
  settings.VertexTransferRayLength = kRayLength;
  settings.OutputSettings.VertexColorPageNames[0] = "Color";
  BakeContext context(&source, &target, 16, 16);
  source.CalculateBoundingSphere(context.SourceBoundsCenter, context.SourceBoundsRadius);
  context.SourceQuery = std::make_shared<TriangleRayTree>();
  context.SourceQuery->Build(source);
  context.VertexColorPageNames[0] = "Color";
  VertexTransferStatistics statistics;
  for (auto _ : state) {
    BakeOperation operation(nullptr);
    operation.SetMaterialData(&SourceMaterials());
    operation._tileCount = uint32_t(threads);
    tbb::task_arena arena(threads);
    const auto start = std::chrono::steady_clock::now();
    arena.execute([&] { operation.TransferVertexAttributes(context, settings, {}); });
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    statistics = operation._transferStatistics;
  }
  state.counters["threads"] = threads;
  state.counters["vertices"] = target.GetVertexCount();
  state.counters["rays"] = double(statistics.Rays);
  state.counters["Mrays/s"] = double(statistics.Rays) / statistics.RaySeconds * 1e-6;
  state.counters["ray ms"] = statistics.RaySeconds * 1e3;
  state.counters["sweep ms"] = statistics.SweepSeconds * 1e3;
  state.counters["sweep share %"] = 100.0 * statistics.SweepSeconds / statistics.TotalSeconds;
}

}  // namespace

BENCHMARK(BM_VertexTransfer)->ArgName("threads")->Arg(16)->Arg(1)->Apply(timedruns::FiveTimedRuns);
BENCHMARK(BM_Bake)->Apply(AllRuns)->Apply(timedruns::FiveTimedRuns);
