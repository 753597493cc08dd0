// Running the position-only decimator outside the optimize operation, and checks of the meshes it
// writes, for the optimize tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "OptimizerHookHost.h"
#include "TestMeshes.h"
#include "mesh/MeshvaneMesh.h"
#include "optimize/DecimationParameterMapper.h"
#include "optimize/MeshBuildParameters.h"
#include "optimize/OptimizeOperation.h"
#include "optimize/PositionRemap.h"
#include "optimize/VertexAttributeLayout.h"
#include "optimize/decimation/PositionOnlyDecimation.h"

namespace optimizetest {

using namespace Meshvane;
using Vec3f = MeshvaneVector3<float>;

inline OptimizeResult Optimize(const MeshvaneMesh& input, MeshvaneMesh& output, const OptimizeSettings& settings,
                               IMeshvane* host = nullptr) {
  OptimizeOperation operation(host);
  return operation.Execute(&input, &output, settings);
}

using meshtest::HookHost;

// The build scale of every strategy without NormalizeMeshScale: the bounding radius (half the box
// diagonal) becomes 200, whatever the mesh's size.
inline double BuildScaleOf(const MeshvaneMesh& mesh) {
  MeshvaneVector3<float> centre;
  float radius = 0;
  mesh.CalculateBoundingSphere(centre, radius);
  return 200.0 / radius;
}

// One decimation as the strategy-2 driver runs it, minus the output clean-up: fill, the parameters
// the driver maps from default settings (changed by `configure`), decimate to `target`, remap and
// write back into a mesh that then replaces the output's arrays.
struct DecimationRun {
  PositionOnlyDecimation decimator;
  VertexAttributeLayout layout;
  DecimationOutcome result{false, false};
  std::vector<uint32_t> remap;

  void Run(const MeshvaneMesh& input, MeshvaneMesh& output, uint32_t target, double scale = 1.0,
           const std::function<void(PositionOnlyDecimation&)>& configure = nullptr) {
    Fill(input, scale);
    if (configure) configure(decimator);
    result = decimator.Decimate(target);
    // Built aside and swapped in, as the driver does: the input may be the output.
    MeshvaneMesh written;
    GenerateRemapBufferForPositions(decimator._vertices, written.VertexPositions, remap, decimator, 0.0, 1.0 / scale);
    decimator.WriteToMesh(&written, remap, GetVertexAttributePresence(&input));
    output.SwapArrays(written);
  }

