// The mesh toolkit as a host sees it: allocated from the main object, driven through the header.
#include <cmath>

#include "HostLibrary.h"

using namespace Meshvane;
using hosttest::HostTest;

namespace {

// One triangle with a normal, tangent frame and texture coordinates per corner.
void FillTriangle(IMeshvaneMesh* mesh) {
  // Fills the arrays that the toolkit needs to accept the mesh as input; colors, sub-mesh indices
  // and optimizer weights stay empty. Each corner lies on its own axis and normal, tangent and
  // binormal follow x, y and z, so the effect of a rotation can be read off directly.
  mesh->ResizeVertexPositions(3);
  mesh->ResizeWedgeIndices(3);
  mesh->ResizeWedgeNormals(3);
  mesh->ResizeWedgeTangents(3);
  mesh->ResizeWedgeBinormals(3);
  mesh->ResizeWedgeTexCoords(0, 3);
  mesh->ResizeFaceMaterialIndices(1);
  mesh->ResizeFaceSmoothingGroups(1);
  const MeshvaneVector3<float> corners[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (uint32_t i = 0; i < 3; ++i) {
    mesh->GetVertexPositions()[i] = corners[i];
    mesh->GetWedgeIndices()[i] = i;
    mesh->GetWedgeNormals()[i] = MeshvaneVector3<float>(1, 0, 0);
    mesh->GetWedgeTangents()[i] = MeshvaneVector3<float>(0, 1, 0);
    mesh->GetWedgeBinormals()[i] = MeshvaneVector3<float>(0, 0, 1);
  }
}

TEST_F(HostTest, MeshToolKitRunsThroughTheHostInterface) {
  IMeshToolKitOperation* op = sdk->AllocMeshToolKitOperation();
  ASSERT_NE(op, nullptr);
  IMeshvaneMesh* input = sdk->AllocMesh();
  IMeshvaneMesh* output = sdk->AllocMesh();
  FillTriangle(input);

  // Default settings ask for no change: the triangle arrives in the output and nothing is logged.
  MeshToolKitSettings settings;
  EXPECT_TRUE(op->Execute(input, output, settings).Success);
  EXPECT_EQ(Log(), "");
  uint64_t count = 0;
  output->GetWedgeIndices(&count);
  EXPECT_EQ(count, 3u);

  // The angles are in degrees. A quarter turn about z takes (1, 0, 0) to (0, 1, 0), for the first
  // position and its normal alike. The checks allow a small tolerance because the cosine of 90
  // degrees does not come out as exactly 0 in floating point.
  settings.Rotation = MeshvaneVector3<float>(0, 0, 90);
  EXPECT_TRUE(op->Execute(input, output, settings).Success);
  const MeshvaneVector3<float> p = output->GetVertexPositions()[0];
  EXPECT_NEAR(p.x, 0.0f, 1e-6f);
  EXPECT_NEAR(p.y, 1.0f, 1e-6f);
  EXPECT_NEAR(output->GetWedgeNormals()[0].y, 1.0f, 1e-6f);
  EXPECT_EQ(Log(), "MeshToolKit: Rotated mesh by 0.00 0.00 90.00\n");
  EXPECT_EQ(input->GetVertexPositions()[0].x, 1.0f);  // the input is never changed

  sdk->DeallocMeshToolKitOperation(op);
  // Freeing null has to be harmless.
  sdk->DeallocMeshToolKitOperation(nullptr);
  sdk->DeallocMesh(input);
  sdk->DeallocMesh(output);
}

TEST_F(HostTest, MeshToolKitRefusesNullAndInvalidMeshes) {
  IMeshToolKitOperation* op = sdk->AllocMeshToolKitOperation();
  IMeshvaneMesh* input = sdk->AllocMesh();
  IMeshvaneMesh* output = sdk->AllocMesh();
  const MeshToolKitSettings settings;
  EXPECT_FALSE(op->Execute(nullptr, output, settings).Success);
  EXPECT_FALSE(op->Execute(input, nullptr, settings).Success);
  EXPECT_EQ(Log(), "ERROR: Input mesh pointer is null.\nERROR: Output mesh pointer is null.\n");
  sdk->ClearLog();

  FillTriangle(input);
  input->GetWedgeIndices()[2] = 7;
  // The output gets content of its own first, so that the refused call can be seen to leave it
  // alone: its index 2 stays 2 and does not become the 7 of the input.
  FillTriangle(output);
  EXPECT_FALSE(op->Execute(input, output, settings).Success);
  const std::string log = Log();
  // Searched for, not compared as a whole, since the validation may log its own line about the bad
  // index as well.
  EXPECT_NE(log.find("ERROR: Invalid input mesh.\n"), std::string::npos) << log;
  EXPECT_EQ(output->GetWedgeIndices()[2], 2u);

  sdk->DeallocMeshToolKitOperation(op);
  sdk->DeallocMesh(input);
  sdk->DeallocMesh(output);
}

}  // namespace
