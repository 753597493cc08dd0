// The smart strategies (3 and 4, the default) through the public header, on meshes generated here
// with several channels: a skinned figure of capsules, a displaced sphere with a per-face
// lightmap channel and a tangent frame, and a hard-edged open part with smoothing groups.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "HostLibrary.h"

using namespace Meshvane;
using hosttest::HostTest;

namespace {

// The log without the lines of results that stay far above their targets: these runs stop where
// their refusals or their own limits hold them, and saying so is no fault.
std::string WithoutTargetMisses(const std::string& log) {
  std::istringstream lines(log);
  std::string kept;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("WARNING: The optimized mesh keeps ", 0) != 0) kept += line + "\n";
  return kept;
}

using V3 = MeshvaneVector3<float>;
using V2 = MeshvaneVector2<float>;

uint64_t FaceCount(const IMeshvaneMesh* mesh) {
  uint64_t wedges = 0;
  mesh->GetWedgeIndices(&wedges);
  return wedges / 3;
}
uint64_t WedgeCount(const IMeshvaneMesh* mesh) { return FaceCount(mesh) * 3; }

float Length(const V3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Arrays gathered in the test and stored into a mesh at the end.
struct Builder {
  std::vector<V3> positions, normals;  // normals per vertex
  std::vector<V2> uv;                  // per vertex, channel 0
  std::vector<uint32_t> corners;
  std::vector<uint32_t> smoothing;  // per face
  std::vector<std::vector<MeshvaneJointWeight>> skin;

  // A capsule from a to b (along y only) of radius r: a UV sphere stretched at its equator, its
  // longitude seam on vertices of their own. Vertices weighted to `joint`, blended with `parent`
  // towards a.
  void Capsule(V3 a, float length, float r, uint32_t slices, uint32_t rings, int joint, int parent) {
    const uint32_t base = uint32_t(positions.size());
    const float pi = 3.14159265f;
    for (uint32_t i = 0; i <= rings; ++i) {
      const float theta = pi * float(i) / float(rings);
      const float y = std::cos(theta), ring = std::sin(theta);
      const float shift = y > 0.0f ? length : 0.0f;
      for (uint32_t j = 0; j <= slices; ++j) {
        const float phi = 2.0f * pi * float(j) / float(slices);
        const V3 n(ring * std::cos(phi), y, ring * std::sin(phi));
        positions.push_back(V3(a.x + r * n.x, a.y + r * n.y + shift, a.z + r * n.z));
        normals.push_back(n);
        uv.push_back(V2(float(j) / float(slices), float(i) / float(rings)));
        const float t = std::clamp(float(i) / float(rings), 0.0f, 1.0f);
        if (parent < 0) {
          skin.push_back({{joint, 1.0f}, {-1, 0.0f}, {-1, 0.0f}});
        } else {
          skin.push_back({{joint, 0.5f + 0.5f * t}, {parent, 0.35f * (1.0f - t)}, {0, 0.15f * (1.0f - t)}});
        }
      }
    }
    const uint32_t row = slices + 1;
    for (uint32_t i = 0; i < rings; ++i)
      for (uint32_t j = 0; j < slices; ++j) {
        const uint32_t p = base + i * row + j, q = p + 1, s = p + row, t = s + 1;
        // The pole rings are single points: one triangle a quad there.
        if (i != 0) {
          corners.insert(corners.end(), {p, q, t});
          smoothing.push_back(1);
        }
        if (i + 1 != rings) {
          corners.insert(corners.end(), {p, t, s});
          smoothing.push_back(1);
        }
      }
  }

  void Store(IMeshvaneMesh* mesh) const {
    mesh->ResizeVertexPositions(positions.size());
    std::copy(positions.begin(), positions.end(), mesh->GetVertexPositions());
    mesh->ResizeWedgeIndices(corners.size());
    std::copy(corners.begin(), corners.end(), mesh->GetWedgeIndices());
    generated::FinishMesh(mesh, normals);
    for (size_t w = 0; w < corners.size(); ++w) mesh->GetWedgeTexCoords(0)[w] = uv[corners[w]];
    std::copy(smoothing.begin(), smoothing.end(), mesh->GetFaceSmoothingGroups());
  }
};

// Torso and four limbs, skinned to a six-joint skeleton (root, torso, two arms, two legs), with
// a second texture channel and a colour channel.
void FillFigure(IMeshvaneMesh* mesh, IMeshvaneSkeleton* skeleton) {
  Builder b;
  b.Capsule(V3(0, 1.0f, 0), 1.0f, 0.35f, 24, 16, 1, -1);
  b.Capsule(V3(-0.6f, 1.4f, 0), 0.8f, 0.12f, 16, 12, 2, 1);
  b.Capsule(V3(0.6f, 1.4f, 0), 0.8f, 0.12f, 16, 12, 3, 1);
  b.Capsule(V3(-0.2f, 0.0f, 0), 0.9f, 0.15f, 16, 12, 4, 1);
  b.Capsule(V3(0.2f, 0.0f, 0), 0.9f, 0.15f, 16, 12, 5, 1);
  b.Store(mesh);
  const uint64_t wedges = WedgeCount(mesh);
  mesh->ResizeWedgeTexCoords(1, wedges);
  mesh->ResizeWedgeColors(0, wedges);
  for (uint64_t w = 0; w < wedges; ++w) {
    const V2 t = mesh->GetWedgeTexCoords(0)[w];
    mesh->GetWedgeTexCoords(1)[w] = V2(0.5f * t.x + 0.25f, 0.5f * t.y);
    const V3 n = mesh->GetWedgeNormals()[w];
    mesh->GetWedgeColors(0)[w] = MeshvaneColorRGBA<float>(0.5f + 0.5f * n.x, 0.5f + 0.5f * n.y, 0.5f, 1.0f);
  }
  IMeshvaneSkinnedVertexData* skin = mesh->GetSkinnedVertexData();
  skin->Resize(uint32_t(b.positions.size()), 3);
  for (uint32_t v = 0; v < b.positions.size(); ++v) skin->SetVertexWeights(b.skin[v].data(), v);
  const MeshvaneQuaternion identity{0, 0, 0, 1};
  const V3 one(1, 1, 1);
  skeleton->AddJoint(-1, 0, V3(0, 0, 0), identity, one, "root", nullptr);
  skeleton->AddJoint(0, 1, V3(0, 1, 0), identity, one, "torso", nullptr);
  skeleton->AddJoint(1, 2, V3(-0.6f, 1.4f, 0), identity, one, "armL", nullptr);
  skeleton->AddJoint(1, 3, V3(0.6f, 1.4f, 0), identity, one, "armR", nullptr);
  skeleton->AddJoint(0, 4, V3(-0.2f, 0, 0), identity, one, "legL", nullptr);
  skeleton->AddJoint(0, 5, V3(0.2f, 0, 0), identity, one, "legR", nullptr);
}

// A bumpy sphere with a per-face lightmap channel (every face its own small chart) and a tangent
// frame.
void FillDisplacedSphere(IMeshvaneMesh* mesh) {
  generated::FillSeamedUvSphere(mesh, 64, 32, 1.0f);
  uint64_t count = 0;
  V3* positions = mesh->GetVertexPositions(&count);
  for (uint64_t v = 0; v < count; ++v) {
    const V3 p = positions[v];
    const float bump = 1.0f + 0.08f * std::sin(5.0f * p.x) * std::sin(4.0f * p.y) * std::sin(3.0f * p.z);
    positions[v] = V3(p.x * bump, p.y * bump, p.z * bump);
  }
  const uint64_t wedges = WedgeCount(mesh);
  mesh->ResizeWedgeTexCoords(1, wedges);
  const uint64_t faces = wedges / 3;
  const uint32_t cells = uint32_t(std::ceil(std::sqrt(double(faces))));
  for (uint64_t f = 0; f < faces; ++f) {
    const float u = float(f % cells) / float(cells), v = float(f / cells) / float(cells), s = 0.8f / float(cells);
    mesh->GetWedgeTexCoords(1)[3 * f] = V2(u, v);
    mesh->GetWedgeTexCoords(1)[3 * f + 1] = V2(u + s, v);
    mesh->GetWedgeTexCoords(1)[3 * f + 2] = V2(u, v + s);
  }
  // A tangent frame along u, as a host's importer would bring it.
  for (uint64_t w = 0; w < wedges; ++w) {
    const V3 n = mesh->GetWedgeNormals()[w];
    V3 t(-n.z, 0.0f, n.x);
    const float l = Length(t);
    t = l > 1e-6f ? V3(t.x / l, t.y / l, t.z / l) : V3(1, 0, 0);
    mesh->GetWedgeTangents()[w] = t;
    mesh->GetWedgeBinormals()[w] =
        V3(n.y * t.z - n.z * t.y, n.z * t.x - n.x * t.z, n.x * t.y - n.y * t.x);
  }
}

// An open box (five sides, the top open) of n x n quads a side, flat normals, one smoothing group
// per side, the sides on vertices of their own (hard edges).
void FillHardPart(IMeshvaneMesh* mesh, uint32_t n) {
  Builder b;
  const V3 sides[5][3] = {
      {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)},  // bottom z = 0, normal -z
      {V3(0, 0, 0), V3(0, 0, 1), V3(1, 0, 0)},  // y = 0
      {V3(1, 1, 0), V3(0, 0, 1), V3(-1, 0, 0)}, // y = 1
      {V3(0, 1, 0), V3(0, 0, 1), V3(0, -1, 0)}, // x = 0
      {V3(1, 0, 0), V3(0, 0, 1), V3(0, 1, 0)},  // x = 1
  };
  for (uint32_t side = 0; side < 5; ++side) {
    const V3 o = sides[side][0], du = sides[side][1], dv = sides[side][2];
    V3 normal(du.y * dv.z - du.z * dv.y, du.z * dv.x - du.x * dv.z, du.x * dv.y - du.y * dv.x);
    const uint32_t base = uint32_t(b.positions.size());
    for (uint32_t j = 0; j <= n; ++j)
      for (uint32_t i = 0; i <= n; ++i) {
        const float s = float(i) / float(n), t = float(j) / float(n);
        b.positions.push_back(V3(o.x + s * du.x + t * dv.x, o.y + s * du.y + t * dv.y, o.z + s * du.z + t * dv.z));
        b.normals.push_back(V3(-normal.x, -normal.y, -normal.z));
        b.uv.push_back(V2(s, t));
        b.skin.push_back({});
      }
    for (uint32_t j = 0; j < n; ++j)
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t p = base + j * (n + 1) + i, q = p + 1, s = p + n + 1, t = s + 1;
        b.corners.insert(b.corners.end(), {p, t, q, p, s, t});
        b.smoothing.insert(b.smoothing.end(), {1u << side, 1u << side});
      }
  }
  b.Store(mesh);
}