  // The fill and the driver's parameters only.
  void Fill(const MeshvaneMesh& input, double scale = 1.0) {
    MeshBuildParameters parameters;
    parameters.meshBuildScaleFactor = scale;
    const VertexAttributePresence presence = GetVertexAttributePresence(&input);
    layout = BuildVertexAttributeLayout(presence);
    OptimizeSettings settings;
    settings.AlgorithmStrategy = static_cast<uint32_t>(OptimizeAlgorithmStrategy::PositionOnly);
    const OptimizeOperation operation(nullptr);
    ASSERT_TRUE(
        MapDecimationParameters(settings, parameters, operation, nullptr, layout, nullptr, decimator._parameters));
    decimator.FillFromMesh(&input, parameters, presence);
  }
};

// The constructed values of every decimator parameter, spelled out.
inline DecimationParameters EngineDefaultParameters() {
  DecimationParameters p;
  p.weightQuadricsByArea = false;
  p.attributeQuadricPlaneTerms = false;
  p.preserveBorders = true;
  p.lockBorders = false;
  p.lockSeams = false;
  p.preserveSeams = true;
  p.useVertexWeights = false;
  p.useNegativeVertexWeights = false;
  p.optimalPlacement = true;
  p.projectOntoFacePlane = true;
  p.smallComponentPenalty = true;
  p.trackMaterialFaceCounts = false;
  p.borderPlaneWeight = 1.0;
  p.areaExponent = 1.0;
  p.minimumFaceArea = 1e-5;
  p.maximumCostPerWeight = 0.0;
  p.maximumBorderCostPerWeight = 0.0;
  p.maximumDeviation = 0.0;
  p.limitFreeFaceCount = 0;
  p.flipDotThreshold = 0.0;
  p.meshBuildScaleFactor = 1.0;
  p.seamMoveLimitSquared = 1.0;
  p.unpairedSeamWeight = 2.0;
  p.skinJointProtectionWeight = 1.0;
  p.clusterWeight = 1.0;
  p.clusterSeamPenalty = 0.0;
  p.attributeWeights.clear();
  p.vertexAttributeLayoutPointer = nullptr;
  p.smartStepCoLocatedShare = 0.0f;
  p.smartStepFaceThreshold = 0;
  p.progressCallback = nullptr;
  p.progressUserData = nullptr;
  p.smartStepCallback = nullptr;
  p.stopPredicate = nullptr;
  return p;
}

// Every field equal; of the callbacks only whether they are set.
inline void ExpectSameParameters(const DecimationParameters& a, const DecimationParameters& b) {
  struct Field {
    const char* name;
    double actual, expected;  // every flag, count and number is exact as a double
  };
  const Field fields[] = {
      {"weightQuadricsByArea", double(a.weightQuadricsByArea), double(b.weightQuadricsByArea)},
      {"attributeQuadricPlaneTerms", double(a.attributeQuadricPlaneTerms), double(b.attributeQuadricPlaneTerms)},
      {"preserveBorders", double(a.preserveBorders), double(b.preserveBorders)},
      {"lockBorders", double(a.lockBorders), double(b.lockBorders)},
      {"lockSeams", double(a.lockSeams), double(b.lockSeams)},
      {"preserveSeams", double(a.preserveSeams), double(b.preserveSeams)},
      {"useVertexWeights", double(a.useVertexWeights), double(b.useVertexWeights)},
      {"useNegativeVertexWeights", double(a.useNegativeVertexWeights), double(b.useNegativeVertexWeights)},
      {"optimalPlacement", double(a.optimalPlacement), double(b.optimalPlacement)},
      {"projectOntoFacePlane", double(a.projectOntoFacePlane), double(b.projectOntoFacePlane)},
      {"smallComponentPenalty", double(a.smallComponentPenalty), double(b.smallComponentPenalty)},
      {"trackMaterialFaceCounts", double(a.trackMaterialFaceCounts), double(b.trackMaterialFaceCounts)},
      {"borderPlaneWeight", a.borderPlaneWeight, b.borderPlaneWeight},
      {"areaExponent", a.areaExponent, b.areaExponent},
      {"minimumFaceArea", a.minimumFaceArea, b.minimumFaceArea},
      {"maximumCostPerWeight", a.maximumCostPerWeight, b.maximumCostPerWeight},
      {"maximumBorderCostPerWeight", a.maximumBorderCostPerWeight, b.maximumBorderCostPerWeight},
      {"maximumDeviation", a.maximumDeviation, b.maximumDeviation},
      {"limitFreeFaceCount", double(a.limitFreeFaceCount), double(b.limitFreeFaceCount)},
      {"flipDotThreshold", a.flipDotThreshold, b.flipDotThreshold},
      {"meshBuildScaleFactor", a.meshBuildScaleFactor, b.meshBuildScaleFactor},
      {"seamMoveLimitSquared", a.seamMoveLimitSquared, b.seamMoveLimitSquared},
      {"unpairedSeamWeight", a.unpairedSeamWeight, b.unpairedSeamWeight},
      {"skinJointProtectionWeight", a.skinJointProtectionWeight, b.skinJointProtectionWeight},
      {"clusterWeight", a.clusterWeight, b.clusterWeight},
      {"clusterSeamPenalty", a.clusterSeamPenalty, b.clusterSeamPenalty},
      {"smartStepCoLocatedShare", double(a.smartStepCoLocatedShare), double(b.smartStepCoLocatedShare)},
      {"smartStepFaceThreshold", double(a.smartStepFaceThreshold), double(b.smartStepFaceThreshold)},
      {"progressCallback set", double(bool(a.progressCallback)), double(bool(b.progressCallback))},
      {"smartStepCallback set", double(bool(a.smartStepCallback)), double(bool(b.smartStepCallback))},
      {"stopPredicate set", double(bool(a.stopPredicate)), double(bool(b.stopPredicate))},
  };
  for (const Field& f : fields) EXPECT_EQ(f.actual, f.expected) << f.name;
  EXPECT_EQ(a.attributeWeights, b.attributeWeights);
  EXPECT_EQ(a.vertexAttributeLayoutPointer, b.vertexAttributeLayoutPointer);
  EXPECT_EQ(a.progressUserData, b.progressUserData);
}

inline MeshvaneMesh Sphere(uint32_t slices, uint32_t rings, float radius = 1.0f) {
  MeshvaneMesh mesh;
  generated::FillUvSphere(&mesh, slices, rings, radius);
  return mesh;
}

// A closed sphere with every face on vertices of its own: every position is shared by several
// co-located vertices.
inline MeshvaneMesh UnweldedSphere(uint32_t slices, uint32_t rings) {
  const MeshvaneMesh sphere = Sphere(slices, rings);
  std::vector<Vec3f> positions;
  std::vector<uint32_t> indices;
  for (uint32_t w = 0; w < sphere.WedgeIndices.size(); ++w) {
    positions.push_back(sphere.VertexPositions[sphere.WedgeIndices[w]]);
    indices.push_back(w);
  }
  return meshtest::MakeMesh(positions, indices);
}

// A strip of quads along x, bent into an arc about the y axis, skinned to two joints that blend
// along its length.
inline MeshvaneMesh SkinnedStrip(uint32_t quads) {
  std::vector<Vec3f> positions;
  std::vector<uint32_t> indices;
  for (uint32_t i = 0; i <= quads; ++i) {
    const double t = double(i) / quads;
    const float x = float(std::sin(t * 2.0)), z = float(1.0 - std::cos(t * 2.0));
    positions.push_back(Vec3f(x, 0.0f, z));
    positions.push_back(Vec3f(x, 0.25f, z));
  }
  for (uint32_t i = 0; i < quads; ++i) {
    const uint32_t a = 2 * i, b = a + 1, c = a + 2, d = a + 3;
    indices.insert(indices.end(), {a, c, d, a, d, b});
  }
  MeshvaneMesh mesh = meshtest::MakeMesh(positions, indices);
  const uint32_t vertexCount = static_cast<uint32_t>(positions.size());
  mesh.SkinnedVertexData.Resize(vertexCount, 2);
  for (uint32_t v = 0; v < vertexCount; ++v) {
    const float t = float(v / 2) / quads;
    if (t < 0.3f) {
      mesh.SkinnedVertexData.AssignVertexWeights(v, {{0, 1.0f}});
    } else {
      mesh.SkinnedVertexData.AssignVertexWeights(v, {{0, 1.0f - t}, {1, t}});
    }
  }
  return mesh;
}

inline MeshvaneMesh Grid(uint32_t n, float size = 1.0f) {
  MeshvaneMesh mesh;
  generated::FillGrid(&mesh, n, size);
  return mesh;
}

// Directed edges of the faces, counted.
inline std::map<std::pair<uint32_t, uint32_t>, int> DirectedEdges(const MeshvaneMesh& mesh) {
  std::map<std::pair<uint32_t, uint32_t>, int> edges;
  for (size_t w = 0; w < mesh.WedgeIndices.size(); w += 3)
    for (int k = 0; k < 3; ++k) ++edges[{mesh.WedgeIndices[w + k], mesh.WedgeIndices[w + (k + 1) % 3]}];
  return edges;
}

// Edges that no face runs the other way.
inline std::vector<std::pair<uint32_t, uint32_t>> OpenEdges(const MeshvaneMesh& mesh) {
  std::vector<std::pair<uint32_t, uint32_t>> open;
  const auto edges = DirectedEdges(mesh);
  for (const auto& [edge, count] : edges)
    if (!edges.count({edge.second, edge.first})) open.push_back(edge);
  return open;
}

// Every open edge of a decimated Grid(n, size) lies on one side of the square, and together they
// run the whole outline (length 4 size).
inline void ExpectOutlineOfSquare(const MeshvaneMesh& mesh, float size) {
  double outline = 0.0;
  for (const auto& [a, b] : OpenEdges(mesh)) {
    const Vec3f pa = mesh.VertexPositions[a], pb = mesh.VertexPositions[b];
    const bool onSide = (pa.x == 0 && pb.x == 0) || (pa.x == size && pb.x == size) || (pa.y == 0 && pb.y == 0) ||
                        (pa.y == size && pb.y == size);
    EXPECT_TRUE(onSide) << "(" << pa.x << "," << pa.y << ")-(" << pb.x << "," << pb.y << ")";
    outline += (pb - pa).Length();
  }
  EXPECT_NEAR(outline, 4.0 * size, 1e-5 * size);
  for (const Vec3f& p : mesh.VertexPositions) EXPECT_EQ(p.z, 0.0f);
}

// Every face has three distinct vertices and every edge is run once in each direction, and every
// vertex is used.
inline ::testing::AssertionResult IsClosedManifold(const MeshvaneMesh& mesh) {
  std::vector<bool> used(mesh.VertexPositions.size(), false);
  for (size_t w = 0; w < mesh.WedgeIndices.size(); w += 3) {
    const uint32_t a = mesh.WedgeIndices[w], b = mesh.WedgeIndices[w + 1], c = mesh.WedgeIndices[w + 2];
    if (a == b || b == c || a == c) return ::testing::AssertionFailure() << "face " << w / 3 << " is degenerate";
    used[a] = used[b] = used[c] = true;
  }
  const auto edges = DirectedEdges(mesh);
  for (const auto& [edge, count] : edges) {
    if (count != 1)
      return ::testing::AssertionFailure() << "edge " << edge.first << "-" << edge.second << " run " << count << " times";
    if (!edges.count({edge.second, edge.first}))
      return ::testing::AssertionFailure() << "edge " << edge.first << "-" << edge.second << " is open";
  }
  if (std::find(used.begin(), used.end(), false) != used.end()) return ::testing::AssertionFailure() << "unused vertex";
  return ::testing::AssertionSuccess();
}

}  // namespace optimizetest
