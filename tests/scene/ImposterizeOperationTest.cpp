// The imposterize operation on a cube whose six sides carry six solid colours: what each imposter
// type bakes where, the winding it hands over, the offset of the box, the failures that leave the
// output as passed, the progress ranges and the same result for any worker count and run.
#include "scene/ImposterizeOperation.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "ImposterTestSupport.h"
#include "MessageLogCapture.h"
#include "material/MeshvaneMaterial.h"
#include "material/MeshvaneMaterialData.h"
#include "material/TexturePage.h"
#include "scene/ImposterGeometry.h"
#include "uv/UnwrapOperation.h"

namespace Meshvane {
namespace {

using Vec2 = MeshvaneVector2<float>;
using Vec3 = MeshvaneVector3<float>;
using Color = MeshvaneColorRGBA<float>;

// Side colours by outward direction: +Y, -Y, -X, +X, -Z, +Z (the box builder's quad order).
const Vec3 kSideDirections[6] = {{0, 1, 0}, {0, -1, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, 1}};
// Any two of these colours differ by a full 1.0 in at least one of r, g and b, so a quad baked
// from the wrong side cannot pass the 2/255 tolerance used in the colour checks.
const Color kSideColors[6] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}};

// Compares with a dot product, so the direction has to be of unit length. The 0.99 limit accepts
// about 8 degrees of deviation, and the result 6 means that no side matched; it is one past the
// end of the side tables, so test it before indexing.
uint32_t SideFacing(const Vec3& direction) {
  for (uint32_t s = 0; s < 6; ++s)
    if (direction.Dot(kSideDirections[s]) > 0.99f) return s;
  return 6;
}

ImposterBounds CubeBounds(float half) {
  ImposterBounds bounds;
  bounds.minimum = Vec3(-half, -half, -half);
  bounds.maximum = Vec3(half, half, half);
  bounds.center = Vec3(0, 0, 0);
  bounds.extents = Vec3(2 * half, 2 * half, 2 * half);
  return bounds;
}

// Six outward quads of a cube of the given half side, side s on material s, each quad's texture
// coordinates in cell s of a 3 x 2 grid (inside a margin of 5 %).
MeshvaneMesh ColoredCube(float half) {
  MeshvaneMesh cube;
  cube.SetFrontFaceWindingOrder(1);
  cube.SetMeshFormatType(1);
  BuildBoundingBoxGeometry(cube, CubeBounds(half), MeshvaneQuaternion{0, 0, 0, 1});
  cube.CalculateNormals(0.0f, false);
  // The material comes from the direction a face looks in, not from its index, so both triangles
  // of a side get the same id whatever order the builder emits. FacingOf reads the winding order,
  // which therefore has to be set by now.
  for (uint32_t f = 0; f < cube.GetFaceCount(); ++f) cube.FaceMaterialIndices[f] = int32_t(SideFacing(FacingOf(cube, f)));
  return cube;
}

// The layout the injected unwrap writes: quad q (faces 2q, 2q + 1) into cell q of a 3 x 2 grid.
void GridLayout(MeshvaneMesh& mesh) {
  // Reads the present coordinates as positions within a quad, from 0 to 1, and overwrites them in
  // place, so a second call on the same mesh would shrink the layout again. It relies on the six
  // corners of a quad being consecutive and on at most six quads; a seventh would land in a third
  // row, above 1.
  std::vector<Vec2>& t = mesh.WedgeTexCoords[0];
  for (uint32_t w = 0; w < mesh.GetWedgeCount(); ++w) {
    const uint32_t quad = w / 6;
    const Vec2 local = t[w];
    // The corner (1, 1) of quad 4 goes to column 1, row 1: x = (1 + 0.05 + 0.9) / 3 = 0.65 and y =
    // (1 + 0.05 + 0.9) / 2 = 0.975. The 0.05 on either side keeps neighbouring quads a tenth of a
    // cell apart.
    t[w] = Vec2((float(quad % 3) + 0.05f + 0.9f * local.x) / 3.0f, (float(quad / 3) + 0.05f + 0.9f * local.y) / 2.0f);
  }
}

