// The mesh toolkit's repairs and the occlusion cull through the public header, on the same
// geometry stored in different units: 2^-10 (a sub-millimetre part in metres), 1, 2^10 (a
// metre-sized part in millimetres) and 2^17 (a site in centimetres). Powers of two scale float
// positions exactly, so an operation that measures its geometry only against itself gives the
// same result at every scale; the host's own lengths (the toolkit's thresholds) are given in the
// mesh's units.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "HostLibrary.h"
#include "HostMeshScale.h"
#include "ToolkitRepairs.h"

using namespace Meshvane;

namespace {

using Vec3 = MeshvaneVector3<float>;
using Vec3d = MeshvaneVector3<double>;

struct UnitScale {
  const char* name;
  float factor;
};
// Scale 1 first: the others are compared with it.
const UnitScale kScales[] = {{"One", 1.0f}, {"TwoToMinus10", 0x1p-10f}, {"TwoTo10", 0x1p10f}, {"TwoTo17", 0x1p17f}};

using hosttest::FaceCount;
using hosttest::ScalePositions;

Vec3d Widen(const Vec3& v) { return Vec3d(v.x, v.y, v.z); }

// What the toolkit's checks read of a mesh.
struct MeshCounts {
  uint64_t faces = 0;
  uint64_t zeroAreaFaces = 0;        // cross product exactly zero: no normal of their own
  uint64_t nonManifoldEdges = 0;     // more than two faces once vertices at one position are one
  uint64_t openEdges = 0;            // one face, counted the same way
  uint64_t normalsNotUnit = 0;
  double area = 0.0;
};

MeshCounts Count(const IMeshvaneMesh* mesh) {
  MeshCounts counts;
  uint64_t vertexCount = 0, wedgeCount = 0, normalCount = 0;
  const Vec3* p = mesh->GetVertexPositions(&vertexCount);
  const uint32_t* w = mesh->GetWedgeIndices(&wedgeCount);
  const Vec3* n = mesh->GetWedgeNormals(&normalCount);
  std::map<std::tuple<float, float, float>, uint32_t> positionIds;
  std::vector<uint32_t> id(vertexCount);
  for (uint64_t v = 0; v < vertexCount; ++v) {
    id[v] = positionIds.emplace(std::make_tuple(p[v].x + 0.0f, p[v].y + 0.0f, p[v].z + 0.0f), uint32_t(positionIds.size()))
                .first->second;
  }
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> edgeFaces;
  counts.faces = wedgeCount / 3;
  for (uint64_t f = 0; f < counts.faces; ++f) {
    const Vec3 e1 = p[w[3 * f + 1]] - p[w[3 * f]], e2 = p[w[3 * f + 2]] - p[w[3 * f]];
    const Vec3 cross = e1.Cross(e2);
    counts.zeroAreaFaces += cross.x == 0.0f && cross.y == 0.0f && cross.z == 0.0f;
    counts.area += 0.5 * Widen(p[w[3 * f + 1]] - p[w[3 * f]]).Cross(Widen(p[w[3 * f + 2]] - p[w[3 * f]])).Length();
    for (uint32_t k = 0; k < 3; ++k) ++edgeFaces[std::minmax(id[w[3 * f + k]], id[w[3 * f + (k + 1) % 3]])];
  }
  for (const auto& [edge, faces] : edgeFaces) {
    counts.nonManifoldEdges += faces > 2;
    counts.openEdges += faces == 1;
  }
  for (uint64_t k = 0; k < normalCount; ++k) counts.normalsNotUnit += !(std::fabs(n[k].Length() - 1.0f) < 1e-4f);
  return counts;
}

// Within 2 % of the reference (exactly equal when the reference is 0).
void ExpectWithinTwoPercent(double value, double reference, const char* what) {
  EXPECT_LE(std::fabs(value - reference), 0.02 * std::fabs(reference)) << what << ": " << value << " against " << reference;
}

class UnitScaleToolkitCullHostTest : public hosttest::HostMeshTest {};

// A scan as scanners leave one, in a unit square: the height field with twelve holes and an open
// border of FillScanSurface on 40 x 40 quads, every 37th face stored twice (three faces on each
// of its edges) and the fan around one inner vertex wound the other way.
IMeshvaneMesh* FillRoughScan(IMeshvaneMesh* mesh) {
  generated::FillScanSurface(mesh, 40);
  uint64_t vertexCount = 0, wedgeCount = 0;
  const Vec3* p = mesh->GetVertexPositions(&vertexCount);
  const uint32_t* w = mesh->GetWedgeIndices(&wedgeCount);
  const MeshvaneVector2<float>* uv = mesh->GetWedgeTexCoords(0);
  std::vector<Vec3d> positions;
  for (uint64_t v = 0; v < vertexCount; ++v) positions.push_back(Widen(p[v]));
  std::vector<uint32_t> indices(w, w + wedgeCount);
  std::vector<MeshvaneVector2<float>> texCoords(uv, uv + wedgeCount);
  const uint32_t reversed = indices[3 * 400];
  for (size_t f = 0; f < wedgeCount / 3; ++f) {
    uint32_t* c = indices.data() + 3 * f;
    if (c[0] == reversed || c[1] == reversed || c[2] == reversed) {
      std::swap(c[0], c[1]);
      std::swap(texCoords[3 * f], texCoords[3 * f + 1]);
    }
  }
  for (size_t f = 0; f < wedgeCount / 3; f += 37) {
    for (uint32_t k = 0; k < 3; ++k) {
      indices.push_back(indices[3 * f + k]);
      texCoords.push_back(texCoords[3 * f + k]);
    }
  }
  mesh->Clear();
  generated::StoreMesh(mesh, positions, indices, texCoords);
  return mesh;
}

// The rough scan and a closed bumpy torus through every repair: the same faces, area and open
// edges at every scale; never more faces without area or non-manifold edges than the input had;
// every normal of unit length; the clean closed torus keeps its faces.
TEST_F(UnitScaleToolkitCullHostTest, ToolkitRepairsGiveTheSameMeshAtEveryScale) {
  struct Fixture {
    const char* name;
    IMeshvaneMesh* (*fill)(IMeshvaneMesh*);
  };
  const Fixture fixtures[] = {
      {"rough scan", FillRoughScan},
      {"closed torus",
       [](IMeshvaneMesh* mesh) {
         generated::FillBumpyTorus(mesh, 40);
         return mesh;
       }},
  };
  IMeshToolKitOperation* toolkit = sdk->AllocMeshToolKitOperation();
  for (const Fixture& fixture : fixtures) {
    MeshCounts reference;
    for (const UnitScale& scale : kScales) {
      SCOPED_TRACE(std::string(fixture.name) + " at " + scale.name);
      IMeshvaneMesh* input = fixture.fill(NewMesh());
      ScalePositions(input, scale.factor);
      IMeshvaneMesh* output = NewMesh();
      ASSERT_TRUE(toolkit->Execute(input, output, toolkittest::EveryRepair(1e-5f * scale.factor)).Success) << Log();
      const MeshCounts in = Count(input);
      MeshCounts out = Count(output);
      EXPECT_LE(out.zeroAreaFaces, in.zeroAreaFaces);
      EXPECT_LE(out.nonManifoldEdges, in.nonManifoldEdges);
      EXPECT_EQ(out.normalsNotUnit, 0u);
      if (in.openEdges == 0) {
        EXPECT_EQ(out.faces, in.faces);
      }
      out.area /= double(scale.factor) * double(scale.factor);
      if (scale.factor == 1.0f) {
        reference = out;
        // Holes close, except those whose rim runs along a cut repeated face: a patch there would
        // give the cut edge a third face.
        if (in.openEdges > 0) {
          EXPECT_LT(out.openEdges, in.openEdges);
        }
        continue;
      }
      ExpectWithinTwoPercent(double(out.faces), double(reference.faces), "faces");
      ExpectWithinTwoPercent(double(out.openEdges), double(reference.openEdges), "open edges");
      ExpectWithinTwoPercent(out.area, reference.area, "area");
    }
  }
  sdk->DeallocMeshToolKitOperation(toolkit);
}

// Twelve outward faces of a box from lo to hi, appended.
void AddBox(std::vector<Vec3d>& positions, std::vector<uint32_t>& indices, const Vec3d& lo, const Vec3d& hi) {
  const uint32_t corners[36] = {0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5, 0, 1, 5, 0, 5, 4,
                                2, 6, 7, 2, 7, 3, 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6};
  const uint32_t base = uint32_t(positions.size());
  for (uint32_t k = 0; k < 8; ++k) positions.emplace_back(k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z);
  for (const uint32_t c : corners) indices.push_back(base + c);
}

// A closed box of half side 1 around a hidden box of half side 0.5 (faces 12 to 23), and a thin
// strip of two faces (24, 25) just below the outer box, 0.004 wide and 0.04 long: too small for
// the views' rays at 64 x 64, and wound towards the box, as the bottom strips of a model whose
// parts face every which way are. From below it is seen through its back.
void FillBoxesWithStrip(IMeshvaneMesh* mesh, float factor) {
  std::vector<Vec3d> positions;
  std::vector<uint32_t> indices;
  AddBox(positions, indices, Vec3d(-1, -1, -1), Vec3d(1, 1, 1));
  AddBox(positions, indices, Vec3d(-0.5, -0.5, -0.5), Vec3d(0.5, 0.5, 0.5));
  const uint32_t base = uint32_t(positions.size());
  const double y = -1.01, half = 0.002, length = 0.02;
  for (const Vec3d& corner : {Vec3d(-half, y, -length), Vec3d(half, y, -length), Vec3d(half, y, length),
                              Vec3d(-half, y, length)}) {
    positions.push_back(corner);
  }
  for (const uint32_t c : {0u, 3u, 2u, 0u, 2u, 1u}) indices.push_back(base + c);  // facing +y
  for (Vec3d& p : positions) p = p * double(factor);
  generated::StoreMesh(mesh, positions, indices, std::vector<MeshvaneVector2<float>>(indices.size()));
}

// The first face a segment meets (brute force, for the few faces of the fixture), or -1.
int64_t FirstHit(const IMeshvaneMesh* mesh, const Vec3d& start, const Vec3d& end) {
  uint64_t wedgeCount = 0;
  const Vec3* p = mesh->GetVertexPositions();
  const uint32_t* w = mesh->GetWedgeIndices(&wedgeCount);
  const Vec3d d = end - start;
  double best = 2.0;
  int64_t face = -1;
  for (uint64_t f = 0; f < wedgeCount / 3; ++f) {
    const Vec3d a = Widen(p[w[3 * f]]), e1 = Widen(p[w[3 * f + 1]]) - a, e2 = Widen(p[w[3 * f + 2]]) - a;
    const Vec3d q = d.Cross(e2);
    const double det = e1.Dot(q);
    if (det == 0.0) continue;
    const Vec3d s = start - a;
    const double u = s.Dot(q) / det, r = s.Cross(e1).Dot(d) / det, t = s.Cross(e1).Dot(e2) / det;
    if (u < 0 || r < 0 || u + r > 1 || t < 0 || t > 1 || t >= best) continue;
    best = t;
    face = int64_t(f);
  }
  return face;
}

// The cull keeps the thin strip and removes the hidden box at every scale; every ray from
// outside lands on a kept face (the coverage), rays from below into the strip included.
TEST_F(UnitScaleToolkitCullHostTest, CullKeepsAThinStripSeenFromOutsideAtEveryScale) {
  IOcclusionCullOperation* cull = sdk->AllocOcclusionCullOperation();
  double referenceCoverage = 0.0;
  for (const UnitScale& scale : kScales) {
    SCOPED_TRACE(scale.name);
    IMeshvaneMesh* input = NewMesh();
    FillBoxesWithStrip(input, scale.factor);
    IMeshvaneMesh* output = NewMesh();
    OcclusionCullSettings settings;
    settings.AutomaticViewResolution = 64;
    settings.HiddenFaceAction = uint32_t(OcclusionCullAction::MarkHiddenFacesBlack);
    const OcclusionCullResult result = cull->Execute(input, output, settings);
    ASSERT_TRUE(result.Success) << Log();
    const MeshvaneColorRGBA<float>* colors = output->GetWedgeColors(0);
    ASSERT_NE(colors, nullptr);
    std::vector<bool> culled(FaceCount(input));
    for (size_t f = 0; f < culled.size(); ++f) culled[f] = colors[3 * f].r == 0.0f;
    EXPECT_EQ(result.CulledFaceCount, 12u);
    for (size_t f = 0; f < culled.size(); ++f) EXPECT_EQ(culled[f], f >= 12 && f < 24) << "face " << f;

    // Rays from a sphere of three radii around the mesh towards random points of the outer box,
    // and rays straight up into the strip.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    const double factor = scale.factor;
    uint64_t hits = 0, kept = 0;
    auto cast = [&](const Vec3d& start, const Vec3d& end) {
      const int64_t face = FirstHit(input, start, end);
      if (face < 0) return;
      ++hits;
      kept += !culled[size_t(face)];
    };
    for (uint32_t k = 0; k < 2000; ++k) {
      Vec3d from(uniform(random), uniform(random), uniform(random));
      if (from.Normalize() == 0.0) continue;
      const Vec3d to(uniform(random), uniform(random), uniform(random));
      cast(from * (3.0 * factor), to * factor);
    }
    for (const double x : {-0.0015, 0.0, 0.0015})
      for (const double z : {-0.015, 0.0, 0.015}) cast(Vec3d(x, -3.0, z) * factor, Vec3d(x, 0.0, z) * factor);
    ASSERT_GT(hits, 1000u);
    const double coverage = double(kept) / double(hits);
    EXPECT_EQ(kept, hits);
    if (scale.factor == 1.0f) referenceCoverage = coverage;
    ExpectWithinTwoPercent(coverage, referenceCoverage, "coverage");
  }
  sdk->DeallocOcclusionCullOperation(cull);
  EXPECT_EQ(Log(), "");
}

}  // namespace
