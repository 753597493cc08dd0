// The texture-space tools on the sample shape, called inside the library (hosts reach texture pages
// through materials): its texture channel 0 is rasterized into a 1024 x 1024 coverage page, a
// checker page drawn where the faces land is dilated into the texels no face covers, and the covered
// fraction is printed. Then a bake: a smooth torus of 5,408 triangles is unwrapped, the bumpy torus
// of 199,712 triangles is baked onto it at 1024 x 1024 (NormalTangentSpace, NormalObjectSpace,
// Position, Displacement, and the occlusion pages AmbientOcclusion and Thickness), each page is
// written as a PNG (16-bit, AmbientOcclusion 8-bit), and the time, the occlusion pages' share of it
// and the covered and missed texels are printed (the operation keeps those figures for its last
// run). The same bake fills the target's colour set 0 from the AmbientOcclusion page and transfers
// two-joint skin weights from the source (joint 1 weighs (1 + cos a) / 2 at the angle a around the
// torus's axis, joint 0 the rest); the mean vertex colour and the largest weight error against
// that function are printed.
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../examples/GeneratedMeshes.h"
#include "bake/BakeOperation.h"
#include "material/Dilation.h"
#include "material/RasterizeTriangle.h"
#include "material/TypedTexturePage.h"
#include "mesh/MeshvaneMesh.h"
#include "mesh/SampleShape.h"
#include "uv/UnwrapOperation.h"

using namespace Meshvane;

namespace {

int BakeTorus() {
  MeshvaneMesh source, target;
  generated::FillBumpyTorus(&source, 316);
  generated::FillBumpyTorus(&target, 52, 0.0);
  UnwrapSettings unwrapSettings;
  unwrapSettings.UnwrapStrategy = uint32_t(UnwrapStrategyType::ChartPartition);
  auto start = std::chrono::steady_clock::now();
  if (!UnwrapOperation(nullptr).Execute(&target, &target, unwrapSettings).Success) {
    printf("bake: the unwrap of the target failed\n");
    return 1;
  }
  const double unwrapMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  target.CalculateTangentsMikkTSpace(0, 0.0f);

  BakeSettings settings;
  // The bumps reach 0.06 off the smooth torus.
  settings.FrontRayLength = settings.BackRayLength = 0.08f;
  settings.OutputSettings.NormalTangentSpace = settings.OutputSettings.Position = true;
  settings.OutputSettings.Displacement = true;
  settings.OutputSettings.AmbientOcclusion = settings.OutputSettings.Thickness = true;
  settings.OutputSettings.VertexColorPageNames[0] = "AmbientOcclusion";
  // Weights that depend on the angle around the axis only: each vertex's rays stay in its own
  // meridian plane, so the weights the transfer finds are the function's at the vertex.
  const auto jointOneWeight = [](const MeshvaneVector3<float>& p) {
    return 0.5f * (1.0f + p.x / std::sqrt(p.x * p.x + p.y * p.y));
  };
  source.SkinnedVertexData.Resize(source.GetVertexCount(), 2);
  for (uint32_t v = 0; v < source.GetVertexCount(); ++v) {
    const float w1 = jointOneWeight(source.VertexPositions[v]);
    source.SkinnedVertexData.AssignVertexWeights(v, {{0, 1.0f - w1}, {1, w1}});
  }
  BakeOperation operation(nullptr);
  start = std::chrono::steady_clock::now();
  const BakeResult result = operation.Execute(&source, &target, settings);
  const double bakeMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!result.Success) {
    printf("bake: failed\n");
    return 1;
  }
  const BakeStatistics& statistics = operation._statistics;
  printf("bake: %u faces unwrapped in %.0f ms; %u source faces baked onto them in %.0f ms at %u x %u, final 1024 x "
         "1024: %llu texels covered (%.1f%%), %llu of them missed\n",
         target.GetFaceCount(), unwrapMs, source.GetFaceCount(), bakeMs, statistics.width, statistics.height,
         static_cast<unsigned long long>(statistics.coveredTexels),
         100.0 * double(statistics.coveredTexels) / (double(statistics.width) * statistics.height),
         static_cast<unsigned long long>(statistics.missedTexels));
  printf("  the occlusion pages (AmbientOcclusion, Thickness) took %.0f ms of it\n", statistics.occlusionSeconds * 1e3);
  printf("  the vertex attribute transfer took %.0f ms of it\n", statistics.transferSeconds * 1e3);
  double sum[4] = {0.0, 0.0, 0.0, 0.0};
  for (const MeshvaneColorRGBA<float>& c : target.WedgeColors[0]) {
    sum[0] += c.r;
    sum[1] += c.g;
    sum[2] += c.b;
    sum[3] += c.a;
  }
  const double wedges = double(std::max<size_t>(target.WedgeColors[0].size(), 1));
  printf("  colour set 0 from the AmbientOcclusion page: mean vertex colour (%.3f, %.3f, %.3f, %.3f)\n",
         sum[0] / wedges, sum[1] / wedges, sum[2] / wedges, sum[3] / wedges);
  float largestError = 0.0f;
  for (uint32_t v = 0; v < target.GetVertexCount(); ++v) {
    const float w1 = jointOneWeight(target.VertexPositions[v]);
    float found[2] = {0.0f, 0.0f};
    const MeshvaneJointWeight* row = target.SkinnedVertexData.GetVertexWeights(v);
    for (uint32_t i = 0; i < target.SkinnedVertexData.InfluencesPerVertex; ++i)
      if (row[i].JointIndex == 0 || row[i].JointIndex == 1) found[row[i].JointIndex] += row[i].Weight;
    largestError = std::max({largestError, std::fabs(found[0] - (1.0f - w1)), std::fabs(found[1] - w1)});
  }
  printf("  skin weights of %u vertices from the two-joint source: largest error %.2e against the analytic "
         "weights\n",
         target.GetVertexCount(), double(largestError));
  for (const char* name :
       {"NormalTangentSpace", "NormalObjectSpace", "Position", "Displacement", "AmbientOcclusion", "Thickness"}) {
    const std::string path = std::string("bake_") + name + ".png";
    IMeshvaneTexturePage* page = result.BakeMaterial->GetTexturePage(name);
    const uint32_t bits = std::string(name) == "AmbientOcclusion" ? 8 : 16;
    printf("  %s: %u x %u, %s %s\n", name, page->GetWidth(), page->GetHeight(),
           page->WritePNG(path.c_str(), bits, false) ? "written to" : "could not be written to", path.c_str());
  }
  return 0;
}

}  // namespace