UnwrapResult GridUnwrap(UnwrapOperation& unwrap, MeshvaneMesh& mesh, const UnwrapSettings&) {
  // One report at a known fraction, which the progress test expects to find again scaled into the
  // range of the whole operation.
  unwrap.ReportProgress(&mesh, &mesh, 0.5f);
  GridLayout(mesh);
  UnwrapResult result;
  // Has to be set explicitly: a default-constructed result counts as a failed unwrap, which the
  // failure test makes use of.
  result.Success = true;
  return result;
}

// The callback is a plain function without a user pointer, so what it records lives at namespace
// scope. The lock keeps the vector intact should reports arrive from several threads, and SetUp
// empties it before each test.
std::mutex progressMutex;
std::vector<float> progressValues;
void RecordProgress(IImposterizeOperation*, IMeshvaneMesh*, float progress) {
  std::lock_guard<std::mutex> lock(progressMutex);
  progressValues.push_back(progress);
}

// Returns a copy, so the bytes can still be compared after a later Execute has run. The size is
// multiplied in 64 bits and takes the rows to be packed without padding.
std::vector<uint8_t> Bytes(const IMeshvaneMaterial* material, const char* name) {
  const TexturePage* page = static_cast<const TexturePage*>(material->GetTexturePage(name));
  const uint8_t* data = static_cast<const uint8_t*>(page->GetData());
  return std::vector<uint8_t>(data, data + uint64_t(page->GetWidth()) * page->GetHeight() * page->GetBytesPerPixel());
}

class ImposterizeOperationTest : public meshtest::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    for (uint32_t s = 0; s < 6; ++s) {
      // The id given here is the side index that ColoredCube writes into FaceMaterialIndices; the
      // two have to agree for a side to show its colour.
      MeshvaneMaterial* material = materialData.AddMaterial(("Side" + std::to_string(s)).c_str(), int32_t(s));
      material->SetDefaultColor("Albedo", kSideColors[s]);
    }
    // 96 divides evenly by the 3 x 2 grid, so each cell covers 32 x 48 whole texels.
    materialData.SetDefaultTexturePageSize(96, 96);
    materialData.SetOutputTexturePageSpecification("Albedo", TexturePageType::Color, TexturePageComponentType::UInt8,
                                                   TexturePagePixelType::RGBA);
    operation.SetMaterialData(&materialData);
    source = ColoredCube(0.5f);
    ASSERT_TRUE(operation.AddMesh(&source));
    output.SetMeshFormatType(1);
    progressValues.clear();
  }

  // The baked colour at the texture coordinates, nearest texel.
  Color ColorAt(const ImposterizeResult& result, const MeshvaneMesh& mesh, Vec2 uv) {
    const TexturePage* page = static_cast<const TexturePage*>(result.ImposterMaterial->GetTexturePage("Albedo"));
    const Vec2 p = page->TexCoordToPixel(uv, mesh.GetMeshFormatType() == 1);
    // A coordinate of exactly 1 can map to the page's width, one past the last texel, so the index
    // is clamped at the top. Nothing clamps below zero: the coordinates passed in must not be
    // negative.
    const uint32_t x = std::min(uint32_t(p.x), page->GetWidth() - 1);
    const uint32_t y = std::min(uint32_t(p.y), page->GetHeight() - 1);
    return page->GetPixel(x, y);
  }

  // 25 points of the inner 80 % of each quad's texture rectangle give the colour of the cube side
  // the quad faces (or, for inward-looking quads, the side it looks at).
  void ExpectSideColors(const ImposterizeResult& result, const MeshvaneMesh& mesh, bool outward) {
    // Takes faces 2q and 2q + 1 as the two triangles of quad q, so it only suits meshes whose
    // quads are emitted as consecutive pairs.
    for (uint32_t quad = 0; quad < mesh.GetFaceCount() / 2; ++quad) {
      // The limits start inverted, so the first corner replaces both.
      Vec2 low(1e9f, 1e9f), high(-1e9f, -1e9f);
      for (uint32_t w = 6 * quad; w < 6 * quad + 6; ++w) {
        const Vec2 t = mesh.WedgeTexCoords[0][w];
        low = Vec2(std::min(low.x, t.x), std::min(low.y, t.y));
        high = Vec2(std::max(high.x, t.x), std::max(high.y, t.y));
      }
      const Vec3 facing = FacingOf(mesh, 2 * quad);
      const uint32_t side = SideFacing(outward ? facing : -facing);
      // Keeps the value 6 from indexing past the colour table. A failing ASSERT returns from this
      // helper only; the calling test carries on.
      ASSERT_LT(side, 6u) << "quad " << quad;
      for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
          // The steps fall at 0.1, 0.3, 0.5, 0.7 and 0.9 of the rectangle, which keeps the samples
          // off its border, where texels of a neighbour or of the background could be hit.
          const Vec2 uv(low.x + (high.x - low.x) * (0.1f + 0.2f * float(i)),
                        low.y + (high.y - low.y) * (0.1f + 0.2f * float(j)));
          const Color c = ColorAt(result, mesh, uv);
          const Color& e = kSideColors[side];
          // Two steps of an 8-bit channel are allowed for rounding. Alpha is not compared.
          EXPECT_NEAR(c.r, e.r, 2.0f / 255.0f) << "quad " << quad << " point " << i << "," << j;
          EXPECT_NEAR(c.g, e.g, 2.0f / 255.0f) << "quad " << quad << " point " << i << "," << j;
          EXPECT_NEAR(c.b, e.b, 2.0f / 255.0f) << "quad " << quad << " point " << i << "," << j;
        }
      }
    }
  }

  // Declared ahead of the operation, which is given its address, so it is destroyed after it.
  MeshvaneMaterialData materialData;
  ImposterizeOperation operation{nullptr};
  MeshvaneMesh source;
  MeshvaneMesh output;
};

