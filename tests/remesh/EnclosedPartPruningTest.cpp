// Removing enclosed parts: the cases of nesting, the crossing count of a ray through a shared edge,
// the winding number, and many parts against a pair loop written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <tuple>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "MeshChecks.h"
#include "SurfaceFixtures.h"
#include "meshops/MeshSpatialQuery.h"

using namespace surfacetest;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The face counts of the connected parts of a surface.
std::multiset<uint32_t> PartSizes(const MeshvaneMesh& mesh) {
  std::vector<uint32_t> facePart;
  const uint32_t parts = meshtest::ConnectedParts(mesh, facePart);
  std::vector<uint32_t> sizes(parts, 0);
  for (const uint32_t part : facePart) ++sizes[part];
  return std::multiset<uint32_t>(sizes.begin(), sizes.end());
}

struct Pruned {
  MeshvaneMesh surface;
  bool result = false;
  std::vector<float> progress;
};

Pruned Prune(MeshvaneMesh surface, uint32_t workers = 0, bool withProgress = true) {
  SparseDistanceField field(nullptr);
  field.SetWorkerCount(workers);
  ProgressLog log;
  Pruned pruned;
  pruned.result = PruneSurfaceComponents(&field, &surface, withProgress ? log.Function() : DistanceFieldProgress());
  pruned.surface = std::move(surface);
  pruned.progress = log.values;
  return pruned;
}

// A closed tetrahedron whose first face is (1.75, 1.5, 0.25) (2.25, 1.5, 0.25) (2, 1.5, 1): that
// face's centroid is exactly (2, 1.5, 0.5).
MeshvaneMesh Tetrahedron() {
  return meshtest::MakeMesh({{1.75f, 1.5f, 0.25f}, {2.25f, 1.5f, 0.25f}, {2, 1.5f, 1}, {2, 1.3f, 0.5f}},
                            {0, 2, 1, 0, 1, 3, 1, 2, 3, 2, 0, 3});
}

}  // namespace

TEST(EnclosedPartPruningTest, NestingCases) {
  const MeshvaneMesh outer = Box(Vec3(0, 0, 0), Vec3(10, 10, 10));
  const MeshvaneMesh middle = Box(Vec3(2, 2, 2), Vec3(8, 8, 8));
  const MeshvaneMesh inner = Box(Vec3(4, 4, 4), Vec3(6, 6, 6));
  // A box in the notch of the U, inside the U's box but outside its material; the ray up from it
  // crosses the U's upper arm twice.
  const MeshvaneMesh notched = Box(Vec3(1.5f, 1.2f, 0.2f), Vec3(2.5f, 1.8f, 0.8f));
  struct Case {
    const char* name;
    MeshvaneMesh surface;
    std::multiset<uint32_t> kept;  // face counts of the parts left
  };
  const Case cases[] = {
      {"one part", outer, {12}},
      {"a box in a box", Joined(outer, inner), {12}},
      {"side by side", Joined(outer, Box(Vec3(11, 0, 0), Vec3(12, 1, 1))), {12, 12}},
      {"touching boxes are one part", Joined(outer, Box(Vec3(10, 10, 10), Vec3(11, 11, 11))), {24}},
      {"in the notch of a U", Joined(UPrism(), notched), {12, 28}},
      {"three nested shells", Joined(Joined(outer, middle), inner), {12}},
      {"three nested shells, innermost first", Joined(Joined(inner, middle), outer), {12}},
      // The inner box wound inwards, as an inner sheet of an offset surface is: the ray test alone
      // finds it (its winding number about a point inside it does not matter, the container's does).
      {"an inner sheet wound inwards", Joined(outer, [&] {
         MeshvaneMesh flipped = inner;
         flipped.FlipWindingOrder(false);
         return flipped;
       }()), {12}},
  };
  for (const Case& c : cases) {
    for (uint32_t workers : {1u, 16u}) {
      const Pruned pruned = Prune(c.surface, workers);
      EXPECT_TRUE(pruned.result) << c.name;
      EXPECT_EQ(PartSizes(pruned.surface), c.kept) << c.name << ", " << workers << " workers";
      EXPECT_FALSE(pruned.progress.empty()) << c.name;
      EXPECT_EQ(pruned.progress.back(), 1.0f) << c.name;
      EXPECT_TRUE(std::is_sorted(pruned.progress.begin(), pruned.progress.end())) << c.name;
    }
  }
}

