// Imposters of the 1M-triangle bumpy torus (bench/BakeBenchMeshes.h) with a 256 x 256 colour page:
// BoundingBox, Billboard (three groups of 4 quads, 4 x 4 cells, two-sided) and SphericalViewGrid
// (n = 8), each baked to a 1024 x 1024 colour page (from an output specification) and a 1024 x 1024
// tangent-space normal page.
//
// Reported per type: the geometry, the unwrap (with the normals and tangents after it), the bake,
// the whole Execute and the peak memory above the scene. No package of this machine builds
// imposters, so the figures stand alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "BakeBenchMeshes.h"
#include "BenchMemory.h"
#include "TimedRuns.h"
#include "core/Stopwatch.h"
#include "material/MeshvaneMaterialData.h"
#include "material/TexturePage.h"
#include "scene/ImposterizeOperation.h"

using namespace Meshvane;

namespace {

constexpr uint32_t kSourcePageSize = 256;
constexpr uint32_t kOutputPageSize = 1024;

struct Scene {
  Scene() {
    MeshvaneMaterial* material = materials.AddMaterial("Source", 0);
    TexturePage* color = material->AddColorTexturePage("Color");
    color->Allocate(kSourcePageSize, kSourcePageSize);
    for (uint32_t y = 0; y < kSourcePageSize; ++y)
      for (uint32_t x = 0; x < kSourcePageSize; ++x)
        color->SetPixel(x, y, MeshvaneColorRGBA<float>(float(x) / kSourcePageSize, float(y) / kSourcePageSize,
                                                       0.5f + 0.5f * std::sin(0.1f * float(x + y)), 1.0f));
    materials.SetDefaultTexturePageSize(kOutputPageSize, kOutputPageSize);
    materials.SetOutputTexturePageSpecification("Color", TexturePageType::Color, TexturePageComponentType::UInt8,
                                                TexturePagePixelType::RGBA);
    MeshvaneMesh source = bakebench::BumpyTorus();
    source.FaceMaterialIndices.assign(source.GetFaceCount(), 0);
    imposterize->SetMaterialData(&materials);
    imposterize->AddMesh(&source);
  }
  MeshvaneMaterialData materials;
  std::unique_ptr<ImposterizeOperation> imposterize = std::make_unique<ImposterizeOperation>(nullptr);
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

void BM_Imposterize(benchmark::State& state) {
  Scene& scene = TheScene();
  ImposterizeSettings settings;
  settings.Type = ImposterType(state.range(0));
  settings.BillboardXYQuadCount = settings.BillboardXZQuadCount = settings.BillboardYZQuadCount = 4;
  settings.BillboardSubdivisionsWidth = settings.BillboardSubdivisionsHeight = 4;
  settings.BillboardTwoSided = true;
  settings.SphericalViewGridResolution = 8;
  settings.BakeOutput.NormalObjectSpace = false;
  settings.BakeOutput.NormalTangentSpace = true;
  double geometry = 1e30, unwrap = 1e30, bake = 1e30, peak = 0.0;
  uint64_t faces = 0;
  bool success = true;
  for (auto _ : state) {
    MeshvaneMesh output;
    benchmemory::PeakMemoryScope memory;
    Stopwatch watch;
    success = scene.imposterize->Execute(&output, settings).Success && success;
    state.SetIterationTime(watch.Seconds());
    peak = std::max(peak, memory.PeakMiB());
    const ImposterizeStatistics& s = scene.imposterize->GetLastStatistics();
    geometry = std::min(geometry, s.geometrySeconds);
    unwrap = std::min(unwrap, s.unwrapSeconds);
    bake = std::min(bake, s.bakeSeconds);
    faces = output.GetFaceCount();
  }
  if (!success) {
    state.SkipWithError("the imposter failed (BoundingBox and Billboard need the hard-surface unwrap)");
    return;
  }
  state.counters["imposter_faces"] = double(faces);
  state.counters["geometry_s"] = geometry;
  state.counters["unwrap_s"] = unwrap;
  state.counters["bake_s"] = bake;
  state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_Imposterize)
    ->ArgName("type")
    ->Arg(int(ImposterType::BoundingBox))
    ->Arg(int(ImposterType::Billboard))
    ->Arg(int(ImposterType::SphericalViewGrid))
    ->Apply(timedruns::FiveTimedRuns);

}  // namespace