TEST_F(ImposterizeOperationTest, BoxBakesEverySideOntoTheQuadFacingIt) {
  operation.SetUnwrapFunction(GridUnwrap);
  ImposterizeSettings settings;
  const ImposterizeResult result = operation.Execute(&output, settings);
  ASSERT_TRUE(result.Success) << TakeLog();
  ASSERT_EQ(output.GetFaceCount(), 12u);
  EXPECT_STREQ(result.ImposterMaterial->GetName(), "Imposter");
  EXPECT_TRUE(output.FaceSubMeshIndices.empty());
  for (uint32_t f = 0; f < 12; ++f) {
    const Vec3 facing = FacingOf(output, f), centroid = FaceCentroid(output, f);
    // The cube is centred on the origin, so a face looks outward exactly when its direction and
    // its centroid point the same way.
    EXPECT_GT(facing.Dot(centroid), 0.0f) << "face " << f;
  }
  ExpectSideColors(result, output, true);
}

TEST_F(ImposterizeOperationTest, BoxAndBillboardsWithTheHardSurfaceUnwrap) {
  // No unwrap function is injected here, so the operation's own unwrap lays out the box.
  // ExpectSideColors reads each rectangle from the coordinates, so it works with any layout that
  // keeps a quad an axis-aligned rectangle.
  const ImposterizeResult result = operation.Execute(&output, ImposterizeSettings());
  ASSERT_TRUE(result.Success) << TakeLog();
  ExpectSideColors(result, output, true);

  // Three groups of one two-sided quad; 2 x 3 cells in the XZ group only.
  ImposterizeSettings settings;
  settings.Type = ImposterType::Billboard;
  // With the other two groups at zero only the XZ quad remains: 2 x 3 cells of two triangles, on
  // two sides, make the 24 faces expected below.
  settings.BillboardXYQuadCount = settings.BillboardYZQuadCount = 0;
  settings.BillboardSubdivisionsWidth = 2;
  settings.BillboardSubdivisionsHeight = 3;
  MeshvaneMesh billboards;
  const ImposterizeResult cards = operation.Execute(&billboards, settings);
  ASSERT_TRUE(cards.Success) << TakeLog();
  EXPECT_EQ(billboards.GetFaceCount(), 24u);
  EXPECT_TRUE(billboards.FaceSubMeshIndices.empty());
  for (const Vec2& t : billboards.WedgeTexCoords[0]) {
    EXPECT_GE(t.x, 0.0f);
    EXPECT_LE(t.x, 1.0f);
    EXPECT_GE(t.y, 0.0f);
    EXPECT_LE(t.y, 1.0f);
  }
}

