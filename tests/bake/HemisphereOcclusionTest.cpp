// The hemisphere occlusion kernel and its hit filter, on scenes whose hits are known by
// construction.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "TestMeshes.h"
#include "bake/BakeContext.h"
#include "bake/HemisphereDirections.h"
#include "bake/HemisphereOcclusion.h"
#include "core/Random.h"

namespace {

using Meshvane::BakeContext;
using Meshvane::BakeRayHitState;
using Meshvane::BakeRaySettings;
using Meshvane::MeshvaneMesh;
using Vec3 = Meshvane::MeshvaneVector3<float>;

const Vec3 kUp(0.0f, 0.0f, 1.0f);

// The table directions a call casts, carried onto the normal's frame, as the kernel's rule states
// them: entries first .. first + window - 1, those below minElevation skipped, at most `rays`.
std::vector<Vec3> CastDirections(const std::vector<Vec3>& table, const Vec3& normal, uint32_t first, uint32_t window,
                                 uint32_t rays, float minElevation) {
  // For the normal +Z the frame is t = (0, -1, 0), b = (1, 0, 0), so a table entry (x, y, z) is
  // cast as (y, -x, z). The component along the normal stays d.z in any frame, which is why the
  // elevation can be tested before the entry is transformed.
  Vec3 t, b;
  Meshvane::BuildOrthonormalBasis(normal, t, b);
  std::vector<Vec3> cast;
  // A skipped entry uses up a place in the window but no ray, so fewer than `rays` directions may
  // come back. An index into the result is therefore the position among the cast rays, not the
  // table index; the sets of blocked rays count the same way.
  for (uint32_t k = first; k < first + window && cast.size() < rays; ++k) {
    const Vec3& d = table[k];
    if (d.z < minElevation) continue;
    cast.push_back(Vec3(d.x * t.x + d.y * b.x + d.z * normal.x, d.x * t.y + d.y * b.y + d.z * normal.y,
                        d.x * t.z + d.y * b.z + d.z * normal.z));
  }
  return cast;
}

// normalise(normal + the cast directions not in `blocked`).
Vec3 BentFrom(const Vec3& normal, const std::vector<Vec3>& cast, const std::set<size_t>& blocked = {}) {
  // The sum starts from the normal with weight 1, so when no ray escapes the result is the normal
  // itself and not a normalised zero vector.
  Vec3 sum = normal;
  for (size_t k = 0; k < cast.size(); ++k)
    if (!blocked.count(k)) sum += cast[k];
  sum.Normalize();
  return sum;
}

// A triangle of circumradius `radius` centred at `centre`, perpendicular to `axis`.
void AddPlate(std::vector<Vec3>& corners, const Vec3& centre, const Vec3& axis, float radius) {
  // The corners sit 120 degrees apart, so the inscribed circle has half the circumradius: a ray
  // along `axis` through the centre hits with a margin of radius / 2, 0.001 for a plate of radius
  // 0.002.
  Vec3 t, b;
  Meshvane::BuildOrthonormalBasis(axis, t, b);
  for (int k = 0; k < 3; ++k) {
    const float angle = 2.0943951f * float(k);
    corners.push_back(centre + t * (radius * std::cos(angle)) + b * (radius * std::sin(angle)));
  }
}

// The kernel's inputs around one mesh: a 1 x 1 context holding the mesh's tree, and a hit state.
struct KernelScene {
  // The context and the hit state keep the address of the member mesh, so a scene has to stay
  // where it was built; a copied or moved one would still point into the old object. The tree is
  // built from the member too, after the argument has been moved into it.
  explicit KernelScene(MeshvaneMesh sceneMesh) : mesh(std::move(sceneMesh)), context(&mesh, nullptr, 1, 1) {
    context.SourceQuery = std::make_shared<Meshvane::TriangleRayTree>();
    context.SourceQuery->Build(mesh);
    state.SourceMesh = &mesh;
  }
  // Casts from the origin with the cosine-weighted table. The state is passed as the caller left
  // it, so the filter, skip face and target sub-mesh are set on `state` before the call.
  float Run(const BakeRaySettings& settings, float length, float bias, Vec3* bent, uint32_t* cast,
            const Vec3& normal = kUp) {
    return Meshvane::ComputeHemisphereOcclusion(context, state, Vec3(0, 0, 0), normal, settings, length, bias,
                                                Meshvane::kCosineHemisphereDirections.data(), bent, cast);
  }
  // Declared before the context because members are initialised in declaration order and the
  // context's constructor is given this mesh's address.
  MeshvaneMesh mesh;
  BakeContext context;
  BakeRayHitState state;
};

// Far below the origin: no ray reaches it.
MeshvaneMesh OpenScene() { return meshtest::MakeSoup({Vec3(-1, -1, -5), Vec3(1, -1, -5), Vec3(0, 1, -5)}); }

// Face 0 (sub-mesh 7): a roof at z = 0.1 over the origin, which every ray of length 1 and
// elevation 0.25 or more reaches; faces 1 to 5 lie far away.
MeshvaneMesh RoofScene() {
  // A ray of elevation 0.25 meets the roof at 0.1 / 0.25 = 0.4 of its unit length, at most 0.4
  // sideways from the origin and so well inside the triangle. The plates at z = -50 lie behind
  // every upward ray; they supply the face numbers 1 to 5 that the skip-face and filter cases
  // name.
  std::vector<Vec3> corners = {Vec3(-100, -100, 0.1f), Vec3(100, -100, 0.1f), Vec3(0, 100, 0.1f)};
  for (int k = 1; k <= 5; ++k) AddPlate(corners, Vec3(50.0f * float(k), 0, -50), kUp, 1.0f);
  MeshvaneMesh mesh = meshtest::MakeSoup(corners);
  mesh.FaceSubMeshIndices.assign(6, 0);
  mesh.FaceSubMeshIndices[0] = 7;
  return mesh;
}

enum class Scene { Open, Roof, Plate, FourBlockers };

// Cast rays 1, 5, 9 and 13 of 16 (length 1, no bias) are each stopped by a small plate; the
// others pass between them.
const std::set<size_t> kFourBlocked = {1, 5, 9, 13};

// The blockers are placed on the rays themselves, so `cast` has to hold the directions the kernel
// will use, in cast order. Plate reads entry 0 and FourBlockers reads up to entry 13; the other
// scenes ignore the list.
MeshvaneMesh MakeScene(Scene scene, const std::vector<Vec3>& cast) {
  std::vector<Vec3> corners;
  switch (scene) {
    case Scene::Open: return OpenScene();
    case Scene::Roof: return RoofScene();
    case Scene::Plate:
      // Across the first cast ray at 0.4 of its length: the ray's weight is 1 - 0.4 = 0.6.
      AddPlate(corners, cast[0] * 0.4f, cast[0], 0.5f);
      return meshtest::MakeSoup(corners);
    case Scene::FourBlockers: {
      // The set iterates in ascending order, so rays 1, 5, 9 and 13 are stopped at 0.2, 0.5, 0.7
      // and 0.9 of their length. Their weights are 0.8, 0.5, 0.3 and 0.1, in sum 1.7, and the
      // weighted case expects 1 - 1.7 / 16 = 0.89375.
      const float distances[] = {0.2f, 0.5f, 0.7f, 0.9f};
      size_t d = 0;
      for (size_t k : kFourBlocked) AddPlate(corners, cast[k] * distances[d++], cast[k], 0.002f);
      return meshtest::MakeSoup(corners);
    }
  }
  return OpenScene();
}

// Which cast rays are expected to be stopped. The bent normal is rebuilt from this, independently
// of the expected occlusion value.
enum class Hits { None, All, FourOfSixteen };

struct KernelCase {
  const char* name;
  Scene scene;
  // 0 is expected to cast one ray, as 1 does.
  uint32_t rayCount;
  uint32_t window;  // the window the case expects
  float minElevation;
  bool distanceWeighted;
  float strength;
  float length;
  float bias;
  // Face whose hits are ignored, or kNone to ignore no face.
  uint32_t skipFace;
  // kNoSub switches the sub-mesh filter off, even when the table has an entry for the roof.
  uint32_t targetSubmesh;
  uint32_t filterEntry;  // for source sub-mesh 7, with targetSubmesh set
  float expected;
  Hits hits;
};

// Serves two columns: as skipFace it names no face, as filterEntry it means sub-mesh 7 gets no
// entry and stays unrestricted.
constexpr uint32_t kNone = 0xffffffffu;
constexpr uint32_t kNoSub = 0xffff;

// The window column is 8 entries per ray, at least 8 and at most 512: 16 rays give 128, 64 give
// 512. The expected value is 1 - strength x mean weight, not below 0, where a hit weighs 1 or,
// when distance weighted, 1 - distance / length. Strength 2 with a mean weight of 0.6 would give
// -0.2 and is clamped to 0. A minimum elevation of 1.5 exceeds the z of any unit vector, so that
// case casts nothing and expects 1, not a division by zero rays.
const KernelCase kKernelCases[] = {
    // name                                     scene          rays        window min   dw     str   len   bias   skip   target  entry  expected hits
    {"RayCountZeroCastsOneFromEightEntries",   Scene::Open,   0,          8,     0.0f,  true,  1.0f, 1.0f, 0.0f,  kNone, kNoSub, kNone, 1.0f,   Hits::None},
    {"RayCountOneExaminesEightEntries",        Scene::Open,   1,          8,     0.99f,  true,  1.0f, 1.0f, 0.0f,  kNone, kNoSub, kNone, 1.0f,   Hits::None},
    {"RayCount64ExaminesTheWhole512Window",    Scene::Open,   64,         512,   0.99f, true,  1.0f, 1.0f, 0.0f,  kNone, kNoSub, kNone, 1.0f,   Hits::None},
    {"RayCount64CastsSixtyFour",               Scene::Open,   64,         512,   0.25f, true,  1.0f, 1.0f, 0.0f,  kNone, kNoSub, kNone, 1.0f,   Hits::None},
    {"EveryDirectionBelowMinElevation",        Scene::Roof,   16,         128,   1.5f,  true,  1.0f, 1.0f, 0.0f,  kNone, kNoSub, kNone, 1.0f,   Hits::None},
    {"EveryRayHitsTheRoof",                    Scene::Roof,   16,         128,   0.25f, false, 1.0f, 1.0f, 0.0f,  kNone, kNoSub, kNone, 0.0f,   Hits::All},
    {"StrengthTwoOfMeanWeightSixTenthsIsZero", Scene::Plate,  1,          8,     0.0f,  true,  2.0f, 1.0f, 0.0f,  kNone, kNoSub, kNone, 0.0f,   Hits::All},
    {"StrengthOneOfMeanWeightSixTenths",       Scene::Plate,  1,          8,     0.0f,  true,  1.0f, 1.0f, 0.0f,  kNone, kNoSub, kNone, 0.4f,   Hits::All},
    {"FourHitsOfSixteenCountingGiveThreeQuarters", Scene::FourBlockers, 16, 128, 0.25f, false, 1.0f, 1.0f, 0.0f,  kNone, kNoSub, kNone, 0.75f,  Hits::FourOfSixteen},
    {"FourHitsOfSixteenWeighted",              Scene::FourBlockers, 16,   128,   0.25f, true,  1.0f, 1.0f, 0.0f,  kNone, kNoSub, kNone, 1.0f - (0.8f + 0.5f + 0.3f + 0.1f) / 16.0f, Hits::FourOfSixteen},
    {"ZeroLengthAndBiasHitNothing",            Scene::Roof,   16,         128,   0.25f, true,  1.0f, 0.0f, 0.0f,  kNone, kNoSub, kNone, 1.0f,   Hits::None},
    {"BiasAboveTheRoofHitsNothing",            Scene::Roof,   16,         128,   0.25f, true,  1.0f, 1.0f, 0.2f,  kNone, kNoSub, kNone, 1.0f,   Hits::None},
    {"SkipFaceIgnoresTheRoof",                 Scene::Roof,   16,         128,   0.25f, false, 1.0f, 1.0f, 0.0f,  0,     kNoSub, kNone, 1.0f,   Hits::None},
    {"AnotherSkipFaceKeepsTheRoof",            Scene::Roof,   16,         128,   0.25f, false, 1.0f, 1.0f, 0.0f,  5,     kNoSub, kNone, 0.0f,   Hits::All},
    {"FilterSendsTheRoofToAnotherSubmesh",     Scene::Roof,   16,         128,   0.25f, false, 1.0f, 1.0f, 0.0f,  kNone, 3,      2,     1.0f,   Hits::None},
    {"FilterSendsTheRoofToThisSubmesh",        Scene::Roof,   16,         128,   0.25f, false, 1.0f, 1.0f, 0.0f,  kNone, 3,      3,     0.0f,   Hits::All},
    {"FilterLeavesTheRoofUnrestricted",        Scene::Roof,   16,         128,   0.25f, false, 1.0f, 1.0f, 0.0f,  kNone, 3,      kNone, 0.0f,   Hits::All},
    {"FilterOffWithoutATargetSubmesh",         Scene::Roof,   16,         128,   0.25f, false, 1.0f, 1.0f, 0.0f,  kNone, kNoSub, 2,     0.0f,   Hits::All},
    // In 32 bits 8 x 2^29 wraps to 0 (no ray) and 8 x (2^29 + 1) to 8.
    {"RayCountTwoToThe29GivesTheFullWindow",   Scene::Open,   1u << 29,   512,   0.0f,  true,  1.0f, 1.0f, 0.0f,  kNone, kNoSub, kNone, 1.0f,   Hits::None},
    {"RayCountTwoToThe29PlusOne",              Scene::Open,   (1u << 29) + 1, 512, 0.0f, true, 1.0f, 1.0f, 0.0f,  kNone, kNoSub, kNone, 1.0f,   Hits::None},
    {"RayCountAllOnes",                        Scene::Open,   0xffffffffu, 512,  0.0f,  true,  1.0f, 1.0f, 0.0f,  kNone, kNoSub, kNone, 1.0f,   Hits::None},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KernelCase; without it a failing case is reported as raw bytes.
void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }

class HemisphereKernelTest : public ::testing::TestWithParam<KernelCase> {};

TEST_P(HemisphereKernelTest, ResultCastRaysAndBentNormal) {
  const KernelCase& c = GetParam();
  // Fatal, because the expected directions below are taken from c.window and would mean nothing if
  // the kernel used another one.
  ASSERT_EQ(Meshvane::GetHemisphereWindowSize(c.rayCount), c.window);
  const std::vector<Vec3> cast = CastDirections(Meshvane::kCosineHemisphereDirections, kUp, 0, c.window,
                                                c.rayCount == 0 ? 1 : c.rayCount, c.minElevation);
  // Built after the directions are known, since the plates are positioned on them.
  KernelScene scene(MakeScene(c.scene, cast));
  Meshvane::SubmeshFilterTable filter;
  // The state keeps a pointer to this local table, which therefore has to outlive the Run call.
  if (c.filterEntry != kNone) filter.Set(7, c.filterEntry);
  if (c.filterEntry == kNone && c.targetSubmesh != kNoSub) filter.Set(1, 1);  // a table without an entry for 7
  scene.state.SubmeshFilter = &filter;
  scene.state.SkipFace = c.skipFace;
  scene.state.TargetSubmesh = c.targetSubmesh;

  BakeRaySettings settings;
  settings.RayCount = c.rayCount;
  // Without rotation the window starts at entry 0, the `first` passed to CastDirections above.
  settings.RandomRotation = false;
  settings.MinElevation = c.minElevation;
  settings.DistanceWeighted = c.distanceWeighted;
  settings.Strength = c.strength;
  Vec3 bent;
  uint32_t castCount = 0;
  const float result = scene.Run(settings, c.length, c.bias, &bent, &castCount);

  EXPECT_NEAR(result, c.expected, 1e-5f);
  EXPECT_EQ(castCount, cast.size());
  std::set<size_t> blocked;
  // Blocking every ray leaves only the normal in the sum, so the expected bent normal is kUp.
  if (c.hits == Hits::All)
    for (size_t k = 0; k < cast.size(); ++k) blocked.insert(k);
  if (c.hits == Hits::FourOfSixteen) blocked = kFourBlocked;
  const Vec3 expectedBent = BentFrom(kUp, cast, blocked);
  EXPECT_NEAR(bent.x, expectedBent.x, 1e-6f);
  EXPECT_NEAR(bent.y, expectedBent.y, 1e-6f);
  EXPECT_NEAR(bent.z, expectedBent.z, 1e-6f);
  // Compared exactly here, not within a tolerance: a NaN or a slightly tilted vector would fail.
  if (cast.empty() || c.hits == Hits::All) {
    EXPECT_EQ(bent, kUp) << "no ray cast, or none escaped: the normal itself";
  }
}

// The case name becomes part of the test name, so it has to be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, HemisphereKernelTest, ::testing::ValuesIn(kKernelCases),
                         [](const ::testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });

TEST(HemisphereKernelCases, TheWindowCasesExamineWhatTheyClaim) {
  // The window cases only show their window if entries outside a smaller one would change the count.
  auto count = [](uint32_t window, float minElevation) {
    // The ray limit is lifted so that only the window and the elevation decide the count. In a
    // cosine-weighted table about 1 - 0.99^2 = 2% of the directions reach 0.99, roughly ten of
    // 512; that is below 64 rays, so the ray limit does not hide the window size in the kernel
    // case.
    return CastDirections(Meshvane::kCosineHemisphereDirections, kUp, 0, window, 0xffffffffu, minElevation).size();
  };
  EXPECT_EQ(count(8, 0.99f), 0u);
  EXPECT_GT(count(16, 0.99f), 0u);
  EXPECT_GT(count(512, 0.99f), count(128, 0.99f));
}

// A generator seed whose first draw is `value`.
uint32_t SeedGivingFirstDraw(int32_t value) {
  // The search has no upper bound: it ends only when some seed draws `value` first, so callers
  // have to pass a value the generator can produce.
  for (uint32_t seed = 1;; ++seed) {
    Meshvane::RandomSequence sequence(seed);
    if (sequence.Next() == value) return seed;
  }
}

TEST(HemisphereKernelRotation, WindowStartsWhereTheThreadsSequenceSays) {
  KernelScene scene(OpenScene());
  BakeRaySettings settings;
  // At elevation 0 no entry is skipped, so the cast rays are consecutive entries from the window's
  // start and the bent normal reveals where it began. RandomRotation is left at its default, and
  // the expected start relies on that being on.
  settings.MinElevation = 0.0f;
  struct Draw {
    uint32_t rays;
    int32_t draw;
  };
  // The largest draw starts the window at 1023 - window: entry 1023 is never used.
  for (const Draw d : {Draw{64, 0}, Draw{64, 32767}, Draw{8, 32767}, Draw{16, 12345}, Draw{0, 20000}}) {
    settings.RayCount = d.rays;
    const uint32_t window = Meshvane::GetHemisphereWindowSize(d.rays);
    // The cast truncates. Draw 12345 with 16 rays (window 128) gives 0.37675 x 895 = 337.19, so
    // entry 337; draw 32767 with 64 rays gives 511, and the last entry examined is 511 + 511 =
    // 1022.
    const uint32_t first = uint32_t(float(d.draw) / 32767.0f * float(1023 - window));
    // Seeded right before the call so that the kernel's own draw is the first of the sequence; any
    // draw in between would move the window.
    Meshvane::SeedRandom(SeedGivingFirstDraw(d.draw));
    Vec3 bent;
    uint32_t castCount = 0;
    EXPECT_EQ(scene.Run(settings, 1.0f, 0.0f, &bent, &castCount), 1.0f);
    const std::vector<Vec3> cast =
        CastDirections(Meshvane::kCosineHemisphereDirections, kUp, first, window, d.rays == 0 ? 1 : d.rays, 0.0f);
    EXPECT_EQ(castCount, cast.size());
    const Vec3 expected = BentFrom(kUp, cast);
    EXPECT_NEAR(bent.x, expected.x, 1e-6f) << d.rays << " rays, draw " << d.draw << ", start " << first;
    EXPECT_NEAR(bent.y, expected.y, 1e-6f);
    EXPECT_NEAR(bent.z, expected.z, 1e-6f);
  }
  EXPECT_EQ(uint32_t(1.0f * float(1023 - 512)), 511u);
  // Leaves the thread's sequence in a fixed state, so later tests do not depend on the last draw
  // above.
  Meshvane::SeedRandom(1);
}

