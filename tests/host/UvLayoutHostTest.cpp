// The UV layout checker works on meshes that live in the loaded library, through the public
// interface only, as the host tests of the UV operations use it.
#include "../../examples/GeneratedMeshes.h"
#include "../support/UvLayoutChecks.h"
#include "HostLibrary.h"

using UvLayoutHostTest = hosttest::HostTest;

TEST_F(UvLayoutHostTest, ChecksALibraryMesh) {
  Meshvane::IMeshvaneMesh* mesh = sdk->AllocMesh();
  generated::FillBumpyTorus(mesh, 24);
  uvcheck::UvLayoutOptions options;
  options.width = options.height = 256;
  uvcheck::UvLayoutReport report = uvcheck::CheckUvLayout(mesh, options);
  EXPECT_TRUE(report.IsClean()) << report.Summary();
  EXPECT_EQ(report.faceCount, 2u * 24 * 24);
  EXPECT_EQ(report.chartCount, 1u);
  // Squeezing the layout into the left half doubles the stretch along u.
  uint64_t count = 0;
  Meshvane::MeshvaneVector2<float>* uv = mesh->GetWedgeTexCoords(0, &count);
  for (uint64_t w = 0; w < count; ++w) uv[w].x *= 0.5f;
  const double squeezed = uvcheck::CheckUvLayout(mesh, options).stretch;
  EXPECT_GT(squeezed, report.stretch);
  EXPECT_EQ(uvcheck::CheckUvLayout(mesh, options).utilisation, 0.5);
  sdk->DeallocMesh(mesh);
}
