// The attribute-aware (0) and geometric (1) strategies through the public header: one table of
// channel mixes reaches every attribute count N from 5 to 35, some N by two different channel sets.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "HostLibrary.h"

using namespace Meshvane;
using hosttest::HostTest;

namespace {

struct ChannelMix {
  std::vector<uint32_t> texCoords;  // channel 0 always (a valid mesh has it)
  std::vector<uint32_t> colors;
  uint32_t Count() const { return 3 + 2 * uint32_t(texCoords.size()) + 4 * uint32_t(colors.size()); }
};

// N = 3 + 2T + 4C; N = 9 and N = 19 twice, channels not always the lowest-numbered.
const ChannelMix kMixes[] = {
    {{0}, {}},
    {{0, 3}, {}},
    {{0, 4, 7}, {}},
    {{0}, {2}},
    {{0, 5}, {0}},
    {{0}, {1, 3}},
    {{0, 2, 4, 6, 1, 3}, {}},
    {{0, 1, 7}, {0, 3}},
    {{0, 1, 2, 3, 4, 5, 6, 7}, {}},
    {{0, 6}, {0, 2, 3}},
    {{0}, {0, 1, 2, 3}},
    {{0, 1, 2, 3, 4, 5, 6, 7}, {3}},
    {{0, 1, 2, 3, 4, 6, 7}, {1, 2}},
    {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 2}},
    {{0, 1, 2, 3, 5, 6, 7}, {0, 1, 3}},
    {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2}},
    {{0, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3}},
    {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3}},
};

uint64_t FaceCount(const IMeshvaneMesh* mesh) {
  uint64_t wedges = 0;
  mesh->GetWedgeIndices(&wedges);
  return wedges / 3;
}

bool HasTexCoords(const IMeshvaneMesh* mesh, uint32_t channel) {
  uint64_t count = 0;
  return mesh->GetWedgeTexCoords(channel, &count) != nullptr && count > 0;
}
bool HasColors(const IMeshvaneMesh* mesh, uint32_t channel) {
  uint64_t count = 0;
  return mesh->GetWedgeColors(channel, &count) != nullptr && count > 0;
}

// A seamed sphere (channel 0 with its longitude seam) with the mix's other channels derived from
// the first and from the normals, so every channel is smooth away from the seam.
void FillMix(IMeshvaneMesh* mesh, const ChannelMix& mix) {
  generated::FillSeamedUvSphere(mesh, 32, 16, 1.5f);
  uint64_t wedges = 0;
  mesh->GetWedgeIndices(&wedges);
  std::vector<MeshvaneVector2<float>> base(mesh->GetWedgeTexCoords(0), mesh->GetWedgeTexCoords(0) + wedges);
  const MeshvaneVector3<float>* normals = mesh->GetWedgeNormals();
  std::vector<MeshvaneVector3<float>> n(normals, normals + wedges);
  for (uint32_t c : mix.texCoords) {
    if (c == 0) continue;
    mesh->ResizeWedgeTexCoords(c, wedges);
    MeshvaneVector2<float>* uv = mesh->GetWedgeTexCoords(c);
    for (uint64_t w = 0; w < wedges; ++w) uv[w] = MeshvaneVector2<float>(base[w].x * c + 0.1f, base[w].y * 0.5f + 0.05f * c);
  }
  for (uint32_t c : mix.colors) {
    mesh->ResizeWedgeColors(c, wedges);
    MeshvaneColorRGBA<float>* colors = mesh->GetWedgeColors(c);
    for (uint64_t w = 0; w < wedges; ++w)
      colors[w] = MeshvaneColorRGBA<float>(0.5f + 0.5f * n[w].x, 0.5f + 0.5f * n[w].y, 0.5f + 0.5f * n[w].z,
                                           1.0f - 0.1f * c);
  }
}

class OptimizeStrategiesHostTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    operation = sdk->AllocOptimizeOperation();
  }
  void TearDown() override {
    sdk->DeallocOptimizeOperation(operation);
    HostTest::TearDown();
  }
  IOptimizeOperation* operation = nullptr;
};

}  // namespace

// Every N from 5 to 35 through Execute, both strategies, into a separate output and into the input
// itself. The loop stops once the live faces are at or below the target; the last collapse may
// take a seam's partner faces with it, and the output's degenerate-face removal may drop a few more,
// so the output lies between 90 % of the target and the target.
TEST_F(OptimizeStrategiesHostTest, EveryAttributeCountRunsWithTheInputsChannels) {
  std::vector<bool> reached(36, false);
  for (const ChannelMix& mix : kMixes) {
    for (uint32_t strategy : {0u, 1u}) {
      for (bool inPlace : {false, true}) {
        const std::string what = "N " + std::to_string(mix.Count()) + " strategy " + std::to_string(strategy) +
                                 (inPlace ? " in place" : "");
        IMeshvaneMesh* input = sdk->AllocMesh();
        IMeshvaneMesh* output = inPlace ? input : sdk->AllocMesh();
        FillMix(input, mix);
        ASSERT_TRUE(input->IsValid()) << what;
        const uint64_t inputFaces = FaceCount(input);
        OptimizeSettings s;
        s.AlgorithmStrategy = strategy;
        s.TargetTriangleRatio = 0.25f;
        const uint64_t target = inputFaces / 4;
        const OptimizeResult r = operation->Execute(input, output, s);
        EXPECT_TRUE(r.Success) << what;
        EXPECT_TRUE(std::isfinite(r.MeshDeviation) && r.MeshDeviation >= 0.0f) << what;
        EXPECT_TRUE(output->IsValid()) << what;
        EXPECT_LE(FaceCount(output), target) << what;
        EXPECT_GE(FaceCount(output), target * 9 / 10) << what;
        for (uint32_t c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c) {
          const bool wanted = std::find(mix.texCoords.begin(), mix.texCoords.end(), c) != mix.texCoords.end();
          EXPECT_EQ(HasTexCoords(output, c), wanted) << what << " texture channel " << c;
        }
        for (uint32_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) {
          const bool wanted = std::find(mix.colors.begin(), mix.colors.end(), c) != mix.colors.end();
          EXPECT_EQ(HasColors(output, c), wanted) << what << " colour channel " << c;
        }
        EXPECT_EQ(Log(), "") << what;
        sdk->ClearLog();
        if (!inPlace) sdk->DeallocMesh(output);
        sdk->DeallocMesh(input);
      }
    }
    reached[mix.Count()] = true;
  }
  for (uint32_t n = 5; n <= 35; n += 2) EXPECT_TRUE(reached[n]) << "N " << n;
}