TEST(HemisphereKernel, TiltedNormalUsesItsOwnFrameAndTheUniformTable) {
  // A wall at x = 0.1 beside a point whose normal is +X: every ray of elevation 0.25 reaches it.
  std::vector<Vec3> corners = {Vec3(0.1f, -100, -100), Vec3(0.1f, 100, -100), Vec3(0.1f, 0, 100)};
  KernelScene scene(meshtest::MakeSoup(corners));
  // The defaults supply 16 rays and a minimum elevation of 0.25, which the literal arguments of
  // CastDirections below repeat; changing a default means changing them too.
  BakeRaySettings settings;
  settings.RandomRotation = false;
  settings.DistanceWeighted = false;
  Vec3 bent;
  uint32_t castCount = 0;
  const Vec3 normal(1, 0, 0);
  EXPECT_EQ(Meshvane::ComputeHemisphereOcclusion(scene.context, scene.state, Vec3(0, 0, 0), normal, settings, 1.0f,
                                                 0.0f, Meshvane::kUniformHemisphereDirections.data(), &bent, &castCount),
            0.0f);
  EXPECT_EQ(castCount, 16u);
  EXPECT_EQ(bent, normal);
  // Facing away from the wall, nothing is hit and the bent normal leans along the cast rays.
  const std::vector<Vec3> cast = CastDirections(Meshvane::kUniformHemisphereDirections, -normal, 0, 128, 16, 0.25f);
  // The cast count is an optional output: null is passed for it here.
  EXPECT_EQ(Meshvane::ComputeHemisphereOcclusion(scene.context, scene.state, Vec3(0, 0, 0), -normal, settings, 1.0f,
                                                 0.0f, Meshvane::kUniformHemisphereDirections.data(), &bent, nullptr),
            1.0f);
  const Vec3 expected = BentFrom(-normal, cast);
  EXPECT_NEAR(bent.x, expected.x, 1e-6f);
  EXPECT_NEAR(bent.y, expected.y, 1e-6f);
  EXPECT_NEAR(bent.z, expected.z, 1e-6f);
}