TEST_F(ImposterizeOperationTest, ViewGridRowsShowThePolesAndEndAsOneCard) {
  ImposterizeSettings settings;
  settings.Type = ImposterType::SphericalViewGrid;
  settings.SphericalViewGridResolution = 2;
  settings.SubshellCutout = true;  // never runs on a view grid
  const ImposterizeResult result = operation.Execute(&output, settings);
  ASSERT_TRUE(result.Success) << TakeLog();
  ASSERT_EQ(output.GetFaceCount(), 2u);
  Vec2 low(1, 1), high(0, 0);
  for (const Vec2& t : output.WedgeTexCoords[0]) {
    low = Vec2(std::min(low.x, t.x), std::min(low.y, t.y));
    high = Vec2(std::max(high.x, t.x), std::max(high.y, t.y));
  }
  EXPECT_EQ(low, Vec2(0, 0));
  EXPECT_EQ(high, Vec2(1, 1));
  // Cell (j, i) centres: row 0 looks from +Z, row 1 from -Z.
  for (uint32_t j = 0; j < 2; ++j) {
    // The centres of a 2 x 2 grid lie at 0.25 and 0.75. Both columns of a row must show the same
    // side, because a view from a pole sees that side whichever column it belongs to.
    const Color top = ColorAt(result, output, Vec2(0.25f + 0.5f * j, 0.25f));
    const Color bottom = ColorAt(result, output, Vec2(0.25f + 0.5f * j, 0.75f));
    EXPECT_NEAR(top.r, kSideColors[5].r, 2.0f / 255) << j;
    EXPECT_NEAR(top.g, kSideColors[5].g, 2.0f / 255) << j;
    EXPECT_NEAR(top.b, kSideColors[5].b, 2.0f / 255) << j;
    EXPECT_NEAR(bottom.r, kSideColors[4].r, 2.0f / 255) << j;
    EXPECT_NEAR(bottom.g, kSideColors[4].g, 2.0f / 255) << j;
    EXPECT_NEAR(bottom.b, kSideColors[4].b, 2.0f / 255) << j;
  }
}

TEST_F(ImposterizeOperationTest, CustomGeometryBakesOnItsOwnLayoutWithoutUnwrap) {
  // Takes the place of the unwrap to detect a call: reaching it fails the test by itself, whatever
  // the operation then does with the result.
  operation.SetUnwrapFunction([](UnwrapOperation&, MeshvaneMesh&, const UnwrapSettings&) -> UnwrapResult {
    ADD_FAILURE() << "custom geometry is never unwrapped";
    return UnwrapResult();
  });
  operation.SetProgressCallback(RecordProgress);
  MeshvaneMesh custom = ColoredCube(0.45f);
  GridLayout(custom);
  // Tangents are derived from the texture coordinates, so this has to follow GridLayout.
  custom.CalculateTangentsMikkTSpace(0, 0.0f);
  ImposterizeSettings settings;
  settings.Type = ImposterType::CustomGeometry;
  settings.CustomGeometryMesh = &custom;
  const ImposterizeResult result = operation.Execute(&output, settings);
  ASSERT_TRUE(result.Success) << TakeLog();
  EXPECT_EQ(output.WedgeTexCoords[0], custom.WedgeTexCoords[0]);
  ASSERT_FALSE(progressValues.empty());
  // The bake's range begins at 0.4. A smaller first value would mean that an unwrap had reported
  // before it.
  EXPECT_EQ(progressValues.front(), 0.4f);
  ExpectSideColors(result, output, true);
}