struct Subject {
  const char* name;
  void (*fill)(IMeshvaneMesh*, IMeshvaneSkeleton*);
  bool tangents;
  bool skinned;
  bool flat;
};

class SmartStrategiesHostTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    operation = sdk->AllocOptimizeOperation();
  }
  void TearDown() override {
    sdk->DeallocOptimizeOperation(operation);
    HostTest::TearDown();
  }
  IOptimizeOperation* operation = nullptr;
};

}  // namespace

TEST_F(SmartStrategiesHostTest, RealLookingMeshesAtHalfATenthAndAHundredth) {
  const Subject subjects[] = {
      {"figure", [](IMeshvaneMesh* m, IMeshvaneSkeleton* s) { FillFigure(m, s); }, false, true, false},
      {"sphere", [](IMeshvaneMesh* m, IMeshvaneSkeleton*) { FillDisplacedSphere(m); }, true, false, false},
      {"part", [](IMeshvaneMesh* m, IMeshvaneSkeleton*) { FillHardPart(m, 16); }, false, false, true},
  };
  for (const Subject& subject : subjects) {
    IMeshvaneMesh* input = sdk->AllocMesh();
    IMeshvaneSkeleton* skeleton = sdk->AllocSkeleton();
    subject.fill(input, skeleton);
    ASSERT_TRUE(input->IsValid()) << subject.name;
    ASSERT_EQ(Log(), "");
    const uint64_t inputFaces = FaceCount(input);
    for (uint32_t strategy : {4u, 3u}) {
      for (float ratio : {0.5f, 0.1f, 0.01f}) {
        const std::string what = std::string(subject.name) + " strategy " + std::to_string(strategy) + " ratio " +
                                 std::to_string(ratio);
        OptimizeSettings s;
        s.AlgorithmStrategy = strategy;
        s.TargetTriangleRatio = ratio;
        if (subject.skinned) {
          s.Skeleton = skeleton;
          s.SkeletonOptimization.MaximumInfluencesPerVertex = 2;
          s.SkeletonOptimization.MinimumInfluenceWeight = 0.2f;
        }
        const OptimizeSettings before = s;
        IMeshvaneMesh* output = sdk->AllocMesh();
        const OptimizeResult r = operation->Execute(input, output, s);
        EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0) << what << ": the host's settings unchanged";
        ASSERT_TRUE(r.Success) << what << " " << Log();
        // The flat sides of the part collapse at no cost until the target leaves only corners.
        EXPECT_TRUE(std::isfinite(r.MeshDeviation) && (r.MeshDeviation > 0.0f || subject.flat)) << what;
        EXPECT_TRUE(output->IsValid()) << what;
        const uint64_t target = std::max<uint64_t>(4, uint64_t(double(inputFaces) * ratio));
        // Never below the target; above it by what the last collapse would have removed, or (with
        // strategy 3) by what the weld that would have taken it below would have dropped.
        EXPECT_GE(FaceCount(output), target) << what;
        EXPECT_LE(FaceCount(output), target + target / 20 + 6) << what;
        for (uint32_t c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c) {
          uint64_t in = 0, out = 0;
          input->GetWedgeTexCoords(c, &in);
          output->GetWedgeTexCoords(c, &out);
          EXPECT_EQ(in > 0, out > 0) << what << " texture channel " << c;
        }
        for (uint32_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) {
          uint64_t in = 0, out = 0;
          input->GetWedgeColors(c, &in);
          output->GetWedgeColors(c, &out);
          EXPECT_EQ(in > 0, out > 0) << what << " colour channel " << c;
        }
        const uint64_t wedges = WedgeCount(output);
        uint32_t badNormals = 0, defaultTangents = 0;
        for (uint64_t w = 0; w < wedges; ++w) {
          if (std::fabs(Length(output->GetWedgeNormals()[w]) - 1.0f) > 1e-3f) ++badNormals;
          const V3 t = output->GetWedgeTangents()[w];
          if (t.x == 1.0f && t.y == 0.0f && t.z == 0.0f) ++defaultTangents;
        }
        EXPECT_EQ(badNormals, 0u) << what;
        if (subject.tangents) {
          EXPECT_LT(defaultTangents, wedges / 10) << what << ": MikkTSpace tangents";
        }
        if (subject.skinned) {
          const IMeshvaneSkinnedVertexData* skin = output->GetSkinnedVertexData();
          ASSERT_TRUE(skin->IsInitialized()) << what;
          uint32_t bad = 0;
          for (uint32_t v = 0; v < skin->GetVertexCount(); ++v) {
            const MeshvaneJointWeight* row = skin->GetVertexWeights(v);
            uint32_t used = 0;
            float sum = 0.0f, smallest = 1.0f;
            for (uint32_t i = 0; i < skin->GetInfluencesPerVertex(); ++i) {
              if (row[i].JointIndex < 0 || row[i].Weight <= 0.0f) continue;
              ++used;
              sum += row[i].Weight;
              smallest = std::min(smallest, row[i].Weight);
            }
            if (used > 2 || std::fabs(sum - 1.0f) > 1e-5f || (used > 1 && smallest < 0.2f)) ++bad;
          }
          EXPECT_EQ(bad, 0u) << what << ": skin rows within the skeleton limits";
        }
        EXPECT_EQ(WithoutTargetMisses(Log()), "") << what;
        sdk->ClearLog();
        sdk->DeallocMesh(output);
      }
    }
    sdk->DeallocSkeleton(skeleton);
    sdk->DeallocMesh(input);
  }
}

