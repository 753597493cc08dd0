// Meshes and checks shared by the unwrap tests: the fixtures with a few arrays the unwrap must
// keep, the independent layout checker run on vertices joined by position, and a bit-for-bit
// comparison of two meshes that names what differs.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "TestMeshes.h"
#include "UvLayoutChecks.h"
#include "UvPackFixtures.h"
#include "mesh/SampleShape.h"

namespace unwraptest {

using namespace Meshvane;
using Vec2 = MeshvaneVector2<float>;
using Vec3 = MeshvaneVector3<float>;

// Colours in channel 1 and a second texture set (5) that the unwrap must leave as they are.
inline void AddKeptArrays(MeshvaneMesh& mesh) {
  const uint32_t wedges = mesh.GetWedgeCount();
  mesh.WedgeColors[1].resize(wedges);
  mesh.WedgeTexCoords[5].resize(wedges);
  for (uint32_t w = 0; w < wedges; ++w) {
    mesh.WedgeColors[1][w] = MeshvaneColorRGBA<float>(float(w % 7), 0.5f, float(w % 3), 1.0f);
    mesh.WedgeTexCoords[5][w] = Vec2(float(w) * 0.25f, -float(w));
  }
  mesh.SetWedgeTexCoordsName(5, "kept");
}

struct Fixture {
  const char* name;
  MeshvaneMesh (*make)();
};
// Test names and messages show the fixture's name.
inline void PrintTo(const Fixture& fixture, std::ostream* stream) { *stream << fixture.name; }

inline MeshvaneMesh Cube() { return meshtest::MakeSeamedCube(); }
inline MeshvaneMesh Sphere() { return meshtest::MakeSphere(3); }
inline MeshvaneMesh Sample() {
  MeshvaneMesh mesh;
  FillWithSampleShape(mesh);
  return mesh;
}
inline MeshvaneMesh Torus() {
  MeshvaneMesh mesh;
  generated::FillBumpyTorus(&mesh, 32);
  return mesh;
}
inline MeshvaneMesh Scan() {
  MeshvaneMesh mesh;
  generated::FillScanSurface(&mesh, 32);
  return mesh;
}

// The scan-like surface with a crack closed by a face without area at every seventh face: the
// edge the face shares with its neighbour is split at its midpoint on the neighbour's side, and
// the face (b, a, m) across it has its corners on one line, as T-junctions of meshes from CAD
// tools are closed. A flattening may lay such a face out turned over or with its middle corner
// beyond the others, which lets the faces around it overlap.
inline MeshvaneMesh ScanWithFacesWithoutArea() {
  MeshvaneMesh mesh;
  generated::FillScanSurface(&mesh, 12);
  const uint32_t faceCount = mesh.GetFaceCount();
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> faceOfEdge;  // directed edge -> face
  for (uint32_t f = 0; f < faceCount; ++f) {
    for (uint32_t k = 0; k < 3; ++k) faceOfEdge[{mesh.WedgeIndices[3 * f + k], mesh.WedgeIndices[3 * f + (k + 1) % 3]}] = f;
  }
  std::vector<uint8_t> rewritten(faceCount, 0);
  std::vector<uint32_t> corners;
  for (uint32_t f = 0; f < faceCount; ++f) {
    if (rewritten[f]) continue;
    rewritten[f] = 1;
    corners.insert(corners.end(), mesh.WedgeIndices.begin() + 3 * f, mesh.WedgeIndices.begin() + 3 * f + 3);
    for (uint32_t k = 0; k < 3 && f % 7 == 0; ++k) {
      const uint32_t a = mesh.WedgeIndices[3 * f + k], b = mesh.WedgeIndices[3 * f + (k + 1) % 3];
      const auto across = faceOfEdge.find({b, a});
      if (across == faceOfEdge.end() || rewritten[across->second]) continue;
      const uint32_t g = across->second;
      uint32_t d = 0;
      for (uint32_t j = 0; j < 3; ++j) {
        const uint32_t x = mesh.WedgeIndices[3 * g + j];
        if (x != a && x != b) d = x;
      }
      const Vec3 pa = mesh.VertexPositions[a], pb = mesh.VertexPositions[b];
      const uint32_t m = mesh.GetVertexCount();
      mesh.VertexPositions.push_back(Vec3((pa.x + pb.x) * 0.5f, (pa.y + pb.y) * 0.5f, (pa.z + pb.z) * 0.5f));
      rewritten[g] = 1;
      corners.insert(corners.end(), {b, m, d, m, a, d, b, a, m});
      break;
    }
  }
  MeshvaneMesh result;
  result.VertexPositions = mesh.VertexPositions;
  result.WedgeIndices = corners;
  result.FaceMaterialIndices.assign(corners.size() / 3, 0);
  result.FaceSmoothingGroups.assign(corners.size() / 3, 0);
  return result;
}

// `count` separate triangles (one chart each), far apart in 3D.
inline MeshvaneMesh SeparateTriangles(uint32_t count) {
  uvfixture::ShellMeshBuilder builder;
  for (uint32_t i = 0; i < count; ++i) builder.AddTriangleShell(Vec2(0, 0), Vec2(0.01f, 0), Vec2(0, 0.01f));
  MeshvaneMesh mesh;
  builder.Store(&mesh);
  return mesh;
}

inline MeshvaneMesh SmallSquares(uint32_t count) {
  MeshvaneMesh mesh;
  uvfixture::FillSmallSquares(&mesh, count);
  return mesh;
}

// A 3 x 3 grid of quads whose face 8 is stored with two corners swapped: it faces away and runs
// its edges the same way as its neighbours.
inline MeshvaneMesh GridWithReversedFace() {
  MeshvaneMesh grid = meshtest::MakeGrid(3);
  std::swap(grid.WedgeIndices[3 * 8 + 1], grid.WedgeIndices[3 * 8 + 2]);
  return grid;
}

// Whether every face but `face` has the shell of face 0 and `face` another one.
inline ::testing::AssertionResult OnlyFaceApart(const std::vector<uint32_t>& faceShell, uint32_t face) {
  for (uint32_t f = 0; f < faceShell.size(); ++f) {
    if ((f == face) != (faceShell[f] != faceShell[0])) return ::testing::AssertionFailure() << "face " << f;
  }
  return ::testing::AssertionSuccess();
}

// A 4 x 4 grid of quads (normals (0, 0, 1)) whose first row of quads, faces 0 to 7, has corners
// with a normal of its own: a hard edge along y = 1.
inline MeshvaneMesh GridWithHardEdge() {
  MeshvaneMesh grid = meshtest::MakeGrid(4);
  for (uint32_t w = 0; w < 24; ++w) grid.WedgeNormals[w] = Vec3(0, 0.6f, 0.8f);
  return grid;
}

// The layout checker on a copy whose corners name the first vertex at their position: the
// checker joins charts through shared vertices, and an unwrap closes the input's texture seams.
inline uvcheck::UvLayoutReport CheckWelded(const MeshvaneMesh& mesh, uint32_t set, uint32_t width, uint32_t height,
                                           float chartTolerance = 0.0f) {
  MeshvaneMesh welded = mesh;
  std::map<std::tuple<float, float, float>, uint32_t> first;
  for (uint32_t& v : welded.WedgeIndices) {
    const Vec3& p = mesh.VertexPositions[v];
    v = first.emplace(std::make_tuple(p.x + 0.0f, p.y + 0.0f, p.z + 0.0f), v).first->second;
  }
  uvcheck::UvLayoutOptions options;
  options.width = width;
  options.height = height;
  options.texCoordSet = set;
  options.chartTolerance = chartTolerance;
  return uvcheck::CheckUvLayout(&welded, options);
}

template <class T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// The arrays, names, skin weights and properties in which two meshes differ bit for bit ("" when
// none); set `skipSet` is not compared.
inline std::string MeshDifference(const MeshvaneMesh& a, const MeshvaneMesh& b, int skipSet = -1) {
  std::string differences;
  auto note = [&](bool same, const std::string& name) {
    if (!same) differences += name + " ";
  };
  note(SameBits(a.VertexPositions, b.VertexPositions), "VertexPositions");
  note(SameBits(a.VertexOptimizerWeights, b.VertexOptimizerWeights), "VertexOptimizerWeights");
  note(SameBits(a.WedgeIndices, b.WedgeIndices), "WedgeIndices");
  note(SameBits(a.WedgeNormals, b.WedgeNormals), "WedgeNormals");
  note(SameBits(a.WedgeTangents, b.WedgeTangents), "WedgeTangents");
  note(SameBits(a.WedgeBinormals, b.WedgeBinormals), "WedgeBinormals");
  for (int c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) {
    note(SameBits(a.WedgeColors[c], b.WedgeColors[c]), "WedgeColors" + std::to_string(c));
    note(a.WedgeColorsNames[c] == b.WedgeColorsNames[c], "WedgeColorsName" + std::to_string(c));
  }
  for (int s = 0; s < MESHVANE_MAX_MESH_TEXCOORDS; ++s) {
    if (s != skipSet) note(SameBits(a.WedgeTexCoords[s], b.WedgeTexCoords[s]), "WedgeTexCoords" + std::to_string(s));
    note(a.WedgeTexCoordsNames[s] == b.WedgeTexCoordsNames[s], "WedgeTexCoordsName" + std::to_string(s));
  }
  note(SameBits(a.FaceMaterialIndices, b.FaceMaterialIndices), "FaceMaterialIndices");
  note(SameBits(a.FaceSmoothingGroups, b.FaceSmoothingGroups), "FaceSmoothingGroups");
  note(SameBits(a.FaceSubMeshIndices, b.FaceSubMeshIndices), "FaceSubMeshIndices");
  note(a.SkinnedVertexData.GetVertexCount() == b.SkinnedVertexData.GetVertexCount() &&
           a.SkinnedVertexData.GetInfluencesPerVertex() == b.SkinnedVertexData.GetInfluencesPerVertex() &&
           SameBits(a.SkinnedVertexData.JointWeights, b.SkinnedVertexData.JointWeights),
       "SkinnedVertexData");
  note(a.FrontFaceWindingOrder == b.FrontFaceWindingOrder, "FrontFaceWindingOrder");
  note(a.MeshFormatType == b.MeshFormatType, "MeshFormatType");
  return differences;
}

// A mesh that no unwrap would produce, to show that a failure leaves the output as it was.
inline MeshvaneMesh SentinelOutput() {
  MeshvaneMesh mesh = meshtest::MakeQuad();
  mesh.WedgeTexCoords[0][1] = Vec2(42.0f, -42.0f);
  mesh.FrontFaceWindingOrder = 0;
  return mesh;
}

}  // namespace unwraptest