TEST_F(ImposterizeOperationTest, OutputOfOrderZeroGetsEveryFaceReversed) {
  operation.SetUnwrapFunction(GridUnwrap);
  ASSERT_TRUE(operation.Execute(&output, ImposterizeSettings()).Success);
  MeshvaneMesh clockwise;
  clockwise.SetFrontFaceWindingOrder(0);
  clockwise.SetMeshFormatType(1);
  ASSERT_TRUE(operation.Execute(&clockwise, ImposterizeSettings()).Success);
  EXPECT_EQ(clockwise.GetFrontFaceWindingOrder(), 0);
  ASSERT_EQ(clockwise.GetFaceCount(), output.GetFaceCount());
  // The flip reverses the corner arrays whole: face f comes back as face F - 1 - f, corners reversed.
  const uint32_t faces = output.GetFaceCount();
  for (uint32_t f = 0; f < faces; ++f) {
    // With 12 faces, corner 0 of output face 11 - 0 is index 33 and must equal index 2 of the
    // unflipped array, the last corner of face 0.
    for (uint32_t k = 0; k < 3; ++k)
      EXPECT_EQ(clockwise.WedgeIndices[3 * (faces - 1 - f) + k], output.WedgeIndices[3 * f + 2 - k]) << "face " << f;
    // Reversed corners and a winding order other than 1 each negate the computed direction, so
    // together they leave it unchanged.
    EXPECT_EQ(FacingOf(clockwise, faces - 1 - f), FacingOf(output, f));
  }
}

TEST_F(ImposterizeOperationTest, CustomGeometryKeepsFacingForEveryPairOfOrders) {
  for (int32_t customOrder = 0; customOrder < 2; ++customOrder) {
    for (int32_t outputOrder = 0; outputOrder < 2; ++outputOrder) {
      MeshvaneMesh custom = ColoredCube(0.45f);
      GridLayout(custom);
      if (customOrder == 0) {
        // The same outward cube in the other convention.
        custom.FlipWindingOrder(false);
        // The reversed corners alone would turn the cube inward; changing the order along with
        // them keeps it outward, so all four combinations start from the same shape.
        custom.SetFrontFaceWindingOrder(0);
      }
      custom.CalculateTangentsMikkTSpace(0, 0.0f);
      ImposterizeSettings settings;
      settings.Type = ImposterType::CustomGeometry;
      settings.CustomGeometryMesh = &custom;
      MeshvaneMesh out;
      out.SetFrontFaceWindingOrder(outputOrder);
      const ImposterizeResult result = operation.Execute(&out, settings);
      ASSERT_TRUE(result.Success) << TakeLog();
      // Order 1 on the output keeps the custom mesh's convention; another order is taken as is.
      EXPECT_EQ(out.GetFrontFaceWindingOrder(), outputOrder == 1 ? customOrder : outputOrder);
      const uint32_t faces = custom.GetFaceCount();
      // Only this pair needs a flip: an output of order 1 takes over the custom mesh's order, and
      // with 0 on both sides the orders already agree.
      const bool flipped = customOrder == 1 && outputOrder == 0;  // the flip reverses the face order too
      for (uint32_t f = 0; f < faces; ++f) {
        const Vec3 expected = FacingOf(custom, flipped ? faces - 1 - f : f);
        EXPECT_GT(FacingOf(out, f).Dot(expected), 0.99f)
            << "custom " << customOrder << ", output " << outputOrder << ", face " << f;
      }
    }
  }
}

TEST_F(ImposterizeOperationTest, BoxOffsetMovesEveryVertexAlongItsQuadNormal) {
  operation.SetUnwrapFunction(GridUnwrap);
  ASSERT_TRUE(operation.Execute(&output, ImposterizeSettings()).Success);
  ImposterizeSettings settings;
  settings.BoundingBoxOffset = 0.1f;
  MeshvaneMesh moved;
  moved.SetMeshFormatType(1);
  ASSERT_TRUE(operation.Execute(&moved, settings).Success);
  ASSERT_EQ(moved.GetVertexCount(), output.GetVertexCount());
  for (uint32_t f = 0; f < output.GetFaceCount(); ++f) {
    const Vec3 outward = FacingOf(output, f);
    for (uint32_t k = 0; k < 3; ++k) {
      // One index is used for both meshes, which holds only if the two runs emit their vertices in
      // the same order; the offset must change positions, not topology.
      const uint32_t v = output.WedgeIndices[3 * f + k];
      const Vec3 shift = moved.VertexPositions[v] - output.VertexPositions[v];
      // The first check measures the shift along the normal, the second that nothing is left over
      // sideways. On the +X quad the shift has to be (0.1, 0, 0); a corner shared between sides
      // would move along several normals and fail.
      EXPECT_NEAR(shift.Dot(outward), 0.1f, 1e-5f) << "face " << f;
      EXPECT_NEAR((shift - outward * 0.1f).Length(), 0.0f, 1e-5f) << "face " << f;
    }
  }
}