namespace {

// The driver runs of one optimization as the debug hook sees them: one BeginReport, ReportErrors
// and set of ReportSubMesh calls per decimator run; a run's sub-mesh face counts add up to the
// faces it ended with.
struct RunRecorder : IOptimizerDebugHook {
  std::vector<uint64_t> endFaces;
  uint32_t errorReports = 0;
  void BeginReport() override { endFaces.push_back(0); }
  void ReportErrors(double, double) override { ++errorReports; }
  void ReportSubMesh(unsigned int faces, const V3*, float, double) override {
    if (!endFaces.empty()) endFaces.back() += faces;
  }
};

// columns x rows quads of two triangles on the plane z = 0, unit spacing, plus `extra` lone
// triangles far away.
void FillFlatGrid(IMeshvaneMesh* mesh, uint32_t columns, uint32_t rows, uint32_t extra) {
  Builder b;
  for (uint32_t j = 0; j <= rows; ++j)
    for (uint32_t i = 0; i <= columns; ++i) {
      b.positions.push_back(V3(float(i), float(j), 0));
      b.normals.push_back(V3(0, 0, 1));
      b.uv.push_back(V2(float(i) / columns, float(j) / rows));
    }
  for (uint32_t j = 0; j < rows; ++j)
    for (uint32_t i = 0; i < columns; ++i) {
      const uint32_t p = j * (columns + 1) + i, q = p + 1, s = p + columns + 1, t = s + 1;
      b.corners.insert(b.corners.end(), {p, q, t, p, t, s});
      b.smoothing.insert(b.smoothing.end(), {1, 1});
    }
  for (uint32_t e = 0; e < extra; ++e) {
    const uint32_t base = uint32_t(b.positions.size());
    for (V3 p : {V3(0, 0, 50.0f + e), V3(1, 0, 50.0f + e), V3(0, 1, 50.0f + e)}) {
      b.positions.push_back(p);
      b.normals.push_back(V3(0, 0, 1));
      b.uv.push_back(V2(0, 0));
    }
    b.corners.insert(b.corners.end(), {base, base + 1, base + 2});
    b.smoothing.push_back(1);
  }
  b.Store(mesh);
}

// tiles x tiles patches of 2 x 2 quads, each on vertices of its own, `gap` apart: with locked
// borders a patch loses its middle vertex and no more until a weld joins the patches.
void FillTiles(IMeshvaneMesh* mesh, uint32_t tiles, float gap, float scale) {
  Builder b;
  for (uint32_t ty = 0; ty < tiles; ++ty)
    for (uint32_t tx = 0; tx < tiles; ++tx) {
      const uint32_t base = uint32_t(b.positions.size());
      for (uint32_t j = 0; j <= 2; ++j)
        for (uint32_t i = 0; i <= 2; ++i) {
          const float x = float(tx) * (1.0f + gap) + 0.5f * float(i), y = float(ty) * (1.0f + gap) + 0.5f * float(j);
          b.positions.push_back(V3(x * scale, y * scale, 0.05f * scale * float((i + j + tx) % 2)));
          b.normals.push_back(V3(0, 0, 1));
          b.uv.push_back(V2(x / tiles, y / tiles));
        }
      for (uint32_t j = 0; j < 2; ++j)
        for (uint32_t i = 0; i < 2; ++i) {
          const uint32_t p = base + j * 3 + i, q = p + 1, s = p + 3, t = s + 1;
          b.corners.insert(b.corners.end(), {p, q, t, p, t, s});
          b.smoothing.insert(b.smoothing.end(), {1, 1});
        }
    }
  b.Store(mesh);
}

void ScaleMesh(IMeshvaneMesh* mesh, float factor) {
  uint64_t count = 0;
  V3* p = mesh->GetVertexPositions(&count);
  for (uint64_t v = 0; v < count; ++v) p[v] = V3(p[v].x * factor, p[v].y * factor, p[v].z * factor);
}

std::vector<uint32_t> Corners(const IMeshvaneMesh* mesh) {
  uint64_t count = 0;
  const uint32_t* c = mesh->GetWedgeIndices(&count);
  return std::vector<uint32_t>(c, c + count);
}

}  // namespace