TEST(EnclosedPartPruningTest, ManyCandidatesOfAFineContainer) {
  // Enough candidates times container faces that the rays walk a tree over the surface: 64 boxes
  // inside a fine sphere go, 8 boxes in the corners of its box (outside the sphere) stay.
  MeshvaneMesh surface = Scaled(meshtest::MakeSphere(4), 10.0f);
  std::multiset<uint32_t> kept{surface.GetFaceCount()};
  for (int i = 0; i < 64; ++i) {
    const Vec3 centre(float(i % 4) * 2 - 3, float((i / 4) % 4) * 2 - 3, float(i / 16) * 2 - 3);
    surface = Joined(surface, Box(centre - Vec3(0.3f, 0.3f, 0.3f), centre + Vec3(0.3f, 0.3f, 0.3f)));
  }
  for (int i = 0; i < 8; ++i) {
    const Vec3 corner(i & 1 ? 9 : -9, i & 2 ? 9 : -9, i & 4 ? 9 : -9);
    surface = Joined(surface, Box(corner - Vec3(0.5f, 0.5f, 0.5f), corner + Vec3(0.5f, 0.5f, 0.5f)));
    kept.insert(12);
  }
  for (uint32_t workers : {1u, 16u}) EXPECT_EQ(PartSizes(Prune(surface, workers).surface), kept);
}

TEST(EnclosedPartPruningTest, OnePartOnlyReportsTheEnd) {
  const Pruned pruned = Prune(Box(Vec3(0, 0, 0), Vec3(1, 1, 1)));
  EXPECT_EQ(pruned.progress, std::vector<float>{1.0f});
  const Pruned two = Prune(Joined(Box(Vec3(0, 0, 0), Vec3(1, 1, 1)), Box(Vec3(3, 0, 0), Vec3(4, 1, 1))));
  EXPECT_EQ(two.progress.front(), 0.1f);
  EXPECT_EQ(two.progress[1], 0.2f);
}

TEST(EnclosedPartPruningTest, ASurfaceWithABadCornerIsLeftUnwelded) {
  // Two triangles on duplicate corners (the weld would join them) and a corner naming no vertex.
  MeshvaneMesh surface = meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                            {0, 1, 2, 3, 5, 4});
  surface.WedgeIndices[5] = 17;
  const MeshvaneMesh before = surface;
  const Pruned pruned = Prune(surface);
  EXPECT_FALSE(pruned.result);
  EXPECT_EQ(pruned.surface.VertexPositions, before.VertexPositions);
  EXPECT_EQ(pruned.surface.WedgeIndices, before.WedgeIndices);
  EXPECT_TRUE(pruned.progress.empty());
}

TEST(EnclosedPartPruningTest, ARayThroughASharedEdgeCountsOnce) {
  // The probe of the tetrahedron is (2, 1.5, 0.5). Straight up it meets the U's upper arm at
  // y = 2, exactly on the diagonal shared by the two triangles of that side, and leaves it at
  // y = 3: two crossings, so the tetrahedron (in the U's box, outside its material) stays. Counted
  // twice, the shared edge would make three.
  const MeshvaneMesh u = UPrism();
  MeshSpatialQuery tree(&u);
  tree.Build();
  std::vector<std::pair<uint32_t, double>> hits;
  uint32_t face;
  double startWeight, endWeight;
  Vec3d barycentric;
  tree.FindSegmentHits(Vec3d(2, 1.5, 0.5), Vec3d(2, 100, 0.5), face, startWeight, endWeight, barycentric,
                       [&](uint32_t f, double, double e, const Vec3d&, void*) {
                         hits.emplace_back(f, e);
                         return false;
                       }, nullptr);
  // The fixture really sends the ray through the shared edge: three hits, two at one parameter.
  ASSERT_EQ(hits.size(), 3u);
  std::vector<double> parameters;
  for (const auto& hit : hits) parameters.push_back(hit.second);
  std::sort(parameters.begin(), parameters.end());
  ASSERT_EQ(parameters[0], parameters[1]);
  ASSERT_LT(parameters[1], parameters[2]);

  for (uint32_t workers : {1u, 16u}) {
    const Pruned pruned = Prune(Joined(u, Tetrahedron()), workers);
    EXPECT_EQ(PartSizes(pruned.surface), (std::multiset<uint32_t>{4, 28}));
  }
}