TEST_F(ImposterizeOperationTest, FailedUnwrapOrBakeLeavesTheOutputAndThePreviousMaterial) {
  operation.SetUnwrapFunction(GridUnwrap);
  const ImposterizeResult first = operation.Execute(&output, ImposterizeSettings());
  ASSERT_TRUE(first.Success);
  const MeshvaneMesh kept = output;
  // Copied now, because the later runs could replace or alter the page that the result points to.
  const std::vector<uint8_t> keptPage = Bytes(first.ImposterMaterial, "Albedo");

  operation.SetUnwrapFunction([](UnwrapOperation&, MeshvaneMesh&, const UnwrapSettings&) { return UnwrapResult(); });
  MeshvaneMesh target = kept;
  // Makes the target's order differ from that of the mesh it was copied from, so the checks below
  // also cover the winding property.
  target.SetFrontFaceWindingOrder(0);
  const MeshvaneMesh before = target;
  // Drops messages logged so far, so that the exact comparison after the failing run sees that
  // run's text alone.
  TakeLog();
  ImposterizeResult failed = operation.Execute(&target, ImposterizeSettings());
  EXPECT_FALSE(failed.Success);
  EXPECT_EQ(failed.ImposterMaterial, nullptr);
  EXPECT_EQ(TakeLog(), "ERROR: Failed to unwrap the imposter.\n");
  EXPECT_EQ(target.VertexPositions, before.VertexPositions);
  EXPECT_EQ(target.WedgeIndices, before.WedgeIndices);
  EXPECT_EQ(target.GetFrontFaceWindingOrder(), 0);

  // A source page whose name an output specification gives another type fails the bake.
  operation.SetUnwrapFunction(GridUnwrap);
  materialData.GetMaterialWithID(0)->AddTexturePage("Albedo", TexturePageType::Opacity,
                                                    TexturePageComponentType::UInt8, TexturePagePixelType::RGBA);
  failed = operation.Execute(&target, ImposterizeSettings());
  EXPECT_FALSE(failed.Success);
  EXPECT_EQ(failed.ImposterMaterial, nullptr);
  const std::string log = TakeLog();
  // Searched for rather than compared whole, so that further messages from the bake do not fail
  // the test.
  EXPECT_NE(log.find("ERROR: Imposter bake failed.\n"), std::string::npos) << log;
  EXPECT_EQ(target.VertexPositions, before.VertexPositions);
  EXPECT_EQ(target.WedgeTexCoords[0], before.WedgeTexCoords[0]);
  // The material of the earlier success is still there.
  EXPECT_EQ(Bytes(first.ImposterMaterial, "Albedo"), keptPage);
}

TEST_F(ImposterizeOperationTest, ViewGridBeyondThirtyTwoBitIndicesIsRefusedBeforeBuilding) {
  ImposterizeSettings settings;
  settings.Type = ImposterType::SphericalViewGrid;
  // 70000 squared is 4.9 billion cells, with 4 vertices and 6 corners each. The cell count alone
  // exceeds 32 bits: it would wrap to 605032704, and four times that would fit again, so the check
  // has to count in 64 bits.
  settings.SphericalViewGridResolution = 70000;
  EXPECT_FALSE(operation.Execute(&output, settings).Success);
  EXPECT_EQ(TakeLog(), "ERROR: Imposter geometry of 19600000000 vertices and 29400000000 corners exceeds 32-bit indices.\n");
  // A time of zero shows that the refusal came before the geometry step was timed.
  EXPECT_EQ(operation.GetLastStatistics().geometrySeconds, 0.0);
}

