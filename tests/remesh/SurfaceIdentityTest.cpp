// The sparse distance field and the surface built from it pinned bit for bit on a small bumpy
// torus scaled by 100 (as the remeshing scales small inputs up), at two resolutions: the field on
// one worker and on sixteen (the same field), and the surface as the benchmark builds it. These are
// the runs of bench/DistanceFieldBench.cpp and bench/SurfaceConstructionBench.cpp, made small.
#include <gtest/gtest.h>

#include "../../examples/GeneratedMeshes.h"
#include "MessageLogCapture.h"
#include "PinnedDigests.h"
#include "mesh/MeshvaneMesh.h"
#include "remesh/SparseDistanceField.h"
#include "remesh/SurfaceConstruction.h"

using namespace Meshvane;

namespace {

const MeshvaneMesh& Torus() {
  static const MeshvaneMesh mesh = [] {
    MeshvaneMesh m;
    generated::FillBumpyTorus(&m, 40);
    for (MeshvaneVector3<float>& p : m.VertexPositions) p *= 100.0f;
    return m;
  }();
  return mesh;
}

DistanceFieldSettings Resolution(uint32_t resolution) {
  DistanceFieldSettings settings;
  settings.ResolutionX = settings.ResolutionY = settings.ResolutionZ = resolution;
  settings.FitVoxelsToResolution = true;
  return settings;
}

uint64_t Field(uint32_t resolution, uint32_t workers) {
  SparseDistanceField field(nullptr);
  field.SetWorkerCount(workers);
  EXPECT_TRUE(field.Compute(&Torus(), Resolution(resolution), {}));
  return resultdigest::OfField(field);
}

uint64_t Surface(uint32_t resolution) {
  SparseDistanceField field(nullptr);
  EXPECT_TRUE(field.Compute(&Torus(), Resolution(resolution), {}));
  MeshvaneMesh surface;
  EXPECT_TRUE(ConstructSurface(&field, &Torus(), &surface, {}, SurfaceConstructionSettings()));
  EXPECT_GT(surface.GetFaceCount(), 0u);
  return resultdigest::OfMesh(surface);
}

class SurfaceIdentity : public meshtest::LogTest {};

TEST_F(SurfaceIdentity, FieldsAndSurfacesAreBitIdenticalToThePinnedDigests) {
  resultdigest::ExpectPinnedDigests({
      {"Field32OneWorker", 0x1af30e91da6712efull, [] { return Field(32, 1); }},
      {"Field32SixteenWorkers", 0x1af30e91da6712efull, [] { return Field(32, 16); }},
      {"Field64OneWorker", 0xd7743eb128105c70ull, [] { return Field(64, 1); }},
      {"Field64SixteenWorkers", 0xd7743eb128105c70ull, [] { return Field(64, 16); }},
      {"Surface32", 0x4201dde91075e9bbull, [] { return Surface(32); }},
      {"Surface64", 0xeaaf16818efc34a4ull, [] { return Surface(64); }},
  });
  TakeLog();
}

}  // namespace
