// The outputs of every strategy pinned bit for bit: the position-only strategy (2) on its own
// cases, and strategies 0, 1, 3 and 4 on a seamed sphere and a scan-like surface with holes. Every
// change to the decimators that is not meant to change the output (moving a stage into the shared
// engine, new storage, renamed parameters, faster stages) must leave these digests as they are; a
// mend that changes the output updates them in a commit of its own, which says why.
//
// Each case digests the output positions, wedge indices and wedge normals and the reported
// deviation (or, for runs of the decimator alone, its highest cost). To print the digests of the
// current build, run with MESHVANE_PRINT_IDENTITY=1.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DecimationTestSupport.h"
#include "MessageLogCapture.h"
#include "PinnedDigests.h"
#include "TestMeshes.h"
#include "core/Hash.h"
#include "mesh/MeshvaneSkeleton.h"
#include "optimize/DecimationDriverSupport.h"
#include "optimize/OptimizeOperation.h"

using namespace optimizetest;

namespace {

template <class T>
uint64_t HashVector(const std::vector<T>& values, uint64_t hash) {
  hash = HashCombine(hash, HashUInt64(values.size()));
  return values.empty() ? hash : HashBytes(values.data(), values.size() * sizeof(T), hash);
}

uint64_t HashDouble(double value, uint64_t hash) { return HashBytes(&value, sizeof value, hash); }

uint64_t DigestOf(const MeshvaneMesh& output, double figure) {
  uint64_t hash = kFnvOffsetBasis;
  hash = HashVector(output.VertexPositions, hash);
  hash = HashVector(output.WedgeIndices, hash);
  hash = HashVector(output.WedgeNormals, hash);
  if (std::getenv("MESHVANE_PRINT_IDENTITY"))
    std::printf("      // %zu faces, figure %.17g\n", output.WedgeIndices.size() / 3, figure);
  return HashDouble(figure, hash);
}

OptimizeSettings PositionOnly(float ratio) {
  OptimizeSettings s;
  s.AlgorithmStrategy = static_cast<uint32_t>(OptimizeAlgorithmStrategy::PositionOnly);
  s.TargetTriangleRatio = ratio;
  return s;
}

using resultdigest::ExpectPinnedDigests;
using IdentityCase = resultdigest::PinnedDigest;

uint64_t Execute(const MeshvaneMesh& input, const OptimizeSettings& settings) {
  OptimizeOperation operation(nullptr);
  MeshvaneMesh output;
  const OptimizeResult r = operation.Execute(&input, &output, settings);
  EXPECT_TRUE(r.Success);
  return DigestOf(output, r.MeshDeviation);
}

// The decimator alone, as the driver runs it, with `configure` applied on top.
uint64_t RunDecimator(const MeshvaneMesh& input, uint32_t target, double scale,
                      const std::function<void(PositionOnlyDecimation&)>& configure = nullptr) {
  DecimationRun run;
  MeshvaneMesh output;
  run.Run(input, output, target, scale, configure);
  return DigestOf(output, run.decimator._highestCost);
}

std::vector<IdentityCase> Cases() {
  return {
      {"SphereHalf", 0x3a6dc4012b548d21ull, [] { return Execute(Sphere(100, 100), PositionOnly(0.5f)); }},
      {"SphereTenth", 0xd0c5ce26482c7a01ull, [] { return Execute(Sphere(100, 100), PositionOnly(0.1f)); }},
      {"SphereMaximumDeviation", 0xb8836b806ed2cfdcull,
       [] {
         OptimizeSettings s = PositionOnly(0.1f);
         s.MaximumDeviation = 0.05f;
         return Execute(Sphere(100, 100), s);
       }},
      {"SphereScreenSize", 0x00bfc25b15a16fedull,
       [] {
         OptimizeSettings s = PositionOnly(1.0f);
         s.ScreenSizeInPixels = 100;
         return Execute(Sphere(100, 100, 10.0f), s);
       }},
      {"GridOutline", 0xd14278f9b4f57d83ull, [] { return Execute(Grid(30, 2.0f), PositionOnly(0.05f)); }},
      {"GridLockBorders", 0xc04e46b6cd0324e4ull,
       [] {
         OptimizeSettings s = PositionOnly(0.05f);
         s.LockBorders = true;
         return Execute(Grid(30, 2.0f), s);
       }},
      {"UnweldedSoup", 0x95aa5f9659ee92d8ull, [] { return Execute(UnweldedSphere(40, 30), PositionOnly(0.2f)); }},
      {"UnweldedSoupLockSeams", 0xc616a2790bab943full,
       [] {
         OptimizeSettings s = PositionOnly(0.3f);
         s.LockSeams = true;
         return Execute(UnweldedSphere(40, 30), s);
       }},
      {"SkinnedStrip", 0x9d1ae7cf7f2cfb39ull,
       [] {
         const MeshvaneMesh strip = SkinnedStrip(60);
         MeshvaneSkeleton skeleton;
         skeleton.AddJoint(-1, 0, Vec3f(0, 0, 0), MeshvaneQuaternion{0, 0, 0, 1}, Vec3f(1, 1, 1), "root", nullptr);
         skeleton.AddJoint(0, 1, Vec3f(0.5f, 0, 0), MeshvaneQuaternion{0, 0, 0, 1}, Vec3f(1, 1, 1), "tip", nullptr);
         OptimizeSettings s = PositionOnly(0.25f);
         s.Skeleton = &skeleton;
         s.SkeletonOptimization.MaximumInfluencesPerVertex = 1;
         return Execute(strip, s);
       }},
      // The decimator alone reaches what the driver never sets: seam partners moved alone, skin
      // rows and their blending, and the remap's skin test.
      {"SoupMovesUnpairedPartners", 0x67c846a978bb3653ull,
       [] {
         return RunDecimator(UnweldedSphere(24, 16), 150, 100.0,
                             [](PositionOnlyDecimation& d) { d._parameters.seamMoveLimitSquared = -1.0; });
       }},
      {"SoupMoveLimit", 0x67c846a978bb3653ull,
       [] {
         return RunDecimator(UnweldedSphere(24, 16), 150, 100.0,
                             [](PositionOnlyDecimation& d) { d._parameters.seamMoveLimitSquared = 400.0; });
       }},
      {"SkinnedStripSkinRows", 0x5a6a214469008fb0ull,
       [] {
         const MeshvaneMesh strip = SkinnedStrip(60);
         return RunDecimator(strip, 40, 100.0, [&](PositionOnlyDecimation& d) {
           BuildDecimatorSkinRows(strip.SkinnedVertexData, static_cast<uint32_t>(strip.VertexPositions.size()),
                                  nullptr, d._skinningData);
           d._parameters.skinJointProtectionWeight = 5.0;
         });
       }},
  };
}

OptimizeSettings WithStrategy(OptimizeAlgorithmStrategy strategy, float ratio) {
  OptimizeSettings s;
  s.AlgorithmStrategy = static_cast<uint32_t>(strategy);
  s.TargetTriangleRatio = ratio;
  return s;
}

const MeshvaneMesh& SeamedSphere() {
  static const MeshvaneMesh mesh = [] {
    MeshvaneMesh m;
    generated::FillSeamedUvSphere(&m, 48, 24, 1.0f);
    return m;
  }();
  return mesh;
}

const MeshvaneMesh& ScanSurface() {
  static const MeshvaneMesh mesh = [] {
    MeshvaneMesh m;
    generated::FillScanSurface(&m, 40);
    return m;
  }();
  return mesh;
}

std::vector<IdentityCase> AttributeCases() {
  using S = OptimizeAlgorithmStrategy;
  return {
      {"SphereAttribute", 0xe6a4cb24595edddeull, [] { return Execute(SeamedSphere(), WithStrategy(S::AttributeQuadric, 0.1f)); }},
      {"SphereGeometric", 0x6e378c7e3a4829feull, [] { return Execute(SeamedSphere(), WithStrategy(S::GeometricQuadric, 0.1f)); }},
      {"SphereIterative", 0x46144ac0c2514631ull, [] { return Execute(SeamedSphere(), WithStrategy(S::SmartIterative, 0.1f)); }},
      {"SphereStaged", 0x67b221480b7b154eull, [] { return Execute(SeamedSphere(), WithStrategy(S::SmartStaged, 0.1f)); }},
      {"ScanAttribute", 0xca14703780c0f1d5ull, [] { return Execute(ScanSurface(), WithStrategy(S::AttributeQuadric, 0.1f)); }},
      {"ScanGeometric", 0x36e90cc164fe45d7ull, [] { return Execute(ScanSurface(), WithStrategy(S::GeometricQuadric, 0.1f)); }},
      {"ScanIterative", 0x730b600f3cf92e42ull, [] { return Execute(ScanSurface(), WithStrategy(S::SmartIterative, 0.1f)); }},
      {"ScanStaged", 0xefa6688896e9316full, [] { return Execute(ScanSurface(), WithStrategy(S::SmartStaged, 0.02f)); }},
  };
}

class StrategyDigest : public meshtest::LogTest {};

}  // namespace

TEST_F(StrategyDigest, PositionOnlyOutputsAreBitIdenticalToThePinnedDigests) {
  ExpectPinnedDigests(Cases());
  TakeLog();
}

TEST_F(StrategyDigest, AttributeStrategyOutputsAreBitIdenticalToThePinnedDigests) {
  ExpectPinnedDigests(AttributeCases());
  TakeLog();
}