TEST_F(SmartStrategiesHostTest, StagedStepsSeenThroughTheDebugHook) {
  const struct {
    const char* name;
    uint32_t columns, rows, extra;
    float ratio;
    float bound;
    bool lockBorders;
    size_t runs;      // 0: three or more (the iterative stage ran)
    uint64_t budget;  // where the first pass ends (0: the target)
  } cases[] = {
      {"10000 faces", 50, 100, 0, 0.01f, 0.0f, false, 2, 2000},
      {"10001 faces", 50, 100, 1, 0.01f, 0.0f, false, 2, 4000},
      {"100000 faces", 200, 250, 0, 0.01f, 0.0f, false, 2, 10000},
      {"below the budget: straight to the target", 20, 25, 0, 0.01f, 0.0f, false, 1, 0},
      {"bounded: two passes, no stage", 50, 50, 0, 0.001f, 1e-6f, true, 2, 0},
      {"unbounded and stuck: the stage runs", 50, 50, 0, 0.001f, 0.0f, true, 0, 2000},
  };
  for (const auto& c : cases) {
    RunRecorder hook;
    sdk->SetOptimizerDebugHook(&hook);
    IMeshvaneMesh* input = sdk->AllocMesh();
    FillFlatGrid(input, c.columns, c.rows, c.extra);
    // Bumps, so that a deviation bound means something.
    uint64_t count = 0;
    V3* p = input->GetVertexPositions(&count);
    for (uint64_t v = 0; v < count; ++v) p[v].z += 0.3f * std::sin(p[v].x) * std::sin(p[v].y);
    IMeshvaneMesh* output = sdk->AllocMesh();
    OptimizeSettings s;
    s.TargetTriangleRatio = c.ratio;
    s.MaximumDeviation = c.bound;
    s.LockBorders = c.lockBorders;
    const OptimizeResult r = operation->Execute(input, output, s);
    EXPECT_TRUE(r.Success) << c.name;
    EXPECT_EQ(hook.errorReports, hook.endFaces.size()) << c.name;
    ASSERT_FALSE(hook.endFaces.empty()) << c.name;
    if (c.runs != 0) {
      EXPECT_EQ(hook.endFaces.size(), c.runs) << c.name;
    } else {
      EXPECT_GE(hook.endFaces.size(), 3u) << c.name;
    }
    const uint64_t target = uint64_t(double(FaceCount(input)) * c.ratio);
    // A pass stops at its target or where its next collapse would take it below.
    if (c.budget != 0) {
      EXPECT_GE(hook.endFaces[0], c.budget) << c.name;
      EXPECT_LE(hook.endFaces[0], c.budget + 6) << c.name;
    } else if (c.runs == 1) {
      EXPECT_GE(hook.endFaces[0], target) << c.name;
      EXPECT_LE(hook.endFaces[0], target + 6) << c.name;
    }
    sdk->SetOptimizerDebugHook(nullptr);
    sdk->DeallocMesh(output);
    sdk->DeallocMesh(input);
    sdk->ClearLog();
  }
}

