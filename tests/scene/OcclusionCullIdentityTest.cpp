// The faces an occlusion cull keeps pinned bit for bit on a small scene: an open bowl over a grid
// of boxes, which two cameras above the opening see only in part, and a box sealed in another.
// The three culling strategies and the four actions. Each digest covers the output mesh, its
// vertex weights and colour channel 0, and the culled count.
//
// Only camera views are pinned. Automatic views add hemisphere tests whose face ranges, and so
// whose random points, follow the machine's hardware thread count (three tasks per thread): the
// same scene keeps other faces on a machine with another number of cores, so no one digest holds.
#include <gtest/gtest.h>

#include <cmath>

#include "MessageLogCapture.h"
#include "OcclusionScenes.h"
#include "PinnedDigests.h"
#include "core/Angles.h"
#include "scene/OcclusionCullOperation.h"

using namespace Meshvane;
using namespace occlusiontest;

namespace {

// A bowl of radius 4 (a sphere without its cap above y = 3, facing out) around 3 x 3 x 3 boxes
// of side 0.6, 1.5 apart, and a closed box with a box inside.
const MeshvaneMesh& Scene() {
  static const MeshvaneMesh mesh = [] {
    SceneBuilder scene;
    constexpr uint32_t kRings = 16, kSlices = 24;
    auto at = [](uint32_t r, uint32_t s) {
      const float theta = kPiFloat * float(r) / float(kRings);
      const float phi = 2.0f * kPiFloat * float(s % kSlices) / float(kSlices);
      return Vec3(4 * std::sin(theta) * std::cos(phi), -4 * std::cos(theta), 4 * std::sin(theta) * std::sin(phi));
    };
    for (uint32_t r = 0; r < kRings; ++r) {
      for (uint32_t s = 0; s < kSlices; ++s) {
        const Vec3 p0 = at(r, s), p1 = at(r + 1, s), p2 = at(r + 1, s + 1), p3 = at(r, s + 1);
        if (p1.y > 3.0f) continue;
        scene.subMesh = 0;
        const Vec3 outside = (p0 + p1 + p2 + p3) * 0.25f;
        const uint32_t a = scene.AddVertex(p0), b = scene.AddVertex(p1);
        const uint32_t c = scene.AddVertex(p2), d = scene.AddVertex(p3);
        scene.AddTriangle(a, b, c, outside);
        if (r > 0) scene.AddTriangle(a, c, d, outside);
      }
    }
    for (uint32_t i = 0; i < 27; ++i) {
      scene.subMesh = 1 + i;
      const Vec3 lo(-1.8f + 1.5f * float(i % 3), -1.8f + 1.5f * float(i / 3 % 3), -1.8f + 1.5f * float(i / 9));
      scene.AddBox(lo, lo + Vec3(0.6f, 0.6f, 0.6f));
    }
    // A closed box beside the bowl, with one more inside it.
    scene.subMesh = 28;
    scene.AddBox(Vec3(6, -1, -1), Vec3(8, 1, 1));
    scene.subMesh = 29;
    scene.AddBox(Vec3(6.5f, -0.5f, -0.5f), Vec3(7.5f, 0.5f, 0.5f));
    return scene.Build();
  }();
  return mesh;
}

// Two cameras above the bowl's opening, one perspective and one orthographic and tilted.
std::vector<OcclusionCamera> Cameras() {
  OcclusionCamera above;
  above.Position = Vec3(0.3f, 9.0f, 0.2f);
  above.Direction = Vec3(0, -1, 0);
  above.Up = Vec3(0, 0, -1);
  above.FieldOfView = 40.0f;
  above.Width = above.Height = 48;
  return {above, OrthographicCamera(Vec3(-1.0f, 8.0f, 0.5f), Vec3(0.2f, -1, 0.1f), 5.0f, 20.0f, 40)};
}

uint64_t Cull(OcclusionCullSettings settings) {
  settings.Mode = uint32_t(OcclusionCullMode::CameraBased);
  OcclusionCullOperation operation(nullptr);
  for (const OcclusionCamera& camera : Cameras()) operation.AddCamera(camera, "camera");
  MeshvaneMesh output;
  const OcclusionCullResult result = operation.Execute(&Scene(), &output, settings);
  EXPECT_TRUE(result.Success);
  EXPECT_GT(result.CulledFaceCount, 0u);
  EXPECT_LT(result.CulledFaceCount, Scene().GetFaceCount());
  uint64_t hash = resultdigest::OfMesh(output);
  hash = resultdigest::AddArray(hash, output.VertexOptimizerWeights);
  hash = resultdigest::AddArray(hash, output.WedgeColors[0]);
  return resultdigest::AddBytes(hash, &result.CulledFaceCount, sizeof(result.CulledFaceCount));
}

OcclusionCullSettings With(OcclusionCullingStrategy strategy, OcclusionCullAction action) {
  OcclusionCullSettings settings;
  settings.CullingStrategy = uint32_t(strategy);
  settings.HiddenFaceAction = uint32_t(action);
  return settings;
}

class OcclusionCullIdentity : public meshtest::LogTest {};

TEST_F(OcclusionCullIdentity, KeptFacesAreBitIdenticalToThePinnedDigests) {
  using S = OcclusionCullingStrategy;
  using A = OcclusionCullAction;
  resultdigest::ExpectPinnedDigests({
      {"FacesRemoved", 0x85a8071cee3ea7f6ull, [] { return Cull(With(S::PerFace, A::RemoveHiddenFaces)); }},
      {"FrontFacesGrownMarkedByValue", 0x75af516153acea87ull,
       [] {
         OcclusionCullSettings settings = With(S::PerFace, A::MarkHiddenFacesByValue);
         settings.IgnoreBackFaces = true;
         settings.VisibleFaceExpansion = 1;
         return Cull(settings);
       }},
      {"SubMeshesMarkedBlack", 0x12bb1107e94802ceull,
       [] { return Cull(With(S::SubMeshByFaceSubMeshIndices, A::MarkHiddenFacesBlack)); }},
      {"ShellsAsVertexWeights", 0x8421002f15d75a2cull,
       [] { return Cull(With(S::ShellByConnectedFaces, A::WriteHiddenVertexWeights)); }},
  });
  TakeLog();
}

}  // namespace