TEST(EnclosedPartPruningTest, WindingNumberOfAClosedBox) {
  const MeshvaneMesh box = Box(Vec3(-1, -2, -3), Vec3(2, 1, 1));
  std::vector<uint32_t> faces(box.GetFaceCount());
  for (uint32_t f = 0; f < faces.size(); ++f) faces[f] = f;
  const auto winding = [&](Vec3 p) {
    return WindingNumber(box.VertexPositions.data(), box.WedgeIndices.data(), faces, p);
  };
  for (const Vec3& inside : {Vec3(0, 0, 0), Vec3(1.9f, -1.9f, 0.9f), Vec3(-0.99f, 0.5f, -2.5f)}) {
    EXPECT_NEAR(winding(inside), 4.0 * kPi, 1e-4);
  }
  for (const Vec3& outside : {Vec3(5, 0, 0), Vec3(0, 1.01f, 0), Vec3(-30, 40, 10)}) {
    EXPECT_NEAR(winding(outside), 0.0, 1e-4);
  }
  EXPECT_EQ(WindingNumber(box.VertexPositions.data(), box.WedgeIndices.data(), {}, Vec3(0, 0, 0)), 0.0f);
}

TEST(EnclosedPartPruningTest, ThousandsOfPartsGiveThePairLoopsResult) {
  // 2,000 small spheres, each an outer sheet and an inner sheet wound inwards, on a jittered grid
  // (so boxes of different spheres never nest), plus five spheres holding a small box inside
  // their inner sheet: 4,010 parts. Every inner sheet and box goes, every outer sheet stays.
  const MeshvaneMesh unit = meshtest::MakeSphere(1);
  MeshvaneMesh inward = unit;
  inward.FlipWindingOrder(false);
  std::vector<Vec3> positions;
  std::vector<uint32_t> wedges;
  const auto add = [&](const MeshvaneMesh& part) {
    const uint32_t base = uint32_t(positions.size());
    positions.insert(positions.end(), part.VertexPositions.begin(), part.VertexPositions.end());
    for (const uint32_t w : part.WedgeIndices) wedges.push_back(base + w);
  };
  std::vector<Vec3> centres;
  for (uint32_t i = 0; i < 2000; ++i) {
    const Vec3 centre(float(i % 13) * 3.0f + 0.1f * float(i % 7), float((i / 13) % 13) * 3.0f, float(i / 169) * 3.0f);
    centres.push_back(centre);
    add(Scaled(unit, 1.0f, centre));
    add(Scaled(inward, 0.8f, centre));
    if (i % 400 == 7) add(Box(centre - Vec3(0.1f, 0.1f, 0.1f), centre + Vec3(0.1f, 0.1f, 0.1f)));
  }
  MeshvaneMesh surface = meshtest::MakeMesh(positions, wedges);
  surface.WeldVerticesByDistance(0.0f);

  // The pair loop: every part against every other, both tests, no pruning of pairs.
  std::vector<uint32_t> facePart;
  const uint32_t parts = meshtest::ConnectedParts(surface, facePart);
  ASSERT_EQ(parts, 4005u);
  std::vector<std::vector<uint32_t>> faces(parts);
  std::vector<MeshvaneBoundingBox<float>> boxes(parts);
  for (uint32_t f = 0; f < surface.GetFaceCount(); ++f) {
    faces[facePart[f]].push_back(f);
    for (int k = 0; k < 3; ++k) boxes[facePart[f]].Expand(surface.VertexPositions[surface.WedgeIndices[3 * f + k]]);
  }
  const auto started = std::chrono::steady_clock::now();
  std::set<uint32_t> enclosed;
  for (uint32_t j = 0; j < parts; ++j) {
    const uint32_t* c = &surface.WedgeIndices[3 * faces[j][0]];
    const Vec3 probe = (surface.VertexPositions[c[0]] + surface.VertexPositions[c[1]] + surface.VertexPositions[c[2]]) / 3.0f;
    for (uint32_t i = 0; i < parts && !enclosed.count(j); ++i) {
      const auto& b = boxes[i];
      const auto& a = boxes[j];
      if (i == j || a.min.x < b.min.x || a.min.y < b.min.y || a.min.z < b.min.z || a.max.x > b.max.x ||
          a.max.y > b.max.y || a.max.z > b.max.z) {
        continue;
      }
      // Crossings of the ray up, by a plain triangle test; then the winding number.
      std::vector<double> crossings;
      for (const uint32_t f : faces[i]) {
        const Vec3d p(probe.x, probe.y, probe.z), up(0, 1, 0);
        const Vec3& q0 = surface.VertexPositions[surface.WedgeIndices[3 * f]];
        const Vec3& q1 = surface.VertexPositions[surface.WedgeIndices[3 * f + 1]];
        const Vec3& q2 = surface.VertexPositions[surface.WedgeIndices[3 * f + 2]];
        double t;
        if (SegmentIntersectsTriangle(p, up, Vec3d(q0.x, q0.y, q0.z), Vec3d(q1.x, q1.y, q1.z), Vec3d(q2.x, q2.y, q2.z), t) &&
            t >= 0.0) {
          crossings.push_back(t);
        }
      }
      std::sort(crossings.begin(), crossings.end());
      const bool odd = (std::unique(crossings.begin(), crossings.end()) - crossings.begin()) % 2 == 1;
      if (odd || WindingNumber(surface.VertexPositions.data(), surface.WedgeIndices.data(), faces[i], probe) >= 2 * kPi) {
        enclosed.insert(j);
      }
    }
  }
  const double pairLoopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::vector<std::tuple<float, float, float>> expected;
  for (uint32_t j = 0; j < parts; ++j) {
    if (!enclosed.count(j)) expected.emplace_back(boxes[j].min.x, boxes[j].min.y, boxes[j].min.z);
  }
  std::sort(expected.begin(), expected.end());
  // What the pair loop finds is what the spheres are built to give: the outer sheets alone.
  ASSERT_EQ(expected.size(), 2000u);
  EXPECT_EQ(enclosed.size(), 2005u);

  for (uint32_t workers : {1u, 16u}) {
    const auto pruneStarted = std::chrono::steady_clock::now();
    const Pruned pruned = Prune(surface, workers, false);
    const double pruneSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - pruneStarted).count();
    std::vector<uint32_t> keptPart;
    const uint32_t keptParts = meshtest::ConnectedParts(pruned.surface, keptPart);
    std::vector<MeshvaneBoundingBox<float>> keptBoxes(keptParts);
    for (uint32_t f = 0; f < pruned.surface.GetFaceCount(); ++f) {
      for (int k = 0; k < 3; ++k) {
        keptBoxes[keptPart[f]].Expand(pruned.surface.VertexPositions[pruned.surface.WedgeIndices[3 * f + k]]);
      }
    }
    std::vector<std::tuple<float, float, float>> kept;
    for (const auto& box : keptBoxes) kept.emplace_back(box.min.x, box.min.y, box.min.z);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, expected) << workers << " workers";
    RecordProperty("prune_ms_" + std::to_string(workers), std::to_string(int(pruneSeconds * 1e3)));
    std::printf("4,005 parts: pruning %.1f ms on %u workers, the pair loop %.1f ms\n", pruneSeconds * 1e3, workers,
                pairLoopSeconds * 1e3);
  }
  RecordProperty("pair_loop_ms", std::to_string(int(pairLoopSeconds * 1e3)));
}

