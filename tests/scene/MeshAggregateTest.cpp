// The aggregate of the merge, imposter and remesh: the rule for added meshes.
#include <gtest/gtest.h>

#include "MessageLogCapture.h"
#include "TestMeshes.h"
#include "scene/MeshAggregate.h"

using namespace Meshvane;

namespace {

class MeshAggregateTest : public meshtest::LogTest {};

TEST_F(MeshAggregateTest, ArraysThatDoNotFitTheirCountsAreRefusedWithALine) {
  MeshvaneMesh aggregate;
  MeshvaneMesh broken = meshtest::MakeQuad();
  broken.WedgeNormals.pop_back();
  EXPECT_FALSE(AppendToMeshAggregate(aggregate, &broken, EmptyMeshRule::Refuse));
  EXPECT_EQ(TakeLog(),
            "ERROR: Mesh with invalid WedgeNormals size\n"
            "ERROR: Specified mesh was not added: its arrays do not fit its vertex, wedge and face counts.\n");
  EXPECT_TRUE(aggregate.IsEmpty());
  const MeshvaneMesh quad = meshtest::MakeQuad();
  EXPECT_TRUE(AppendToMeshAggregate(aggregate, &quad, EmptyMeshRule::Refuse));
  EXPECT_TRUE(AppendToMeshAggregate(aggregate, &quad, EmptyMeshRule::Refuse));
  EXPECT_EQ(aggregate.GetFaceCount(), 2 * quad.GetFaceCount());
  EXPECT_EQ(TakeLog(), "");
}

// The imposter's polygonal part: an empty mesh goes on to the property rule and the append, which
// refuses it silently after the aggregate took over its properties.
TEST_F(MeshAggregateTest, EmptyMeshUnderTheSecondRuleFixesTheProperties) {
  MeshvaneMesh aggregate;
  MeshvaneMesh empty;
  empty.SetFrontFaceWindingOrder(0);
  empty.SetMeshFormatType(0);
  EXPECT_FALSE(AppendToMeshAggregate(aggregate, &empty, EmptyMeshRule::Refuse));
  EXPECT_EQ(aggregate.GetMeshFormatType(), 1);
  EXPECT_FALSE(AppendToMeshAggregate(aggregate, &empty, EmptyMeshRule::CheckAndAppend));
  EXPECT_EQ(aggregate.GetFrontFaceWindingOrder(), 0);
  EXPECT_EQ(aggregate.GetMeshFormatType(), 0);
  EXPECT_EQ(TakeLog(), "");
  // Still empty: the first mesh with faces fixes them again.
  MeshvaneMesh quad = meshtest::MakeQuad();  // winding 1, format 1
  EXPECT_TRUE(AppendToMeshAggregate(aggregate, &quad, EmptyMeshRule::CheckAndAppend));
  EXPECT_EQ(aggregate.GetFrontFaceWindingOrder(), 1);
  EXPECT_EQ(aggregate.GetMeshFormatType(), 1);
  // Once the aggregate holds faces, a differing mesh is refused with the property's line.
  quad.SetMeshFormatType(0);
  EXPECT_FALSE(AppendToMeshAggregate(aggregate, &quad, EmptyMeshRule::CheckAndAppend));
  EXPECT_EQ(TakeLog(),
            "ERROR: MeshFormatType does not match aggregated mesh. The aggregated mesh uses the MeshFormatType from "
            "the first mesh added.\n");
}

}  // namespace