TEST_F(ImposterizeOperationTest, ProgressRunsThroughTheUnwrapThenTheBake) {
  operation.SetUnwrapFunction(GridUnwrap);
  ASSERT_TRUE(operation.Execute(&output, ImposterizeSettings()).Success);
  // The first run has no callback set and must leave nothing recorded, so the values examined
  // below all come from the second run.
  EXPECT_TRUE(progressValues.empty());
  operation.SetProgressCallback(RecordProgress);
  ASSERT_TRUE(operation.Execute(&output, ImposterizeSettings()).Success);
  ASSERT_GE(progressValues.size(), 3u);
  // 0.325 is the midpoint of 0.25 and 0.4, where the unwrap's half-way report has to land.
  EXPECT_FLOAT_EQ(progressValues[0], 0.325f);  // the unwrap's 0.5
  EXPECT_EQ(progressValues[1], 0.4f);
  // Checks the range only; the values in between are not required to rise, just to end at 0.8.
  for (size_t i = 2; i < progressValues.size(); ++i) {
    EXPECT_GE(progressValues[i], 0.4f);
    EXPECT_LE(progressValues[i], 0.8f);
  }
  EXPECT_EQ(progressValues.back(), 0.8f);
}

TEST_F(ImposterizeOperationTest, SameResultForAnyWorkerCountAndRun) {
  operation.SetUnwrapFunction(GridUnwrap);
  for (ImposterType type : {ImposterType::BoundingBox, ImposterType::SphericalViewGrid}) {
    ImposterizeSettings settings;
    settings.Type = type;
    settings.SphericalViewGridResolution = 3;
    MeshvaneMesh reference;
    std::vector<uint8_t> referencePage;
    // The single-threaded run supplies the reference, the first run with 16 compares worker
    // counts, and the second 16 repeats the same setting to catch differences from run to run.
    for (int threads : {1, 16, 16}) {
      MeshvaneMesh out;
      ImposterizeResult result;
      tbb::task_arena(threads).execute([&] { result = operation.Execute(&out, settings); });
      ASSERT_TRUE(result.Success) << TakeLog();
      const std::vector<uint8_t> page = Bytes(result.ImposterMaterial, "Albedo");
      // An empty reference page marks the first pass, which stores its mesh and bytes and has
      // nothing to compare.
      if (referencePage.empty()) {
        reference = out;
        referencePage = page;
        continue;
      }
      EXPECT_EQ(out.VertexPositions, reference.VertexPositions);
      EXPECT_EQ(out.WedgeIndices, reference.WedgeIndices);
      EXPECT_EQ(out.WedgeNormals, reference.WedgeNormals);
      EXPECT_EQ(out.WedgeTangents, reference.WedgeTangents);
      EXPECT_EQ(out.WedgeTexCoords[0], reference.WedgeTexCoords[0]);
      // Compares inside EXPECT_TRUE, so a mismatch reports the thread count and not the contents
      // of two whole pages.
      EXPECT_TRUE(page == referencePage) << threads << " threads";
    }
  }
}

TEST_F(ImposterizeOperationTest, EmptyPolygonalMeshFixesTheEmptyAggregatesProperties) {
  MeshvaneMesh empty;
  empty.SetFrontFaceWindingOrder(0);
  empty.SetMeshFormatType(0);
  // The empty mesh is turned down without a message, yet the aggregate still takes its winding
  // order and format type, as the checks below show.
  EXPECT_FALSE(operation.AddCloudPolygonalMesh(&empty));
  EXPECT_EQ(TakeLog(), "");
  EXPECT_EQ(operation.GetCloudPolygonalMesh().GetFrontFaceWindingOrder(), 0);
  EXPECT_EQ(operation.GetCloudPolygonalMesh().GetMeshFormatType(), 0);
}

}  // namespace
}  // namespace Meshvane
