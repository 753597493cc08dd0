// The bake's pages pinned bit for bit on a small bumpy torus baked onto a smooth one (in its own
// (s, t) layout, so the pins do not move with the unwrap): each surface kind alone, the page made
// from an output specification, the complete bake with the target's colour sets and skin weights,
// and the occlusion pass on its own. The occlusion pages are pinned with fixed direction windows
// only: with random windows every thread draws from its own sequence, so which texel gets which
// window depends on the scheduling, by design. The pins hold for any thread and tile count.
// These are the runs of bench/BakeBench.cpp and bench/BakeOcclusionBench.cpp, made small.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "MessageLogCapture.h"
#include "PinnedDigests.h"
#include "bake/BakeOperation.h"
#include "material/MeshvaneMaterial.h"
#include "material/MeshvaneMaterialData.h"
#include "material/TexturePage.h"
#include "mesh/MeshvaneMesh.h"

using namespace Meshvane;
using resultdigest::PinnedDigest;

namespace {

using Vec3f = MeshvaneVector3<float>;

// The bumps reach 0.06 from the smooth tube: the rays reach every one.
constexpr float kRayLength = 0.08f;
constexpr uint32_t kPageSide = 64;

const MeshvaneMesh& Source() {
  static const MeshvaneMesh mesh = [] {
    MeshvaneMesh m;
    generated::FillBumpyTorus(&m, 48);
    return m;
  }();
  return mesh;
}

// The smooth torus with MikkTSpace tangents for its (s, t) layout.
const MeshvaneMesh& Target() {
  static const MeshvaneMesh mesh = [] {
    MeshvaneMesh m;
    generated::FillBumpyTorus(&m, 12, 0.0);
    m.CalculateTangentsMikkTSpace(0, 0.0f);
    return m;
  }();
  return mesh;
}

// Joint 1 weighs (1 + cos a) / 2 at the angle a around the torus's axis, joint 0 the rest; one
// colour set.
const MeshvaneMesh& SkinnedSource() {
  static const MeshvaneMesh mesh = [] {
    MeshvaneMesh m = Source();
    m.WedgeColors[0].assign(m.WedgeIndices.size(), MeshvaneColorRGBA<float>(0.2f, 0.4f, 0.6f, 1.0f));
    m.SkinnedVertexData.Resize(m.GetVertexCount(), 2);
    for (uint32_t v = 0; v < m.GetVertexCount(); ++v) {
      const Vec3f& p = m.VertexPositions[v];
      const float w1 = 0.5f * (1.0f + p.x / std::sqrt(p.x * p.x + p.y * p.y));
      m.SkinnedVertexData.AssignVertexWeights(v, {{0, 1.0f - w1}, {1, w1}});
    }
    return m;
  }();
  return mesh;
}

// Material 0 with a "Color" page of smooth stripes, the output specification "Color", and pages of
// kPageSide (baked at twice that).
struct SourceMaterials {
  MeshvaneMaterialData data;
  SourceMaterials() {
    data.SetDefaultTexturePageSize(kPageSide, kPageSide);
    TexturePage* color = data.AddMaterial("Torus", 0)->AddTexturePage(
        "Color", TexturePageType::Color, TexturePageComponentType::UInt8, TexturePagePixelType::RGBA);
    color->Allocate(64, 64);
    for (uint32_t y = 0; y < 64; ++y) {
      for (uint32_t x = 0; x < 64; ++x) {
        const float red = 0.5f + 0.5f * std::sin(x * 0.4f), green = 0.5f + 0.5f * std::cos(y * 0.55f);
        color->SetPixel(x, y, MeshvaneColorRGBA<float>(red, green, 0.5f, 1.0f));
      }
    }
    data.SetOutputTexturePageSpecification("Color", TexturePageType::Color, TexturePageComponentType::UInt8,
                                           TexturePagePixelType::RGBA);
  }
};

BakeSettings WithRays() {
  BakeSettings settings;
  settings.FrontRayLength = settings.BackRayLength = kRayLength;
  settings.OutputSettings.AmbientOcclusionRays.RandomRotation = false;
  settings.OutputSettings.ThicknessRays.RandomRotation = false;
  return settings;
}

// One bake through Execute: its pages, then the target's colour sets and skin weights, which the
// complete bake writes.
uint64_t Bake(const MeshvaneMesh& source, const BakeSettings& settings, bool withSpecification) {
  SourceMaterials materials;
  if (!withSpecification) materials.data.RemoveOutputTexturePageSpecification("Color");
  MeshvaneMesh target = Target();
  BakeOperation operation(nullptr);
  operation.SetMaterialData(&materials.data);
  const BakeResult result = operation.Execute(&source, &target, settings);
  EXPECT_TRUE(result.Success);
  uint64_t hash = resultdigest::OfMaterial(result.BakeMaterial);
  for (const auto& colors : target.WedgeColors) hash = resultdigest::AddArray(hash, colors);
  return resultdigest::AddArray(hash, target.SkinnedVertexData.JointWeights);
}

uint64_t BakeKind(bool BakeOutputSettings::*kind) {
  BakeSettings settings = WithRays();
  settings.OutputSettings.NormalObjectSpace = false;
  settings.OutputSettings.*kind = true;
  return Bake(kind == &BakeOutputSettings::VertexColor ? SkinnedSource() : Source(), settings, false);
}

uint64_t BakeComplete() {
  BakeSettings settings = WithRays();
  BakeOutputSettings& o = settings.OutputSettings;
  for (bool* k : {&o.NormalTangentSpace, &o.NormalObjectSpace, &o.MeshID, &o.VertexColor, &o.AmbientOcclusion,
                  &o.BentNormals, &o.Thickness, &o.Displacement, &o.Position, &o.Curvature, &o.Transfer,
                  &o.Barycentric, &o.Opacity})
    *k = true;
  o.VertexColorPageNames[0] = "AmbientOcclusion";
  o.VertexColorPageNames[1] = "Color";
  return Bake(SkinnedSource(), settings, true);
}

// The occlusion pass alone on pages of twice kPageSide, as the benchmark runs it: `set` picks
// AmbientOcclusion (1), Thickness (2) and BentNormals (4).
uint64_t OcclusionPass(int set) {
  auto make = [](bool wanted, TexturePageType type, TexturePageComponentType component, TexturePagePixelType pixel) {
    std::shared_ptr<TexturePage> page;
    if (wanted) {
      page = CreateTexturePage(type, component, pixel);
      page->Allocate(2 * kPageSide, 2 * kPageSide);
    }
    return page;
  };
  using Component = TexturePageComponentType;
  using Pixel = TexturePagePixelType;
  const auto occlusion = make(set & 1, TexturePageType::AmbientOcclusion, Component::UInt8, Pixel::R);
  const auto thickness = make(set & 2, TexturePageType::ThicknessMap, Component::UInt16, Pixel::R);
  const auto bentNormals = make(set & 4, TexturePageType::BentNormals, Component::UInt16, Pixel::RGB);
  MeshvaneMesh target = Target();
  BakeOperation operation(nullptr);
  const BakeResult result = operation.BakeOcclusionPages(&Source(), &target, occlusion.get(), thickness.get(),
                                                         bentNormals.get(), WithRays());
  EXPECT_TRUE(result.Success);
  uint64_t hash = resultdigest::kStart;
  for (const auto& page : {occlusion, thickness, bentNormals}) hash = resultdigest::AddPage(hash, page.get());
  return hash;
}

class BakeIdentity : public meshtest::LogTest {};

TEST_F(BakeIdentity, PagesOfEveryKindAreBitIdenticalToThePinnedDigests) {
  using O = BakeOutputSettings;
  resultdigest::ExpectPinnedDigests({
      {"Default", 0xeb0e460bb08de7daull, [] { return Bake(Source(), WithRays(), false); }},
      {"NormalTangentSpace", 0xa5de7e62dc33a70bull, [] { return BakeKind(&O::NormalTangentSpace); }},
      {"Position", 0x73a3a23821e75337ull, [] { return BakeKind(&O::Position); }},
      {"Displacement", 0xcd5f979b9eb92c73ull, [] { return BakeKind(&O::Displacement); }},
      {"Transfer", 0x9c5ecc7b8b392ea8ull, [] { return BakeKind(&O::Transfer); }},
      {"Barycentric", 0x29175beced2a6f79ull, [] { return BakeKind(&O::Barycentric); }},
      {"Opacity", 0xa791759b182d7bdeull, [] { return BakeKind(&O::Opacity); }},
      {"MeshID", 0x163012c008b3dc31ull, [] { return BakeKind(&O::MeshID); }},
      {"VertexColor", 0x8497f625f10ec54aull, [] { return BakeKind(&O::VertexColor); }},
      {"Curvature", 0x944b011bb7888110ull, [] { return BakeKind(&O::Curvature); }},
      {"SpecificationPage", 0x7dda6e1f09fbe2c3ull,
       [] {
         BakeSettings settings = WithRays();
         settings.OutputSettings.NormalObjectSpace = false;
         return Bake(Source(), settings, true);
       }},
      {"Complete", 0x3bfd968cb302920full, BakeComplete},
  });
  TakeLog();
}

TEST_F(BakeIdentity, FixedWindowOcclusionPagesAreBitIdenticalToThePinnedDigests) {
  resultdigest::ExpectPinnedDigests({
      {"AmbientOcclusion", 0x5ffdf45783e2ff51ull, [] { return OcclusionPass(1); }},
      {"Thickness", 0x4457293f207735eeull, [] { return OcclusionPass(2); }},
      {"AllThree", 0x36ae54c55a565321ull, [] { return OcclusionPass(7); }},
  });
  TakeLog();
}

}  // namespace