int main() {
  constexpr uint32_t kSide = 1024;
  MeshvaneMesh mesh;
  FillWithSampleShape(mesh);
  uint64_t wedgeCount = 0;
  const MeshvaneVector2<float>* texCoords = mesh.GetWedgeTexCoords(0, &wedgeCount);
  const bool flipV = mesh.GetMeshFormatType() == 1;

  // Coverage: 1 in every texel whose corner a face covers.
  TexturePageUInt8R coverage(TexturePageType::Mask);
  coverage.Allocate(kSide, kSide);
  const RasterizeTrianglePixelCallback mark = [&](void*, uint32_t x, uint32_t y, const MeshvaneVector3<float>&,
                                                  const MeshvaneVector3<float>&, const MeshvaneVector3<float>&, float) {
    coverage.GetPixels()[uint64_t(y) * kSide + x][0] = 1;
    return true;
  };
  auto start = std::chrono::steady_clock::now();
  uint64_t rasterized = 0;
  for (uint64_t face = 0; face < wedgeCount / 3; ++face) {
    MeshvaneVector2<float> corners[3];
    for (int k = 0; k < 3; ++k) {
      const MeshvaneVector2<float>& uv = texCoords[3 * face + k];
      const float v = flipV ? 1.0f - uv.y : uv.y;
      corners[k] = MeshvaneVector2<float>(std::clamp(uv.x * kSide, 0.0f, float(kSide)),
                                          std::clamp(v * kSide, 0.0f, float(kSide)));
    }
    rasterized += RasterizeTriangle({kSide, kSide}, corners, mark, nullptr);
  }
  const double rasterMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  // A checker of 32-texel squares where the faces land; elsewhere a grey that dilation replaces.
  TexturePageUInt8RGBA checker(TexturePageType::Color);
  checker.Allocate(kSide, kSide);
  checker.Fill(MeshvaneColorRGBA<float>(0.5f, 0.5f, 0.5f, 0.0f));
  std::vector<bool> covered(uint64_t(kSide) * kSide);
  uint64_t coveredCount = 0;
  for (uint32_t y = 0; y < kSide; ++y)
    for (uint32_t x = 0; x < kSide; ++x) {
      const uint64_t i = uint64_t(y) * kSide + x;
      covered[i] = coverage.GetPixels()[i][0] != 0;
      if (!covered[i]) continue;
      ++coveredCount;
      const bool dark = (x / 32 + y / 32) % 2 != 0;
      checker.SetPixel(
          x, y,
          dark ? MeshvaneColorRGBA<float>(0.1f, 0.2f, 0.6f, 1.0f) : MeshvaneColorRGBA<float>(0.95f, 0.85f, 0.3f, 1.0f));
    }
  start = std::chrono::steady_clock::now();
  DilateTexturePage(checker, covered);
  const double dilateMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  // Every texel no face covers now holds a mean of checker colours, never the grey.
  uint64_t stillGrey = 0;
  for (uint64_t i = 0; i < covered.size(); ++i) {
    const auto& p = checker.GetPixels()[i];
    stillGrey += !covered[i] && p[0] == 127 && p[1] == 127 && p[2] == 127;
  }

  const uint64_t texels = uint64_t(kSide) * kSide;
  printf("texture space: %llu of %llu faces of the sample shape rasterized into a %u x %u page in %.1f ms\n",
         static_cast<unsigned long long>(rasterized), static_cast<unsigned long long>(wedgeCount / 3), kSide, kSide,
         rasterMs);
  printf("covered: %llu texels (%.1f%%); dilation filled the other %llu in %.1f ms, %llu left unfilled\n",
         static_cast<unsigned long long>(coveredCount), 100.0 * double(coveredCount) / double(texels),
         static_cast<unsigned long long>(texels - coveredCount), dilateMs, static_cast<unsigned long long>(stillGrey));
  return BakeTorus();
}
