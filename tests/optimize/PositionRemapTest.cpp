/*
 * Checks how decimated vertices are turned into a compact position list and a table from old
 * vertex to new position. Vertices join when they have the same position and sub-mesh and, where
 * skin weights exist, weights that agree closely with those of the first vertex of their group,
 * the head. The local Remap function builds the decimator that carries the weights, calls the
 * generator and returns both buffers, and refused joins are checked through the captured log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "MessageLogCapture.h"
#include "optimize/PositionRemap.h"
#include "optimize/decimation/PositionOnlyDecimation.h"

using namespace Meshvane;

namespace {

struct Remapped {
  std::vector<MeshvaneVector3<float>> positions;
  std::vector<uint32_t> remap;
};

DecimationVertexCore Vertex(double x, double y, double z, uint32_t subMesh = 0) {
  DecimationVertexCore v{};
  v.Position = DecimationVector(x, y, z);
  v.SubMeshId = subMesh;
  return v;
}

Remapped Remap(const std::vector<DecimationVertexCore>& vertices, const std::vector<std::vector<float>>& skin = {},
               double scale = 1.0) {
  PositionOnlyDecimation decimator;
  if (!skin.empty()) {
    // The table takes its width from the first row, so all rows must have the same length. With no
    // rows given, the decimator holds no skin data.
    decimator._skinningData.Assign(static_cast<uint32_t>(skin.size()), static_cast<uint32_t>(skin[0].size()));
    for (uint32_t v = 0; v < skin.size(); ++v)
      std::copy(skin[v].begin(), skin[v].end(), decimator._skinningData.Row(v).begin());
  }
  Remapped r;
  r.positions.push_back(MeshvaneVector3<float>(9, 9, 9));  // emptied first
  r.remap = {7, 7, 7, 7, 7};
  // The last argument multiplies the positions: at scale 2 the factor is 0.5, so 200 becomes 100.
  GenerateRemapBufferForPositions(vertices, r.positions, r.remap, decimator, 0.0, 1.0 / scale);
  return r;
}

using Vec3f = MeshvaneVector3<float>;

class PositionRemap : public meshtest::LogTest {};

}  // namespace

TEST_F(PositionRemap, JoinsOnlyIdenticalPositionsOfOneSubMesh) {
  EXPECT_TRUE(Remap({}).positions.empty());
  EXPECT_TRUE(Remap({}).remap.empty());

  // The second vertex comes out first, so output follows position order, not input order. Entry i
  // of the table is the new index of vertex i.
  const Remapped ordered = Remap({Vertex(1, 1, 1), Vertex(0, 0, 0)});
  EXPECT_EQ(ordered.positions, (std::vector<Vec3f>{Vec3f(0, 0, 0), Vec3f(1, 1, 1)}));
  EXPECT_EQ(ordered.remap, (std::vector<uint32_t>{1, 0}));

  EXPECT_EQ(Remap({Vertex(2, 3, 4), Vertex(2, 3, 4)}).remap, (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(Remap({Vertex(2, 3, 4, 0), Vertex(2, 3, 4, 1)}).positions.size(), 2u);
  EXPECT_EQ(Remap({Vertex(1, 0, 0), Vertex(0, 1, 0)}).positions.size(), 2u);  // equal keys, other places
  // Negative zero compares equal to zero, so both must land on one position.
  EXPECT_EQ(Remap({Vertex(0, 0, 0), Vertex(-0.0, -0.0, -0.0)}).positions.size(), 1u);
  EXPECT_EQ(Remap({Vertex(200, 400, 600)}, {}, 2.0).positions[0], Vec3f(100, 200, 300));
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(PositionRemap, SkinWeightsMustAgreeWithTheHead) {
  // A weight difference of 0.00005 is accepted here, while 0.0002 is refused below.
  EXPECT_EQ(Remap({Vertex(1, 2, 3), Vertex(1, 2, 3)}, {{0.5f, 0.5f}, {0.50005f, 0.5f}}).positions.size(), 1u);
  EXPECT_EQ(TakeLog(), "");

  const Remapped apart = Remap({Vertex(1, 2, 3), Vertex(1, 2, 3)}, {{0.5f, 0.5f}, {0.5002f, 0.5f}});
  EXPECT_EQ(apart.positions.size(), 2u);
  EXPECT_NE(apart.remap[0], apart.remap[1]);
  const std::string log = TakeLog();
  // Either vertex may become the head, so both wordings of the message are accepted.
  EXPECT_TRUE(log == "WARNING: GenerateRemapBufferForPositions: not remapping vertex 1 to 0 due to bone weight mismatch.\n" ||
              log == "WARNING: GenerateRemapBufferForPositions: not remapping vertex 0 to 1 due to bone weight mismatch.\n")
      << log;

  // Different zero patterns never merge, however close the weights.
  EXPECT_EQ(Remap({Vertex(1, 2, 3), Vertex(1, 2, 3)}, {{0.0f, 1.0f}, {0.00001f, 0.99999f}}).positions.size(), 2u);
  TakeLog();

  // The head is the reference: a vertex close to a member but not to the head stays apart.
  const Remapped chain = Remap({Vertex(0, 0, 0), Vertex(0, 0, 0), Vertex(0, 0, 0)},
                               {{0.5f, 0.5f}, {0.50008f, 0.5f}, {0.50016f, 0.5f}});
  // Vertex 2 is 0.00008 from vertex 1 but 0.00016 from vertex 0, so one group of three is not
  // allowed.
  EXPECT_EQ(chain.positions.size(), 2u);
  EXPECT_EQ(TakeLog().find("WARNING"), 0u);
  for (uint32_t entry : chain.remap) EXPECT_LT(entry, 2u);
}
