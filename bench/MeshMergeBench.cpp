// The mesh merge of 16 generated meshes of about 64k triangles each (bumpy tori, 1.03M triangles),
// one material per mesh with a 1024 x 1024 colour page and a 1024 x 1024 tangent-space normal page,
// into 4096 x 4096 output pages of both kinds, with VisibilityImportance 0 and 5.
//
// Reported per run: the layout (measures, the cull and the scaling), the cull alone, the pack, the
// composition (page creation, composing, dilation) with composed pixels per second, the whole
// Execute and the peak memory above the scene. No tool of this machine does the whole job, so the
// figures stand alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "../examples/GeneratedMeshes.h"
#include "BenchMemory.h"
#include "TimedRuns.h"
#include "core/Stopwatch.h"
#include "material/MeshvaneMaterialData.h"
#include "mesh/MeshvaneMesh.h"
#include "scene/MeshMergeOperation.h"

using namespace Meshvane;

namespace {

constexpr uint32_t kMeshCount = 16;
constexpr uint32_t kTorusQuads = 179;  // 2 x 179^2 = 64,082 triangles per mesh
constexpr uint32_t kSourcePageSize = 1024;
constexpr uint32_t kOutputPageSize = 4096;

struct Scene {
  Scene();
  MeshvaneMaterialData materials;
  std::unique_ptr<MeshMergeOperation> merge = std::make_unique<MeshMergeOperation>(nullptr);
  uint32_t faceCount = 0;
};

Scene::Scene() {
    Scene& s = *this;
    const float pi = 3.14159265f;
    for (uint32_t m = 0; m < kMeshCount; ++m) {
      MeshvaneMesh torus;
      generated::FillBumpyTorus(&torus, kTorusQuads);
      for (MeshvaneVector3<float>& p : torus.VertexPositions) p += MeshvaneVector3<float>(3.0f * (m % 4), 3.0f * (m / 4), 0);
      torus.FaceMaterialIndices.assign(torus.GetFaceCount(), int32_t(m));
      torus.CalculateTangentsMikkTSpace(0, 0.0f);
      s.merge->AddMesh(&torus);
      s.faceCount += torus.GetFaceCount();

      MeshvaneMaterial* material = s.materials.AddMaterial(("Source" + std::to_string(m)).c_str(), int32_t(m));
      TexturePage* color = material->AddColorTexturePage("Color");
      TexturePage* normal = material->AddTexturePage("Normal", TexturePageType::NormalMapTangentSpace,
                                                     TexturePageComponentType::UInt8, TexturePagePixelType::RGBA);
      color->Allocate(kSourcePageSize, kSourcePageSize);
      normal->Allocate(kSourcePageSize, kSourcePageSize);
      const float phase = 0.37f * float(m);
      for (uint32_t y = 0; y < kSourcePageSize; ++y) {
        const float v = float(y) / kSourcePageSize;
        for (uint32_t x = 0; x < kSourcePageSize; ++x) {
          const float u = float(x) / kSourcePageSize;
          color->SetPixel(x, y, MeshvaneColorRGBA<float>(u, v, 0.5f + 0.4f * std::sin(2 * pi * (u + v) + phase), 1));
          MeshvaneVector3<float> n(0.3f * std::sin(6 * pi * u + phase), 0.3f * std::cos(4 * pi * v), 1.0f);
          n.Normalize();
          normal->SetPixel(x, y, MeshvaneColorRGBA<float>(0.5f * (n.x + 1), 0.5f * (n.y + 1), 0.5f * (n.z + 1), 1));
        }
      }
    }
    s.materials.SetDefaultTexturePageSize(kOutputPageSize, kOutputPageSize);
    s.materials.SetOutputTexturePageSpecification("Color", TexturePageType::Color, TexturePageComponentType::UInt8,
                                                  TexturePagePixelType::RGBA);
    s.materials.SetOutputTexturePageSpecification("Normal", TexturePageType::NormalMapTangentSpace,
                                                  TexturePageComponentType::UInt8, TexturePagePixelType::RGBA);
    s.merge->SetMaterialData(&s.materials);
}

Scene& TheScene() {
  static Scene scene;
  return scene;
}

void BM_MeshMerge(benchmark::State& state) {
  Scene& scene = TheScene();
  MeshMergeSettings settings;
  settings.VisibilityImportance = uint32_t(state.range(0));
  double layout = 1e30, cull = 1e30, pack = 1e30, tangents = 1e30, composition = 1e30, peak = 0.0;
  uint64_t pixels = 0;
  bool success = true;
  for (auto _ : state) {
    MeshvaneMesh output;
    benchmemory::PeakMemoryScope memory;
    Stopwatch watch;
    success = scene.merge->Execute(&output, settings).Success && success;
    state.SetIterationTime(watch.Seconds());
    peak = std::max(peak, memory.PeakMiB());
    const MeshMergeStatistics& s = scene.merge->GetLastStatistics();
    layout = std::min(layout, s.layoutSeconds);
    cull = std::min(cull, s.cullSeconds);
    pack = std::min(pack, s.packSeconds);
    tangents = std::min(tangents, s.tangentSeconds);
    composition = std::min(composition, s.compositionSeconds);
    pixels = s.composedPixels;
  }
  if (!success) state.SkipWithError("the merge failed");
  state.counters["faces"] = double(scene.faceCount);
  state.counters["layout_s"] = layout;
  state.counters["cull_s"] = cull;
  state.counters["pack_s"] = pack;
  state.counters["tangents_s"] = tangents;
  state.counters["composition_s"] = composition;
  state.counters["composed_pixels"] = double(pixels);
  state.counters["pixels_per_s"] = double(pixels) / composition;
  state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_MeshMerge)->ArgName("visibility")->Arg(0)->Arg(5)->Apply(timedruns::FiveTimedRuns);

}  // namespace
