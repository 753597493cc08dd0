// One mesh remeshed in four units (2^-10, 1, 2^10 and 2^17 times its size: powers of two scale float
// positions exactly) gives the same result up to the scale, in both modes: the face count, and the
// surface error measured against the input's diagonal. A cube placed 0, 1 or 10 of its sizes away
// from the origin gives the same face count too.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "HostMeshScale.h"
#include "MaterialHostFixture.h"
#include "PointTriangleDistance.h"

using namespace Meshvane;

namespace {

using V3 = MeshvaneVector3<float>;

struct Outcome {
  bool success = false;
  uint64_t faces = 0;
  double errorShare = 0.0;  // the output's largest distance to the input over the input's box diagonal
};

// Remeshes `input` with positions p x scale + offset at a small resolution and the default quality
// level: the density the operation chooses itself is what must not depend on the unit.
Outcome Remesh(IMeshvane* sdk, IMeshvaneMaterialData* data, IMeshvaneMesh* input, uint32_t mode, float scale,
               float offset) {
  uint64_t count = 0;
  V3* positions = input->GetVertexPositions(&count);
  const std::vector<V3> original(positions, positions + count);
  for (uint64_t v = 0; v < count; ++v) {
    positions[v] = positions[v] * scale + V3(offset, offset, offset);
  }
  IMeshvaneMesh* output = sdk->AllocMesh();
  IRemeshingOperation* remesh = sdk->AllocRemeshingOperation();
  remesh->SetMaterialData(data);
  Outcome outcome;
  if (remesh->AddMesh(input)) {
    RemeshingSettings settings;
    settings.Mode = mode;
    settings.Resolution = 40;
    settings.UnwrapStrategy = 2;  // the cheapest; the layout is not what is compared
    outcome.success = remesh->Execute(output, settings).Success;
    outcome.faces = hosttest::FaceCount(output);
    if (outcome.faces > 0) outcome.errorShare = surfacedistance::DirectedDistance(output, input) / surfacedistance::BoxDiagonalOf(input);
  }
  sdk->DeallocRemeshingOperation(remesh);
  sdk->DeallocMesh(output);
  std::copy(original.begin(), original.end(), positions);
  return outcome;
}

struct MeshCase {
  const char* name;
  void (*fill)(IMeshvaneMesh* mesh);
  uint32_t mode;
};

void PrintTo(const MeshCase& c, std::ostream* os) { *os << c.name; }

class UnitScaleRemeshHostTest : public hosttest::MaterialHostTest, public ::testing::WithParamInterface<MeshCase> {
 protected:
  void SetUp() override {
    MaterialHostTest::SetUp();
    data->SetDefaultTexturePageSize(64, 64);
  }
};

void FillScan(IMeshvaneMesh* mesh) { generated::FillScanSurface(mesh, 36); }
void FillTorus(IMeshvaneMesh* mesh) { generated::FillBumpyTorus(mesh, 40); }

}  // namespace

TEST_P(UnitScaleRemeshHostTest, EveryScaleGivesTheSameResultUpToTheScale) {
  IMeshvaneMesh* input = sdk->AllocMesh();
  GetParam().fill(input);
  const Outcome reference = Remesh(sdk, data, input, GetParam().mode, 1.0f, 0.0f);
  ASSERT_TRUE(reference.success) << Log();
  ASSERT_GT(reference.faces, 0u);
  EXPECT_LT(reference.errorShare, 0.05);
  for (const int exponent : {-10, 10, 17}) {
    const float scale = std::ldexp(1.0f, exponent);
    SCOPED_TRACE(::testing::Message() << "scale 2^" << exponent);
    const Outcome o = Remesh(sdk, data, input, GetParam().mode, scale, 0.0f);
    ASSERT_TRUE(o.success) << Log();
    EXPECT_NEAR(double(o.faces), double(reference.faces), 0.02 * double(reference.faces));
    EXPECT_NEAR(o.errorShare, reference.errorShare, 0.1 * reference.errorShare);
  }
  sdk->DeallocMesh(input);
  EXPECT_EQ(Log(), "");
}

INSTANTIATE_TEST_SUITE_P(Meshes, UnitScaleRemeshHostTest,
                         ::testing::Values(MeshCase{"ScanVoxelSurface", FillScan, 0},
                                           MeshCase{"ScanDecimationOnly", FillScan, 1},
                                           MeshCase{"BumpyTorusVoxelSurface", FillTorus, 0},
                                           MeshCase{"BumpyTorusDecimationOnly", FillTorus, 1}),
                         [](const ::testing::TestParamInfo<MeshCase>& info) { return std::string(info.param.name); });

// A unit cube of 12 faces at the origin and 1 and 10 of its sizes away: the same face count and
// error (the working frame is centred on the mesh, so where it lies changes nothing but the float
// rounding of the step back to the host's frame).
TEST_F(UnitScaleRemeshHostTest, CubeOffTheOriginGivesTheSameFaceCount) {
  IMeshvaneMesh* cube = sdk->AllocMesh();
  cube->ResizeVertexPositions(8);
  V3* p = cube->GetVertexPositions();
  for (uint32_t i = 0; i < 8; ++i) p[i] = V3(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1));
  const uint32_t corners[36] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                1, 3, 7, 1, 7, 5, 3, 2, 6, 3, 6, 7, 2, 0, 4, 2, 4, 6};
  cube->ResizeWedgeIndices(36);
  std::copy(corners, corners + 36, cube->GetWedgeIndices());
  cube->RepairAttributes();
  sdk->ClearLog();  // the repair reports the arrays it made
  const Outcome reference = Remesh(sdk, data, cube, 0, 1.0f, 0.0f);
  ASSERT_TRUE(reference.success) << Log();
  ASSERT_GE(reference.faces, 12u);
  for (const float offset : {1.0f, 10.0f}) {
    SCOPED_TRACE(::testing::Message() << "offset " << offset);
    const Outcome o = Remesh(sdk, data, cube, 0, 1.0f, offset);
    ASSERT_TRUE(o.success) << Log();
    EXPECT_EQ(o.faces, reference.faces);
    EXPECT_NEAR(o.errorShare, reference.errorShare, 0.1 * reference.errorShare + 1e-6);
  }
  sdk->DeallocMesh(cube);
  EXPECT_EQ(Log(), "");
}