TEST(OcclusionHitFilter, SkipsTheFaceRejectsNoBetterScoreAndRecordsTheAcceptedOne) {
  MeshvaneMesh mesh = RoofScene();
  BakeRayHitState state;
  state.SourceMesh = &mesh;
  Meshvane::SubmeshFilterTable filter;
  filter.Set(7, 2);
  state.SubmeshFilter = &filter;
  state.SkipFace = 3;
  // Lower than any score used here, so the first hit that passes the other checks is accepted. A
  // larger score is better: 0.5 is then refused as a tie, and 0.75 replaces it.
  state.BestHitParameter = -1.0;
  EXPECT_FALSE(Meshvane::OcclusionHitFilter(3, 0.5, 0.5, state));
  EXPECT_TRUE(Meshvane::OcclusionHitFilter(1, 0.5, 0.5, state));
  EXPECT_EQ(state.BestHitParameter, 0.5);
  EXPECT_FALSE(Meshvane::OcclusionHitFilter(2, 0.5, 0.5, state));
  EXPECT_TRUE(Meshvane::OcclusionHitFilter(2, 0.75, 0.25, state));
  // The roof (sub-mesh 7) is kept for target sub-mesh 2 only.
  state.BestHitParameter = -1.0;
  state.TargetSubmesh = 4;
  EXPECT_FALSE(Meshvane::OcclusionHitFilter(0, 0.5, 0.5, state));
  // A rejected hit must not record its score, or the 0.5 of the next hit would be refused as no
  // better.
  EXPECT_EQ(state.BestHitParameter, -1.0);
  EXPECT_TRUE(Meshvane::OcclusionHitFilter(1, 0.5, 0.5, state));  // sub-mesh 0 has no entry
  // Reset because face 1 has just recorded 0.5, which would refuse the roof's equal score whatever
  // the filter says.
  state.BestHitParameter = -1.0;
  state.TargetSubmesh = 2;
  EXPECT_TRUE(Meshvane::OcclusionHitFilter(0, 0.5, 0.5, state));
}

TEST(HemisphereKernel, WithoutATreeEveryRayMisses) {
  MeshvaneMesh mesh = OpenScene();
  // SourceQuery is not set on this context. The rays still count as cast, so the result is the
  // open value 1 with 16 rays and not the outcome of casting none.
  BakeContext context(&mesh, nullptr, 1, 1);
  BakeRayHitState state;
  state.SourceMesh = &mesh;
  BakeRaySettings settings;
  settings.RandomRotation = false;
  uint32_t castCount = 0;
  EXPECT_EQ(Meshvane::ComputeHemisphereOcclusion(context, state, Vec3(0, 0, 0), kUp, settings, 1.0f, 0.0f,
                                                 Meshvane::kCosineHemisphereDirections.data(), nullptr, &castCount),
            1.0f);
  EXPECT_EQ(castCount, 16u);
}

}  // namespace
