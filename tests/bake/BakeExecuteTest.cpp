// IBakeOperation::Execute inside the library: the order of its passes, its sizes, its refusals and
// the pages it leaves.
#include <gtest/gtest.h>

#include "BakeTestSupport.h"
#include "MessageLogCapture.h"
#include "bake/BakeOperation.h"
#include "material/MeshvaneMaterial.h"
#include "material/TypedTexturePage.h"

using namespace Meshvane;

namespace {

class BakeExecuteTest : public meshtest::LogTest {};

}  // namespace

TEST_F(BakeExecuteTest, SelfBakeOfAQuadGivesItsOwnNormal) {
  MeshvaneMesh source = meshtest::MakeQuad(), target = meshtest::MakeQuad();
  BakeOperation operation(nullptr);
  BakeSettings settings;
  settings.OutputSettings.NormalTangentSpace = true;
  const BakeResult result = operation.Execute(&source, &target, settings);
  ASSERT_TRUE(result.Success) << TakeLog();
  auto* page = dynamic_cast<TexturePageUInt16RGB*>(static_cast<MeshvaneMaterial*>(result.BakeMaterial)->GetTexturePage("NormalObjectSpace"));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetWidth(), 1024u);
  auto p = page->GetPixels()[512 * 1024 + 512];
  EXPECT_EQ(p[0], 32767);
  EXPECT_EQ(p[1], 32767);
  EXPECT_EQ(p[2], 65535);
  auto* tangent = dynamic_cast<TexturePageUInt16RGB*>(static_cast<MeshvaneMaterial*>(result.BakeMaterial)->GetTexturePage("NormalTangentSpace"));
  auto q = tangent->GetPixels()[512 * 1024 + 512];
  EXPECT_EQ(q[0], 32767);
  EXPECT_EQ(q[1], 32767);
  EXPECT_EQ(q[2], 65535);
}