// The pruning's weld leaves what the mesh's weld at distance 0 leaves: coincident vertices in
// groups of two to four spread over the index range (so over several of its jobs), zeros of both
// signs, vertices no face uses, on one worker and on several.
TEST(EnclosedPartPruningTest, CoincidentVertexWeldLeavesTheMeshsWeld) {
  std::mt19937 random(11);
  std::vector<Vec3> positions;
  for (uint32_t i = 0; i < 30000; ++i) {
    positions.emplace_back(float(random() % 200) * 0.25f, float(random() % 50) - 25.0f, float(i % 7));
  }
  // Copies of earlier and later vertices, placed anywhere in the index range.
  for (uint32_t i = 0; i < 12000; ++i) {
    const Vec3 copied = positions[random() % positions.size()];
    positions.insert(positions.begin() + random() % positions.size(), copied);
  }
  positions.emplace_back(0.0f, -0.0f, 1.0f);
  positions.emplace_back(-0.0f, 0.0f, 1.0f);
  positions.emplace_back(0.0f, 0.0f, 1.0f);
  std::vector<uint32_t> wedges;
  for (uint32_t v = 0; v + 2 < positions.size(); v += 2) wedges.insert(wedges.end(), {v, v + 1, v + 2});
  wedges.insert(wedges.end(), {uint32_t(positions.size()) - 1, 0, 5});
  const MeshvaneMesh mesh = meshtest::MakeMesh(positions, wedges);
  MeshvaneMesh expected = mesh;
  ASSERT_GT(expected.WeldVerticesByDistance(0.0f), 10000u);
  for (const uint32_t workers : {1u, 7u}) {
    MeshvaneMesh welded = mesh;
    WeldCoincidentVertices(welded, workers);
    EXPECT_EQ(welded.VertexPositions, expected.VertexPositions) << workers << " workers";
    EXPECT_EQ(welded.WedgeIndices, expected.WedgeIndices) << workers << " workers";
  }
}