// A mesh and the same mesh scaled by 16 are the same mesh in build units, so they decimate alike:
// the same connectivity, and a deviation exactly 16 times larger in mesh units. Shading importance
// 1 keeps the seam penalty (which grows with the square root of the radius) out, and the weld
// thresholds stay below 3 in both copies (the weld angle steps at absolute thresholds).
TEST_F(SmartStrategiesHostTest, ScaledBySixteenGivesTheSameMeshAndSixteenTimesTheDeviation) {
  const struct {
    const char* name;
    uint32_t strategy;
    uint32_t screenSize;
    bool tiles;  // the iterative run that welds
  } cases[] = {
      {"strategy 3", 3, 0, false},       {"strategy 3, screen size", 3, 40, false},
      {"strategy 4", 4, 0, false},       {"strategy 4, screen size", 4, 40, false},
      {"strategy 3, weld", 3, 0, true},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> corners[2];
    float deviation[2] = {0, 0};
    for (int copy = 0; copy < 2; ++copy) {
      IMeshvaneMesh* input = sdk->AllocMesh();
      if (c.tiles) {
        FillTiles(input, 6, 0.004f, 1.0f);
      } else {
        FillDisplacedSphere(input);
      }
      if (copy == 1) ScaleMesh(input, 16.0f);
      IMeshvaneMesh* output = sdk->AllocMesh();
      OptimizeSettings s;
      s.AlgorithmStrategy = c.strategy;
      s.NormalizeMeshScale = true;
      s.ShadingImportance = 1;
      s.ScreenSizeInPixels = c.screenSize;
      s.TargetTriangleRatio = c.tiles ? 0.1f : 0.05f;
      s.LockBorders = c.tiles;
      const OptimizeResult r = operation->Execute(input, output, s);
      EXPECT_TRUE(r.Success) << c.name;
      corners[copy] = Corners(output);
      deviation[copy] = r.MeshDeviation;
      if (c.tiles && copy == 0) {
        // Stuck at 6 faces a patch without the weld.
        EXPECT_LT(FaceCount(output), 6u * 36u) << c.name << ": the weld joined the patches";
      }
      sdk->DeallocMesh(output);
      sdk->DeallocMesh(input);
    }
    EXPECT_EQ(corners[0], corners[1]) << c.name;
    EXPECT_GT(deviation[0], 0.0f) << c.name;
    EXPECT_EQ(deviation[1], 16.0f * deviation[0]) << c.name;
    EXPECT_EQ(WithoutTargetMisses(Log()), "") << c.name;
    sdk->ClearLog();
  }
}

