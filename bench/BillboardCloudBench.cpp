// Billboard clouds of generated foliage (examples/GeneratedMeshes.h: a trunk and scattered leaf
// quads) of 100k and 1M triangles, budget 2000, XY, XZ and YZ quads, one-sided.
//
// BM_BuildBillboardCloud times the cloud's geometry alone: without a polygonal part, with a 20 %
// polygonal part (a second foliage of a fifth of the triangles, ratio 0.2) through the staged
// decimation (strategy 4), and with the same part through the position-only decimation standing in
// for it. Counters: initial clusters, merging passes, relaxations and the last relaxation level
// (ClusterMergeLevel), surviving clusters, polygonal faces, the time of the clustering, the
// merging, the polygonal decimation and the quads, and the peak memory above the scene.
// BM_BillboardCloudExecute times the whole Execute with the bake at 1024 x 1024 (no polygonal
// part), with a digest of the baked pages (page_digest). One more run walks every subtree for
// every ray, as the bake did before the sub-mesh groups (without_groups_s, bake_without_groups_s,
// same_pages_without_groups), and at 100k triangles one more without pruning either
// (same_pages_as_full_walk). No package of this machine builds billboard clouds, so the figures stand alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>

#include "../examples/GeneratedMeshes.h"
#include "bake/SurfaceTexelEvaluation.h"
#include "BenchMemory.h"
#include "TimedRuns.h"
#include "core/Stopwatch.h"
#include "material/MeshvaneMaterialData.h"
#include "optimize/OptimizeOperation.h"
#include "scene/ImposterizeOperation.h"

using namespace Meshvane;

