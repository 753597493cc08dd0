// Every unwrap strategy, the UV pack and the mesh merge's pack through the public header, on a
// scan-like surface and a bumpy torus stored at 2^-10, 1, 2^10 and 2^17 times their size. Powers of
// two scale float positions exactly, so a layout measured only against its own geometry comes out
// the same in every unit: no face overlaps another (by the checker's exact test), and the charts
// and the share of the texture they cover stay within 2 % of the scale-1 run.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "../support/UvLayoutChecks.h"
#include "../support/UvPackFixtures.h"
#include "HostLibrary.h"
#include "HostMergeCopies.h"

using namespace Meshvane;

namespace {

using Vec2 = MeshvaneVector2<float>;
using Vec3 = MeshvaneVector3<float>;

constexpr uint32_t kTextureSide = 1024;
// The scale-1 run first: the others are compared with it.
const int kExponents[] = {0, -10, 10, 17};

enum class Operation { ChartPartition, ShellGrowing, HardSurfaceAxial, UVPack, MeshMerge };

struct Row {
  const char* name;
  Operation operation;
  bool torus;  // else the scan-like surface
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

struct Layout {
  bool success = false;
  std::string log;
  uvcheck::UvLayoutReport report;
  uvcheck::UvOverlapReport overlap;
};

class UnitScaleUvHostTest : public hosttest::HostTest, public ::testing::WithParamInterface<Row> {
 protected:
  // The mesh, its positions and (for the packs, whose sets are in the mesh's unit) its texture
  // coordinates scaled by 2^exponent. The torus' coordinates are its own chart cut into four bands;
  // the scan's are a box projection, which falls into many shells.
  // The chart partition measures exact geodesic distances on meshes of this size: it gets the
  // smaller meshes.
  IMeshvaneMesh* Mesh(bool torus, bool small, int exponent) {
    IMeshvaneMesh* mesh = sdk->AllocMesh();
    meshes.push_back(mesh);
    if (torus) {
      generated::FillBumpyTorus(mesh, small ? 28 : 36);
    } else {
      generated::FillScanSurface(mesh, small ? 22 : 30);
    }
    uint64_t vertexCount = 0, wedgeCount = 0;
    Vec3* positions = mesh->GetVertexPositions(&vertexCount);
    mesh->GetWedgeIndices(&wedgeCount);
    for (uint64_t v = 0; v < vertexCount; ++v) {
      positions[v] = Vec3(std::ldexp(positions[v].x, exponent), std::ldexp(positions[v].y, exponent),
                          std::ldexp(positions[v].z, exponent));
    }
    if (!torus) {
      uvfixture::BoxProjectTexCoords(mesh);
      return mesh;
    }
    Vec2* texCoords = mesh->GetWedgeTexCoords(0);
    for (uint64_t f = 0; f < wedgeCount / 3; ++f) {
      // Four bands of the torus' own chart, each moved apart as a shell of its own.
      const float band = std::floor((texCoords[3 * f].y + texCoords[3 * f + 1].y + texCoords[3 * f + 2].y) / 3.0f * 4.0f);
      for (uint64_t w = 3 * f; w < 3 * f + 3; ++w) {
        texCoords[w] = Vec2(std::ldexp(texCoords[w].x + 2.0f * band, exponent), std::ldexp(texCoords[w].y, exponent));
      }
    }
    return mesh;
  }

  Layout Run(const Row& row, int exponent) {
    IMeshvaneMesh* input = Mesh(row.torus, row.operation == Operation::ChartPartition, exponent);
    IMeshvaneMesh* output = sdk->AllocMesh();
    meshes.push_back(output);
    Layout layout;
    switch (row.operation) {
      case Operation::ChartPartition:
      case Operation::ShellGrowing:
      case Operation::HardSurfaceAxial: {
        IUnwrapOperation* unwrap = sdk->AllocUnwrapOperation();
        UnwrapSettings settings;
        settings.UnwrapStrategy = row.operation == Operation::ChartPartition ? 0u
                                  : row.operation == Operation::ShellGrowing ? 1u
                                                                             : 2u;
        layout.success = unwrap->Execute(input, output, settings).Success;
        sdk->DeallocUnwrapOperation(unwrap);
        break;
      }
      case Operation::UVPack: {
        IUVPackOperation* pack = sdk->AllocUVPackOperation();
        layout.success = pack->Execute(input, output, UVPackSettings()).Success;
        sdk->DeallocUVPackOperation(pack);
        break;
      }
      case Operation::MeshMerge:
        // Two copies on two materials, side by side.
        layout.success =
            hosttest::MergeTwoCopies(sdk, input, std::ldexp(8.0f, exponent), kTextureSide, MeshMergeSettings(), output);
        break;
    }
    layout.log = Log();
    sdk->ClearLog();
    if (layout.success) {
      uvcheck::UvLayoutOptions options;
      options.width = options.height = kTextureSide;
      layout.report = uvcheck::CheckUvLayout(output, options);
      layout.overlap = uvcheck::CheckUvOverlapExactly(output);
    }
    return layout;
  }

  void TearDown() override {
    for (IMeshvaneMesh* mesh : meshes) sdk->DeallocMesh(mesh);
    HostTest::TearDown();
  }
  std::vector<IMeshvaneMesh*> meshes;
};

}  // namespace

TEST_P(UnitScaleUvHostTest, EveryUnitGivesTheSameCleanLayout) {
  Layout reference;
  for (const int exponent : kExponents) {
    SCOPED_TRACE(::testing::Message() << "scale 2^" << exponent);
    const Layout layout = Run(GetParam(), exponent);
    ASSERT_TRUE(layout.success) << layout.log;
    EXPECT_EQ(layout.log, "");
    EXPECT_EQ(layout.report.outOfBoundsWedges, 0u) << layout.report.Summary();
    EXPECT_EQ(layout.overlap.Pairs(), 0u) << "faces " << layout.overlap.faceA << " and " << layout.overlap.faceB;
    EXPECT_EQ(layout.report.flippedFaces, 0u) << layout.report.Summary();
    if (exponent == 0) {
      reference = layout;
      continue;
    }
    EXPECT_NEAR(double(layout.report.chartCount), double(reference.report.chartCount),
                0.02 * reference.report.chartCount);
    EXPECT_NEAR(layout.report.utilisation, reference.report.utilisation, 0.02 * reference.report.utilisation);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, UnitScaleUvHostTest,
    ::testing::Values(Row{"ChartPartitionScan", Operation::ChartPartition, false},
                      Row{"ChartPartitionTorus", Operation::ChartPartition, true},
                      Row{"ShellGrowingScan", Operation::ShellGrowing, false},
                      Row{"ShellGrowingTorus", Operation::ShellGrowing, true},
                      Row{"HardSurfaceAxialScan", Operation::HardSurfaceAxial, false},
                      Row{"HardSurfaceAxialTorus", Operation::HardSurfaceAxial, true},
                      Row{"UVPackScan", Operation::UVPack, false}, Row{"UVPackTorus", Operation::UVPack, true},
                      Row{"MeshMergeScan", Operation::MeshMerge, false},
                      Row{"MeshMergeTorus", Operation::MeshMerge, true}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
