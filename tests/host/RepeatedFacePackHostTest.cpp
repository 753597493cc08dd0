// Scans often hold a face twice, the second time with its corners turned: the same three
// vertices in the same winding. After a box projection each such pair whose axis differs from its
// neighbours' is a shell of its own, and the shells that hold a repeat must take their room like
// any other: through the UV pack and the mesh merge's pack, at several gutters and in every
// rotation mode, no sample is covered by two shells, no two faces of different shells overlap
// (by the checker's exact test), and every two shells keep at least the gutter apart.
#include <cstdint>
#include <string>
#include <vector>

#include "../support/UvLayoutChecks.h"
#include "../support/UvPackFixtures.h"
#include "HostLibrary.h"
#include "HostMergeCopies.h"

using namespace Meshvane;

namespace {

constexpr uint32_t kTextureSide = 1024;

enum class Fixture { Triangles, Scan };
enum class Operation { UVPack, MeshMerge };

class RepeatedFacePackHostTest : public hosttest::HostTest {
 protected:
  void TearDown() override {
    for (IMeshvaneMesh* mesh : meshes) sdk->DeallocMesh(mesh);
    HostTest::TearDown();
  }
  IMeshvaneMesh* NewMesh() {
    meshes.push_back(sdk->AllocMesh());
    return meshes.back();
  }
  // 600 separate triangles with every second one repeated, or the scan-like surface with every
  // seventh face repeated.
  IMeshvaneMesh* Input(Fixture fixture) {
    IMeshvaneMesh* mesh = NewMesh();
    if (fixture == Fixture::Triangles) {
      uvfixture::FillSeparateTriangles(mesh, 600, 2);
    } else {
      uvfixture::FillScanWithTurnedRepeats(mesh, 60, 7);
    }
    return mesh;
  }
  // The pack from channel 0 into channel 1, or the merge of two copies on two materials side by
  // side into channel 0; the channel that holds the layout, or -1 on failure.
  int Run(IMeshvaneMesh* input, IMeshvaneMesh* output, Operation operation, uint32_t gutter, uint32_t mode) {
    if (operation == Operation::UVPack) {
      IUVPackOperation* pack = sdk->AllocUVPackOperation();
      UVPackSettings settings;
      settings.TextureWidth = settings.TextureHeight = kTextureSide;
      settings.GutterSize = gutter;
      settings.ShellRotationMode = mode;
      settings.TexCoordIndexOutput = 1;
      const bool success = pack->Execute(input, output, settings).Success;
      sdk->DeallocUVPackOperation(pack);
      return success ? 1 : -1;
    }
    MeshMergeSettings settings;
    settings.GutterSize = gutter;
    settings.ShellRotationMode = int32_t(mode);
    return hosttest::MergeTwoCopies(sdk, input, 200.0f, kTextureSide, settings, output) ? 0 : -1;
  }
  std::vector<IMeshvaneMesh*> meshes;
};

}  // namespace

TEST_F(RepeatedFacePackHostTest, ShellsWithRepeatedFacesNeitherOverlapNorComeWithinTheGutter) {
  struct Case {
    Fixture fixture;
    Operation operation;
    uint32_t gutter;
    uint32_t mode;
  };
  const Case cases[] = {
      {Fixture::Triangles, Operation::UVPack, 1, 0},    {Fixture::Triangles, Operation::UVPack, 3, 2},
      {Fixture::Triangles, Operation::UVPack, 5, 1},    {Fixture::Scan, Operation::UVPack, 1, 2},
      {Fixture::Scan, Operation::UVPack, 3, 0},         {Fixture::Scan, Operation::UVPack, 5, 1},
      {Fixture::Triangles, Operation::MeshMerge, 4, 1}, {Fixture::Triangles, Operation::MeshMerge, 2, 2},
      {Fixture::Scan, Operation::MeshMerge, 4, 1},      {Fixture::Scan, Operation::MeshMerge, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.fixture == Fixture::Triangles ? "triangles" : "scan") << ", "
                                      << (c.operation == Operation::UVPack ? "pack" : "merge") << ", gutter "
                                      << c.gutter << ", mode " << c.mode);
    IMeshvaneMesh* output = NewMesh();
    const int channel = Run(Input(c.fixture), output, c.operation, c.gutter, c.mode);
    ASSERT_GE(channel, 0) << Log();
    uvcheck::UvLayoutOptions options;
    options.width = options.height = kTextureSide;
    options.texCoordSet = uint32_t(channel);
    options.gutterSearchTexels = 2.0 * c.gutter;
    const uvcheck::UvLayoutReport report = uvcheck::CheckUvLayout(output, options);
    EXPECT_GT(report.chartCount, 100u) << report.Summary();
    EXPECT_EQ(report.outOfBoundsWedges, 0u) << report.Summary();
    EXPECT_EQ(report.overlapSamples, 0u) << report.Summary();
    EXPECT_GE(report.minGutterTexels, double(c.gutter)) << report.Summary();
    // A face and its repeat cover each other inside their shell; only faces of two shells count.
    const uvcheck::UvOverlapReport overlap = uvcheck::CheckUvOverlapExactly(output, uint32_t(channel));
    EXPECT_EQ(overlap.pairsAcrossCharts, 0u) << "faces " << overlap.faceA << " and " << overlap.faceB;
  }
}
