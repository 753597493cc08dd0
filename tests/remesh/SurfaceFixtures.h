// Inputs and helpers shared by the surface construction tests: closed boxes and prisms built in
// code, distance fields computed from them, and a main object carrying a debug hook.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "OptimizerHookHost.h"
#include "TestMeshes.h"
#include "mesh/MeshvaneMesh.h"
#include "remesh/SparseDistanceField.h"
#include "remesh/SurfaceConstruction.h"

namespace surfacetest {

using namespace Meshvane;
using meshtest::Vec3;
using Vec3d = MeshvaneVector3<double>;

inline DistanceFieldSettings FitSettings(uint32_t resolution) {
  DistanceFieldSettings settings;
  settings.ResolutionX = settings.ResolutionY = settings.ResolutionZ = resolution;
  settings.FitVoxelsToResolution = true;
  return settings;
}

inline MeshvaneMesh Scaled(MeshvaneMesh mesh, float scale, Vec3 offset = Vec3(0, 0, 0)) {
  for (Vec3& p : mesh.VertexPositions) p = p * scale + offset;
  return mesh;
}

inline MeshvaneMesh Joined(MeshvaneMesh a, const MeshvaneMesh& b) {
  EXPECT_TRUE(a.AppendMesh(&b));
  return a;
}

// A closed box on 8 shared corners, wound counter-clockwise seen from outside.
inline MeshvaneMesh Box(Vec3 lo, Vec3 hi) {
  std::vector<Vec3> corners;
  for (int i = 0; i < 8; ++i) corners.emplace_back(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
  return meshtest::MakeMesh(corners, {0, 2, 3, 0, 3, 1,   // -z
                                      4, 5, 7, 4, 7, 6,   // +z
                                      0, 1, 5, 0, 5, 4,   // -y
                                      2, 6, 7, 2, 7, 3,   // +y
                                      0, 4, 6, 0, 6, 2,   // -x
                                      1, 3, 7, 1, 7, 5}); // +x
}

// A closed prism over the U-shaped polygon (0,0) (3,0) (3,1) (1,1) (1,2) (3,2) (3,3) (0,3), z from 0
// to 1, scaled: its notch opens towards +x between y = 1 and y = 2. Wound outwards. Each side quad
// is split along its diagonal from the bottom corner of the side's first polygon vertex to the top
// corner of its second.
inline MeshvaneMesh UPrism(float scale = 1.0f) {
  const float polygon[8][2] = {{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 2}, {3, 2}, {3, 3}, {0, 3}};
  std::vector<Vec3> positions;
  for (int top = 0; top < 2; ++top)
    for (const auto& p : polygon) positions.emplace_back(p[0] * scale, p[1] * scale, float(top) * scale);
  const uint32_t caps[6][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 7}, {7, 4, 5}, {7, 5, 6}};
  std::vector<uint32_t> wedges;
  for (const auto& t : caps) wedges.insert(wedges.end(), {t[0] + 8, t[1] + 8, t[2] + 8});
  for (const auto& t : caps) wedges.insert(wedges.end(), {t[0], t[2], t[1]});
  for (uint32_t a = 0; a < 8; ++a) {
    const uint32_t b = (a + 1) % 8;
    wedges.insert(wedges.end(), {a, b, b + 8, a, b + 8, a + 8});
  }
  return meshtest::MakeMesh(positions, wedges);
}

// The field of `mesh` at `resolution` points per axis (fit mode), on `workers` workers.
inline std::unique_ptr<SparseDistanceField> FieldOf(const MeshvaneMesh& mesh, uint32_t resolution,
                                                    IMeshvane* host = nullptr, uint32_t workers = 0,
                                                    const std::vector<ClipPlane>& planes = {}) {
  auto field = std::make_unique<SparseDistanceField>(host);
  field->SetWorkerCount(workers);
  for (const ClipPlane& plane : planes) field->AddClipPlane(plane);
  EXPECT_TRUE(field->Compute(&mesh, FitSettings(resolution), {}));
  return field;
}

// Field and surface construction with the given settings.
inline MeshvaneMesh Construct(const MeshvaneMesh& source, uint32_t resolution, const SurfaceConstructionSettings& settings = {},
                              IMeshvane* host = nullptr, uint32_t workers = 0, const std::vector<ClipPlane>& planes = {},
                              float* surfaceOffset = nullptr, float* voxelEdge = nullptr) {
  auto field = FieldOf(source, resolution, host, workers, planes);
  if (surfaceOffset) *surfaceOffset = field->GetSurfaceOffset();
  if (voxelEdge) *voxelEdge = field->_voxelSize.x;
  MeshvaneMesh surface;
  EXPECT_TRUE(ConstructSurface(field.get(), &source, &surface, {}, settings));
  return surface;
}

using meshtest::HookHost;

// Progress values as they arrive, from any thread.
struct ProgressLog {
  std::mutex mutex;
  std::vector<float> values;
  DistanceFieldProgress Function() {
    return [this](SparseDistanceField*, float value) {
      std::lock_guard<std::mutex> lock(mutex);
      values.push_back(value);
    };
  }
  bool Rising() const {
    for (size_t i = 1; i < values.size(); ++i)
      if (values[i] < values[i - 1]) return false;
    return true;
  }
};

}  // namespace surfacetest