namespace {

constexpr uint32_t kBudget = 2000;
constexpr uint32_t kOutputPageSize = 1024;

enum PolygonalPart { kNone = 0, kStaged = 1, kPositionOnly = 2 };

struct Scene {
  explicit Scene(uint32_t triangles) {
    materials.AddMaterial("Bark", 0)->SetDefaultColor("Albedo", MeshvaneColorRGBA<float>(0.4f, 0.25f, 0.1f, 1.0f));
    materials.AddMaterial("Leaf", 1)->SetDefaultColor("Albedo", MeshvaneColorRGBA<float>(0.2f, 0.6f, 0.1f, 1.0f));
    materials.SetDefaultTexturePageSize(kOutputPageSize, kOutputPageSize);
    materials.SetOutputTexturePageSpecification("Albedo", TexturePageType::Color, TexturePageComponentType::UInt8,
                                                TexturePagePixelType::RGBA);
    generated::FillFoliage(&foliage, (triangles - 64) / 2, 1);
    generated::FillFoliage(&polygonal, (triangles / 5 - 64) / 2, 2);
  }
  MeshvaneMaterialData materials;
  MeshvaneMesh foliage;
  MeshvaneMesh polygonal;
};

Scene& TheScene(uint32_t triangles) {
  static std::map<uint32_t, std::unique_ptr<Scene>> scenes;
  std::unique_ptr<Scene>& scene = scenes[triangles];
  if (!scene) scene = std::make_unique<Scene>(triangles);
  return *scene;
}

ImposterizeSettings CloudSettings(bool polygonal) {
  ImposterizeSettings settings;
  settings.Type = ImposterType::BillboardCloud;
  settings.BillboardCloudTriangleCount = kBudget;
  settings.BillboardCloudTwoSided = false;
  settings.CloudPolygonalMeshRatio = polygonal ? 0.2f : 0.0f;
  return settings;
}

void BM_BuildBillboardCloud(benchmark::State& state) {
  Scene& scene = TheScene(uint32_t(state.range(0)));
  const PolygonalPart part = PolygonalPart(state.range(1));
  ImposterizeOperation cloud(nullptr);
  cloud.AddMesh(&scene.foliage);
  if (part != kNone) cloud.AddCloudPolygonalMesh(&scene.polygonal);
  if (part == kPositionOnly) {
    cloud.SetPolygonalDecimationFunction([](OptimizeOperation& optimize, const MeshvaneMesh& input,
                                            MeshvaneMesh& output, const OptimizeSettings& settings) {
      OptimizeSettings positionOnly = settings;
      positionOnly.AlgorithmStrategy = uint32_t(OptimizeAlgorithmStrategy::PositionOnly);
      return optimize.Execute(&input, &output, positionOnly);
    });
  }
  const ImposterizeSettings settings = CloudSettings(part != kNone);
  MeshvaneBoundingBox<float> box;
  scene.foliage.CalculateBoundingBox(box);
  const float pad = settings.BoundsPadding;
  box.min -= MeshvaneVector3<float>(pad, pad, pad);
  box.max += MeshvaneVector3<float>(pad, pad, pad);

  BillboardCloudStatistics best;
  best.clusteringSeconds = best.mergingSeconds = best.decimationSeconds = best.quadSeconds = 1e30;
  double peak = 0.0;
  uint64_t faces = 0;
  bool success = true;
  for (auto _ : state) {
    MeshvaneMesh output;
    benchmemory::PeakMemoryScope memory;
    Stopwatch watch;
    success = cloud.BuildBillboardCloud(&output, settings, box.min.x, box.min.y, box.min.z, box.max.x, box.max.y,
                                        box.max.z) &&
              success;
    state.SetIterationTime(watch.Seconds());
    peak = std::max(peak, memory.PeakMiB());
    const BillboardCloudStatistics& s = cloud.GetLastCloudStatistics();
    const BillboardCloudStatistics kept = best;
    best = s;
    best.clusteringSeconds = std::min(kept.clusteringSeconds, s.clusteringSeconds);
    best.mergingSeconds = std::min(kept.mergingSeconds, s.mergingSeconds);
    best.decimationSeconds = std::min(kept.decimationSeconds, s.decimationSeconds);
    best.quadSeconds = std::min(kept.quadSeconds, s.quadSeconds);
    faces = output.GetFaceCount();
  }
  if (!success) {
    state.SkipWithError("the polygonal part could not be decimated (see the log)");
    return;
  }
  state.counters["initial_clusters"] = double(best.initialClusters);
  state.counters["passes"] = double(best.merging.passes);
  state.counters["relaxations"] = double(best.merging.relaxations);
  state.counters["level"] = double(uint32_t(best.merging.level));
  state.counters["clusters"] = double(best.survivingClusters);
  state.counters["polygonal_faces"] = double(best.polygonalFaces);
  state.counters["faces"] = double(faces);
  state.counters["clustering_s"] = best.clusteringSeconds;
  state.counters["merging_s"] = best.mergingSeconds;
  state.counters["decimation_s"] = best.decimationSeconds;
  state.counters["quads_s"] = best.quadSeconds;
  state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_BuildBillboardCloud)
    ->ArgNames({"triangles", "polygonal"})
    ->Args({100000, kNone})
    ->Args({100000, kStaged})
    ->Args({100000, kPositionOnly})
    ->Args({1000000, kNone})
    ->Args({1000000, kStaged})
    ->Args({1000000, kPositionOnly})
    ->Apply(timedruns::FiveTimedRuns);

// FNV-1a over every page's name and bytes, in page order; 24 bits of it, so a counter shows it exactly.
double PageDigest(const MeshvaneMaterial* material) {
  uint64_t h = 14695981039346656037ull;
  const auto mix = [&h](const uint8_t* bytes, size_t size) {
    for (size_t k = 0; k < size; ++k) h = (h ^ bytes[k]) * 1099511628211ull;
  };
  for (uint32_t k = 0; material && k < material->GetTexturePageCount(); ++k) {
    const TexturePage* page = material->GetTexturePageAtIndex(k);
    mix(reinterpret_cast<const uint8_t*>(page->GetName()), std::strlen(page->GetName()));
    mix(static_cast<const uint8_t*>(page->GetData()),
        size_t(page->GetWidth()) * page->GetHeight() * page->GetBytesPerPixel());
  }
  return double(h >> 40);
}

void BM_BillboardCloudExecute(benchmark::State& state) {
  Scene& scene = TheScene(uint32_t(state.range(0)));
  ImposterizeOperation cloud(nullptr);
  cloud.SetMaterialData(&scene.materials);
  cloud.AddMesh(&scene.foliage);
  const ImposterizeSettings settings = CloudSettings(false);
  double geometry = 1e30, unwrap = 1e30, bake = 1e30, peak = 0.0;
  uint64_t faces = 0;
  bool success = true;
  double digest = 0.0;
  for (auto _ : state) {
    MeshvaneMesh output;
    benchmemory::PeakMemoryScope memory;
    Stopwatch watch;
    const ImposterizeResult result = cloud.Execute(&output, settings);
    success = result.Success && success;
    state.SetIterationTime(watch.Seconds());
    digest = PageDigest(static_cast<const MeshvaneMaterial*>(result.ImposterMaterial));
    peak = std::max(peak, memory.PeakMiB());
    const ImposterizeStatistics& s = cloud.GetLastStatistics();
    geometry = std::min(geometry, s.geometrySeconds);
    unwrap = std::min(unwrap, s.unwrapSeconds);
    bake = std::min(bake, s.bakeSeconds);
    faces = output.GetFaceCount();
  }
  if (!success) {
    state.SkipWithError("the billboard cloud imposter failed");
    return;
  }
  state.counters["page_digest"] = digest;
  {
    SurfaceTexelEvaluationTesting::SetWalkEveryGroup(true);
    MeshvaneMesh output;
    Stopwatch watch;
    const ImposterizeResult result = cloud.Execute(&output, settings);
    state.counters["without_groups_s"] = watch.Seconds();
    state.counters["bake_without_groups_s"] = cloud.GetLastStatistics().bakeSeconds;
    SurfaceTexelEvaluationTesting::SetWalkEveryGroup(false);
    state.counters["same_pages_without_groups"] =
        result.Success && PageDigest(static_cast<const MeshvaneMaterial*>(result.ImposterMaterial)) == digest;
  }
  if (state.range(0) <= 100000) {
    SurfaceTexelEvaluationTesting::SetUnprunedWalk(true);
    MeshvaneMesh output;
    const ImposterizeResult result = cloud.Execute(&output, settings);
    SurfaceTexelEvaluationTesting::SetUnprunedWalk(false);
    state.counters["same_pages_as_full_walk"] =
        result.Success && PageDigest(static_cast<const MeshvaneMaterial*>(result.ImposterMaterial)) == digest;
  }
  state.counters["faces"] = double(faces);
  state.counters["cloud_s"] = geometry;
  state.counters["unwrap_s"] = unwrap;
  state.counters["bake_s"] = bake;
  state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_BillboardCloudExecute)->ArgName("triangles")->Arg(100000)->Arg(1000000)->Apply(timedruns::FiveTimedRuns);

}  // namespace