// The parallel remap and compaction, and the removal of unreferenced vertices, leave what the
// mesh's own functions leave: survivors in order, corners on their survivors' new indices.
TEST(EnclosedPartPruningTest, ParallelCompactionLeavesTheMeshsCompaction) {
  std::mt19937 random(3);
  std::vector<Vec3> positions;
  for (uint32_t i = 0; i < 50000; ++i) positions.emplace_back(float(i), float(i % 11), 0.0f);
  std::vector<uint32_t> wedges;
  // Every vertex but every seventh is used.
  for (uint32_t f = 0; f < 30000; ++f) {
    for (int k = 0; k < 3; ++k) {
      uint32_t v = random() % 50000;
      if (v % 7 == 0) ++v;
      wedges.push_back(v);
    }
  }
  const MeshvaneMesh mesh = meshtest::MakeMesh(positions, wedges);
  // Some vertices sent to a lower survivor (never one that goes itself).
  std::vector<uint32_t> remap(positions.size(), kVertexRemapInvalid);
  for (uint32_t v = 1; v < positions.size(); ++v) {
    if (random() % 5 == 0) remap[v] = v - 1 - (random() % v) / 8;
  }
  for (uint32_t v = 0; v < positions.size(); ++v) {
    if (remap[v] != kVertexRemapInvalid && remap[remap[v]] != kVertexRemapInvalid) remap[v] = kVertexRemapInvalid;
  }
  for (const uint32_t workers : {1u, 6u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    MeshvaneMesh expected = mesh, compacted = mesh;
    expected.ApplyWedgeIndexRemap(remap);
    expected.CompactVertices(remap);
    RemapAndCompactVertices(compacted, remap, workers);
    EXPECT_EQ(compacted.VertexPositions, expected.VertexPositions);
    EXPECT_EQ(compacted.WedgeIndices, expected.WedgeIndices);

    MeshvaneMesh expectedUsed = mesh, used = mesh;
    ASSERT_TRUE(expectedUsed.RemoveUnreferencedVertices());
    ASSERT_LT(expectedUsed.GetVertexCount(), mesh.GetVertexCount());
    RemoveUnreferencedSurfaceVertices(used, workers);
    EXPECT_EQ(used.VertexPositions, expectedUsed.VertexPositions);
    EXPECT_EQ(used.WedgeIndices, expectedUsed.WedgeIndices);
  }
}