namespace {
std::vector<float> gProgress;
void RecordProgress(IOptimizeOperation*, const IMeshvaneMesh*, IMeshvaneMesh*, float progress, unsigned int,
                    unsigned int) {
  gProgress.push_back(progress);
}
}  // namespace

// One rising range from 0 to 1 over every pass of a smart run, ending with 1.0, also when the
// target lies above the face count.
TEST_F(SmartStrategiesHostTest, ProgressIsOneRisingRangeEndingAtOne) {
  IMeshvaneMesh* input = sdk->AllocMesh();
  FillDisplacedSphere(input);
  operation->SetProgressCallback(RecordProgress);
  for (uint32_t strategy : {4u, 3u}) {
    for (uint64_t target : {uint64_t(40), 10 * FaceCount(input)}) {
      gProgress.clear();
      IMeshvaneMesh* output = sdk->AllocMesh();
      OptimizeSettings s;
      s.AlgorithmStrategy = strategy;
      s.TargetTriangleCount = uint32_t(target);
      EXPECT_TRUE(operation->Execute(input, output, s).Success);
      ASSERT_GE(gProgress.size(), 2u) << strategy << " " << target;
      for (size_t i = 0; i < gProgress.size(); ++i) {
        EXPECT_TRUE(gProgress[i] >= 0.0f && gProgress[i] <= 1.0f) << i << " " << gProgress[i];
        if (i > 0) {
          EXPECT_GE(gProgress[i], gProgress[i - 1]) << strategy << " " << target << " call " << i;
        }
      }
      EXPECT_EQ(gProgress.back(), 1.0f) << strategy << " " << target;
      sdk->DeallocMesh(output);
    }
  }
  operation->SetProgressCallback(nullptr);
  sdk->DeallocMesh(input);
}
