// Hostile input through the public header, as a host gives it: every case ends with the exact
// error line, a failed result, and the output mesh, skin row or file left as it was.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "../support/HoleFixtures.h"
#include "HostLibrary.h"

using namespace Meshvane;
using hosttest::HostTest;

namespace {

using Vec3f = MeshvaneVector3<float>;
namespace fs = std::filesystem;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

uint64_t WedgeCount(const IMeshvaneMesh* mesh) {
  uint64_t wedges = 0;
  mesh->GetWedgeIndices(&wedges);
  return wedges;
}

// Returns a copy, so a snapshot taken before a call can be compared with the mesh after it.
std::vector<Vec3f> Positions(const IMeshvaneMesh* mesh) {
  uint64_t count = 0;
  const Vec3f* p = mesh->GetVertexPositions(&count);
  return std::vector<Vec3f>(p, p + count);
}

std::vector<uint32_t> Corners(const IMeshvaneMesh* mesh) {
  uint64_t count = 0;
  const uint32_t* w = mesh->GetWedgeIndices(&count);
  return std::vector<uint32_t>(w, w + count);
}

// A mesh filled through the header from plain positions and corners, with normals (0, 0, 1).
void Fill(IMeshvaneMesh* mesh, const holefixture::PlainMesh& plain) {
  mesh->ResizeVertexPositions(plain.positions.size());
  mesh->ResizeWedgeIndices(plain.corners.size());
  for (size_t v = 0; v < plain.positions.size(); ++v) mesh->GetVertexPositions()[v] = plain.positions[v];
  for (size_t w = 0; w < plain.corners.size(); ++w) mesh->GetWedgeIndices()[w] = plain.corners[w];
  generated::FinishMesh(mesh, std::vector<Vec3f>(plain.positions.size(), Vec3f(0, 0, 1)));
}

std::string ReadFile(const std::string& path) {
  // Binary mode keeps the bytes exactly as written. A file that cannot be opened reads as an empty
  // string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A folder of its own for the file cases, removed with everything in it.
struct ScratchFolder {
  // The process id in the name keeps test processes that run at the same time apart. The
  // constructor first removes anything left under that name, so a test starts with an empty
  // folder.
  fs::path path;
  ScratchFolder() {
    path = fs::path(::testing::TempDir()) / ("meshvane_hostile_" + std::to_string(getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  // remove_all deletes symbolic links themselves and does not follow them, so looping or dangling
  // links are no obstacle.
  ~ScratchFolder() { fs::remove_all(path); }
  std::string operator/(const char* name) const { return (path / name).string(); }
  // Lists direct entries by name. Comparing two such sets reveals a temporary file left behind or
  // an entry that disappeared.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path)) names.insert(entry.path().filename().string());
    return names;
  }
};

// One hostile call: `call` makes it and says whether the result reports the failure, `log` is the
// whole log it must write, and `unchanged` whether what it must not touch is as it was.
struct HostileCase {
  // `name` labels failures. `call` returns true when the failure was reported as expected; a call
  // without a result just returns true and leaves the proof to `log` and `unchanged`.
  std::string name;
  std::function<bool()> call;
  std::string log;
  std::function<bool()> unchanged;
};

// Provides a valid input, `sphere`, and an output, `marker`, whose corners and positions are
// recorded at the start so that a failed operation can be shown not to have written to it. Run
// takes a list of cases and applies the same three checks to each.
class HostileInputTest : public HostTest {
 protected:
  void SetUp() override {
    // The base class creates `sdk`, which the allocations below need.
    HostTest::SetUp();
    sphere = sdk->AllocMesh();
    generated::FillUvSphere(sphere, 8, 6, 1.0f);
    marker = sdk->AllocMesh();
    generated::FillUvSphere(marker, 4, 3, 1.0f);  // an output the failures must not touch
    markerCorners = Corners(marker);
    markerPositions = Positions(marker);
  }
  void TearDown() override {
    // The meshes go first because the base TearDown releases the object that deallocates them.
    sdk->DeallocMesh(sphere);
    sdk->DeallocMesh(marker);
    HostTest::TearDown();
  }
  bool MarkerUntouched() const { return Corners(marker) == markerCorners && Positions(marker) == markerPositions; }

  void Run(const std::vector<HostileCase>& cases) {
    for (const HostileCase& c : cases) {
      // Clearing the log before each case lets the comparison cover the whole log, so an extra
      // line fails as surely as a missing one. The log is read before `unchanged` runs, so that
      // check cannot add to it. EXPECT is used so that one failing case does not hide the next.
      sdk->ClearLog();
      EXPECT_TRUE(c.call()) << c.name;
      EXPECT_EQ(Log(), c.log) << c.name;
      EXPECT_TRUE(c.unchanged()) << c.name;
    }
  }

  IMeshvaneMesh* sphere = nullptr;
  IMeshvaneMesh* marker = nullptr;
  std::vector<uint32_t> markerCorners;
  std::vector<Vec3f> markerPositions;
};

// A skinned copy of the sphere: every vertex on joints 0 and 1 of a two-joint skeleton.
void MakeSkinned(IMeshvaneMesh* mesh, IMeshvaneSkeleton* skeleton) {
  generated::FillUvSphere(mesh, 8, 6, 1.0f);
  uint64_t vertices = 0;
  mesh->GetVertexPositions(&vertices);
  // Two weight slots for each vertex, matching the two entries of `row`, whose weights add up to
  // 0.75 + 0.25 = 1.
  mesh->GetSkinnedVertexData()->Resize(uint32_t(vertices), 2);
  const MeshvaneJointWeight row[2] = {{0, 0.75f}, {1, 0.25f}};
  for (uint32_t v = 0; v < vertices; ++v) mesh->GetSkinnedVertexData()->SetVertexWeights(row, v);
  const Vec3f one(1, 1, 1);
  // The first argument is the parent: -1 makes a root, and 0 hangs the second joint under it at a
  // distance of 0.5.
  skeleton->AddJoint(-1, 0, Vec3f(0, 0, 0), MeshvaneQuaternion{0, 0, 0, 1}, one, "root", nullptr);
  skeleton->AddJoint(0, 1, Vec3f(0, 0.5f, 0), MeshvaneQuaternion{0, 0, 0, 1}, one, "tip", nullptr);
}

// A failed result must carry no joint lists either: both pointers are null and both counts are
// zero.
bool SkeletonResultFailed(const SkeletonOptimizeResult& r) {
  return !r.Success && r.RemovedJointIndices == nullptr && r.RemovedJointIndexCount == 0 &&
         r.UnreferencedJointIndices == nullptr && r.UnreferencedJointIndexCount == 0;
}

}  // namespace

TEST_F(HostileInputTest, EveryCaseLogsItsErrorFailsAndLeavesTheOutputAlone) {
  // The cases are built first and run together near the end. Their lambdas capture the test's
  // locals by reference, so meshes, operations and helper vectors must live until Run returns,
  // while loop variables are captured by value.
  std::vector<HostileCase> cases;

  // Skin weights: a null row pointer.
  IMeshvaneSkinnedVertexData* skin = sphere->GetSkinnedVertexData();
  uint64_t sphereVertices = 0;
  sphere->GetVertexPositions(&sphereVertices);
  skin->Resize(uint32_t(sphereVertices), 2);
  // Joints 3 and 4 with weights 0.5 give row 1 contents that a cleared or overwritten row would
  // not match.
  const MeshvaneJointWeight row[2] = {{3, 0.5f}, {4, 0.5f}};
  skin->SetVertexWeights(row, 1);
  cases.push_back({"SetVertexWeights(null)",
                   [&] {
                     skin->SetVertexWeights(nullptr, 1);
                     return true;
                   },
                   "ERROR: SetVertexWeights: the weights pointer is null.\n",
                   [&] {
                     const MeshvaneJointWeight* r = skin->GetVertexWeights(1);
                     return r[0].JointIndex == 3 && r[0].Weight == 0.5f && r[1].JointIndex == 4 && r[1].Weight == 0.5f;
                   }});

  // Skeleton optimization of an input mesh that is not valid.
  ISkeletonOptimizeOperation* skeletonOperation = sdk->AllocSkeletonOptimizeOperation();
  IMeshvaneSkeleton* skeleton = sdk->AllocSkeleton();
  IMeshvaneMesh* badIndex = sdk->AllocMesh();
  MakeSkinned(badIndex, skeleton);
  // This mesh has 50 vertices, so 1000 is out of range. The error line names both the wedge that
  // was changed, 5, and the vertex it now refers to.
  badIndex->GetWedgeIndices()[5] = 1000;
  IMeshvaneMesh* shortSkin = sdk->AllocMesh();
  generated::FillUvSphere(shortSkin, 8, 6, 1.0f);
  // One row too few: 49 rows for 50 vertices, as this sphere is built with the same arguments as
  // `sphere`.
  shortSkin->GetSkinnedVertexData()->Resize(uint32_t(sphereVertices - 1), 2);
  shortSkin->GetSkinnedVertexData()->GetVertexWeights(0)[0] = {0, 1.0f};
  SkeletonOptimizeSettings merge;
  merge.JointDistanceThreshold = 1.0f;
  for (const auto& [name, input, line] :
       {std::make_tuple("skeleton optimization, wedge index out of range", badIndex,
                        "ERROR: Mesh with invalid wedge index 5 (vertex 1000 out of range [0...49])\n"),
        std::make_tuple("skeleton optimization, skin weights short of the vertices", shortSkin,
                        "ERROR: Mesh with invalid SkinnedVertexData\n")}) {
    // The lambda runs after the loop has ended, so it needs a pointer of its own and not the
    // loop's binding.
    IMeshvaneMesh* in = input;
    // Two lines are expected: the first names the defect found in the mesh, the second is the
    // operation's own refusal.
    cases.push_back({name, [&, in] { return SkeletonResultFailed(skeletonOperation->Execute(skeleton, in, marker, merge)); },
                     std::string(line) + "ERROR: Invalid input mesh.\n", [&] { return MarkerUntouched(); }});
  }

  // Mesh toolkit: non-finite transforms.
  IMeshToolKitOperation* toolkit = sdk->AllocMeshToolKitOperation();
  // A pointer to member lets one loop body set a different field in each case; `text` is how the
  // bad vector must appear in the error line.
  struct Transform {
    const char* field;
    MeshvaneVector3<float> MeshToolKitSettings::*member;
    Vec3f value;
    const char* text;
  };
  // The bad value sits in y, x and z in turn, and covers positive infinity, NaN and negative
  // infinity, so a check of one component or one kind would not pass.
  for (const Transform& t : {Transform{"Scale", &MeshToolKitSettings::Scale, Vec3f(1, kInfinity, 1), "(1, inf, 1)"},
                             Transform{"Rotation", &MeshToolKitSettings::Rotation, Vec3f(kNaN, 0, 0), "(nan, 0, 0)"},
                             Transform{"Translation", &MeshToolKitSettings::Translation, Vec3f(0, 0, -kInfinity),
                                       "(0, 0, -inf)"}}) {
    MeshToolKitSettings settings;
    settings.CloseHoles = true;  // a step that would run
    settings.*t.member = t.value;
    // `settings` is captured by value, so each case keeps the field set in its own round of the
    // loop.
    cases.push_back({std::string("toolkit ") + t.field,
                     [&, settings] { return !toolkit->Execute(sphere, marker, settings).Success; },
                     std::string("ERROR: Invalid ") + t.field + " " + t.text + ": every component must be finite.\n",
                     [&] { return MarkerUntouched(); }});
  }

  // Optimization: NaN in a setting that bounds the reduction, and a strategy not in this build.
  IOptimizeOperation* optimizer = sdk->AllocOptimizeOperation();
  // NaN makes every ordered comparison false, so a range test such as "value < 0" would let it
  // through; each of these fields needs a test for NaN itself.
  for (const auto& [field, member] : {std::make_pair("TargetTriangleRatio", &OptimizeSettings::TargetTriangleRatio),
                                      std::make_pair("MaximumDeviation", &OptimizeSettings::MaximumDeviation),
                                      std::make_pair("WeldThreshold", &OptimizeSettings::WeldThreshold),
                                      std::make_pair("WeldNormalAngleThreshold", &OptimizeSettings::WeldNormalAngleThreshold),
                                      std::make_pair("TJunctionThreshold", &OptimizeSettings::TJunctionThreshold)}) {
    OptimizeSettings settings;
    settings.AlgorithmStrategy = uint32_t(OptimizeAlgorithmStrategy::PositionOnly);
    settings.*member = kNaN;
    cases.push_back({std::string("optimize ") + field,
                     [&, settings] {
                       const OptimizeResult r = optimizer->Execute(sphere, marker, settings);
                       // A deviation of -1 marks that none was measured, as a real one cannot be
                       // negative.
                       return !r.Success && r.MeshDeviation == -1.0f;
                     },
                     std::string("ERROR: Invalid ") + field + "=nan, it must be a number.\n",
                     [&] { return MarkerUntouched(); }});
  }
  // Optimization: a debug-hook attribute weight every optimal attribute value would be divided by.
  IOptimizerDebugHook weightHook;
  weightHook.texCoordWeight = 0.0f;
  {
    OptimizeSettings settings;
    settings.AlgorithmStrategy = uint32_t(OptimizeAlgorithmStrategy::PositionOnly);
    cases.push_back({"optimize with debug-hook texCoordWeight 0",
                     [&, settings] {
                       // The hook is set inside the lambda and removed right after the call. Set
                       // while the cases are being built, it would still be installed when the
                       // other optimizer cases run.
                       sdk->SetOptimizerDebugHook(&weightHook);
                       const OptimizeResult r = optimizer->Execute(sphere, marker, settings);
                       sdk->SetOptimizerDebugHook(nullptr);
                       return !r.Success && r.MeshDeviation == -1.0f;
                     },
                     "ERROR: Invalid debug hook texCoordWeight=0, it must be positive and finite.\n",
                     [&] { return MarkerUntouched(); }});
  }

  // Resizers with a length no memory holds. Past what a vector can address the refusal needs no
  // allocation; below that the allocation itself fails, which AddressSanitizer reports as a fatal
  // error of its own instead of failing the allocation, so those lengths run without it.
  std::vector<uint64_t> absurd = {uint64_t(1) << 62, std::numeric_limits<uint64_t>::max()};
#if !defined(__SANITIZE_ADDRESS__)
  // For the 4-byte wedge indices this is 2^47 bytes, or 128 TiB: a size that can be expressed, so
  // the failure has to come from the allocation.
  absurd.push_back(uint64_t(1) << 45);
#endif
  // `array` is the name the error line must use, `resize` makes the call, and `length` reads the
  // current length back through the matching getter.
  struct Resizer {
    const char* array;
    std::function<void(uint64_t)> resize;
    std::function<uint64_t()> length;
  };
  // The cases keep references to these elements, so the vector must not change or go out of scope
  // before Run has finished.
  const std::vector<Resizer> resizers = {
      {"VertexPositions", [&](uint64_t n) { sphere->ResizeVertexPositions(n); },
       [&] { uint64_t n = 0; sphere->GetVertexPositions(&n); return n; }},
      {"VertexOptimizerWeights", [&](uint64_t n) { sphere->ResizeVertexOptimizerWeights(n); },
       [&] { uint64_t n = 0; sphere->GetVertexOptimizerWeights(&n); return n; }},
      {"WedgeIndices", [&](uint64_t n) { sphere->ResizeWedgeIndices(n); }, [&] { return WedgeCount(sphere); }},
      {"WedgeTangents", [&](uint64_t n) { sphere->ResizeWedgeTangents(n); },
       [&] { uint64_t n = 0; sphere->GetWedgeTangents(&n); return n; }},
      {"WedgeBinormals", [&](uint64_t n) { sphere->ResizeWedgeBinormals(n); },
       [&] { uint64_t n = 0; sphere->GetWedgeBinormals(&n); return n; }},
      {"WedgeNormals", [&](uint64_t n) { sphere->ResizeWedgeNormals(n); },
       [&] { uint64_t n = 0; sphere->GetWedgeNormals(&n); return n; }},
      {"WedgeTexCoords channel 0", [&](uint64_t n) { sphere->ResizeWedgeTexCoords(0, n); },
       [&] { uint64_t n = 0; sphere->GetWedgeTexCoords(0, &n); return n; }},
      {"WedgeColors channel 2", [&](uint64_t n) { sphere->ResizeWedgeColors(2, n); },
       [&] { uint64_t n = 0; sphere->GetWedgeColors(2, &n); return n; }},
      {"FaceSubMeshIndices", [&](uint64_t n) { sphere->ResizeFaceSubMeshIndices(n); },
       [&] { uint64_t n = 0; sphere->GetFaceSubMeshIndices(&n); return n; }},
      {"FaceMaterialIndices", [&](uint64_t n) { sphere->ResizeFaceMaterialIndices(n); },
       [&] { uint64_t n = 0; sphere->GetFaceMaterialIndices(&n); return n; }},
      {"FaceSmoothingGroups", [&](uint64_t n) { sphere->ResizeFaceSmoothingGroups(n); },
       [&] { uint64_t n = 0; sphere->GetFaceSmoothingGroups(&n); return n; }},
  };
  const std::vector<Vec3f> spherePositions = Positions(sphere);
  const std::vector<uint32_t> sphereCorners = Corners(sphere);
  for (const Resizer& r : resizers) {
    for (uint64_t n : absurd) {
      // Read while the cases are being built, not when they run. That works because no case may
      // change a length, and an array the sphere does not use can simply start at 0.
      const uint64_t before = r.length();
      cases.push_back({std::string(r.array) + " to " + std::to_string(n),
                       [&r, n] {
                         r.resize(n);
                         return true;
                       },
                       std::string("ERROR: Failed to resize ") + r.array + " to " + std::to_string(n) + " elements.\n",
                       [&, before] {
                         // Looks beyond the resized array: positions, corners and the mesh's
                         // validity must also survive, so a refused resize cannot have disturbed
                         // its neighbours.
                         return r.length() == before && Positions(sphere) == spherePositions &&
                                Corners(sphere) == sphereCorners && sphere->IsValid();
                       }});
    }
  }

  // OBJ files: targets that exist and are not regular files, and a loop of links.
  ScratchFolder folder;
  // A directory carrying the .obj suffix, so nothing but its file type speaks against writing to
  // it.
  const std::string directory = folder / "folder.obj";
  fs::create_directory(directory);
  const std::string fifo = folder / "pipe.obj";
  // Opening a pipe for writing normally blocks until a reader appears, so the export has to
  // recognise the type before it opens the path, or this test would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string device = folder / "full.obj";  // a copy of /dev/full, where the system allows one
  // Creating a device node usually needs special privileges. Where mknod fails, the device case is
  // left out and the test goes on.
  const bool haveDevice = mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
  const std::string loop = folder / "loop.obj";
  // The link names itself, so resolving it does not reach a file.
  fs::create_symlink("loop.obj", loop);
  std::vector<std::pair<std::string, mode_t>> special = {{directory, S_IFDIR}, {fifo, S_IFIFO}};
  if (haveDevice) special.emplace_back(device, S_IFCHR);
  // Taken once all the special entries exist, so a temporary file left by a refused export shows
  // up as a difference.
  const std::set<std::string> entries = folder.Entries();
  for (const auto& [path, kind] : special) {
    cases.push_back({"WriteOBJ to " + path, [&, path] { return !sphere->WriteOBJ(path.c_str()); },
                     "ERROR: Meshvane will not replace \"" + path + "\": it is not a regular file.\n",
                     [&, path, kind] {
                       struct stat status;
                       // lstat looks at the entry itself and does not follow a link, so a
                       // directory, pipe or device replaced by something else is noticed by its
                       // type bits.
                       return lstat(path.c_str(), &status) == 0 && (status.st_mode & S_IFMT) == kind &&
                              folder.Entries() == entries;
                     }});
  }
  // A loop cannot be resolved to any type, so the message is the one for a failed open and not the
  // one for a special file.
  cases.push_back({"WriteOBJ through a loop of links", [&] { return !sphere->WriteOBJ(loop.c_str()); },
                   "ERROR: Meshvane failed to open file handle to \"" + loop + "\"\n",
                   [&] { return fs::is_symlink(loop) && folder.Entries() == entries; }});

  // Everything the lambdas refer to is still alive here; the deallocations have to stay below this
  // call.
  Run(cases);

  sdk->DeallocMeshToolKitOperation(toolkit);
  sdk->DeallocOptimizeOperation(optimizer);
  sdk->DeallocSkeletonOptimizeOperation(skeletonOperation);
  sdk->DeallocSkeleton(skeleton);
  sdk->DeallocMesh(badIndex);
  sdk->DeallocMesh(shortSkin);
}

// The other pointers of the skin-weight and skeleton interfaces that may be null are optional
// by their contract; none of them is read through.
TEST_F(HostileInputTest, OptionalSkeletonPointersMayBeNull) {
  IMeshvaneSkeleton* skeleton = sdk->AllocSkeleton();
  const Vec3f one(1, 1, 1);
  // AddJoint returns the index of the new joint: 0 here and 1 on the next line.
  EXPECT_EQ(skeleton->AddJoint(-1, 0, Vec3f(0, 0, 0), MeshvaneQuaternion{0, 0, 0, 1}, one, nullptr, nullptr), 0);
  EXPECT_EQ(skeleton->AddJoint(0, 1, Vec3f(0, 1, 0), MeshvaneQuaternion{0, 0, 0, 1}, one, "tip", nullptr), 1);
  const char* name = nullptr;
  // Each output pointer is optional by itself: `name` is filled although the ones around it are
  // null.
  EXPECT_TRUE(skeleton->GetJoint(0, nullptr, nullptr, nullptr, &name, nullptr));
  EXPECT_STREQ(name, "");  // a null name is stored as the empty name
  EXPECT_TRUE(skeleton->GetJoint(1, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(skeleton->GetDescendantJoint(0, 0, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(skeleton->GetJointUserPointer(1, nullptr));
  // With a null buffer the call reports the number of joints, 2, and not the 5 passed as capacity.
  EXPECT_EQ(skeleton->GetJointIndices(nullptr, 5), 2u);
  // Both joints were added with a null user pointer, so null is a value that can be found, and the
  // first match, joint 0, is returned.
  EXPECT_EQ(skeleton->FindJointByUserPointer(nullptr), 0);
  // Starts at 7 so that the 0 expected below proves the call wrote it. The sphere has had no skin
  // rows added in this test.
  uint64_t entries = 7;
  EXPECT_EQ(sphere->GetSkinnedVertexData()->GetData(nullptr), sphere->GetSkinnedVertexData()->GetData(&entries));
  EXPECT_EQ(entries, 0u);
  EXPECT_EQ(Log(), "");
  sdk->DeallocSkeleton(skeleton);
}

TEST_F(HostileInputTest, ObjExportFollowsALinkAndKeepsThePermissions) {
  ScratchFolder folder;
  const std::string target = folder / "target.obj";
  const std::string link = folder / "link.obj";
  { std::ofstream(target) << "old text\n"; }
  // Set explicitly because the mode of a newly created file depends on the umask. The export must
  // carry exactly this mode over.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  fs::create_symlink("target.obj", link);
  ASSERT_TRUE(sphere->WriteOBJ(link.c_str()));
  // Had the export replaced the path it was given, the link would now be a regular file and the
  // target would keep its old text.
  EXPECT_TRUE(fs::is_symlink(link));
  const std::string text = ReadFile(target);
  // rfind with position 0 can match just at the start, so this is a prefix test. It also shows
  // that the old text is gone from the beginning of the file.
  EXPECT_EQ(text.rfind("# mesh written by Meshvane (4.2)\n", 0), 0u);
  struct stat status;
  ASSERT_EQ(stat(target.c_str(), &status), 0);
  // 07777 masks out the file type bits and keeps the permission bits along with setuid, setgid and
  // sticky.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  // Nothing but the link and its target may remain, so a temporary file used while writing must be
  // gone.
  EXPECT_EQ(folder.Entries(), (std::set<std::string>{"link.obj", "target.obj"}));

  // A link to a file that does not exist yet creates that file; the link stays.
  const std::string dangling = folder / "dangling.obj";
  // A relative link target is resolved from the link's own folder, so the new file must appear
  // beside the link and not in the working directory.
  fs::create_symlink("later.obj", dangling);
  ASSERT_TRUE(sphere->WriteOBJ(dangling.c_str()));
  EXPECT_TRUE(fs::is_symlink(dangling));
  // Just the text ahead of the "s off" line is compared with the second export.
  const std::string header = text.substr(0, text.find("\ns off\n"));
  EXPECT_EQ(ReadFile(folder / "later.obj").rfind(header, 0), 0u);
  EXPECT_EQ(Log(), "");
}

// The ring with an ear standing into its hole, through the toolkit: the mesh closes with every
// edge on exactly two faces and no face repeating another; and a loop whose every diagonal is
// already a mesh edge stays open.
TEST_F(HostileInputTest, ToolkitClosesJaggedHolesWithoutCopyingAFace) {
  IMeshToolKitOperation* toolkit = sdk->AllocMeshToolKitOperation();
  IMeshvaneMesh* input = sdk->AllocMesh();
  IMeshvaneMesh* output = sdk->AllocMesh();
  MeshToolKitSettings settings;
  settings.CloseHoles = true;
  Fill(input, holefixture::RingWithStandingEar());
  ASSERT_TRUE(toolkit->Execute(input, output, settings).Success);
  EXPECT_EQ(Log(), "MeshToolKit: Closed 2 holes\n");
  // Counts the faces on each undirected edge. The smaller vertex comes first in the key, so both
  // directions land in one entry: a face 7, 3, 9 adds one to 3-7, 3-9 and 7-9.
  std::map<std::pair<uint32_t, uint32_t>, int> faces;
  std::set<std::vector<uint32_t>> cornerSets;
  const std::vector<uint32_t> corners = Corners(output);
  for (size_t f = 0; f + 2 < corners.size(); f += 3) {
    // The modulo closes the triangle: for k = 2 the partner is corner 0.
    for (int k = 0; k < 3; ++k) ++faces[std::minmax(corners[f + k], corners[f + (k + 1) % 3])];
    std::vector<uint32_t> set(corners.begin() + f, corners.begin() + f + 3);
    // Sorting makes two faces on the same three vertices equal whatever their starting corner or
    // winding, so insertion fails for a flipped copy too.
    std::sort(set.begin(), set.end());
    EXPECT_TRUE(cornerSets.insert(set).second) << "face " << f / 3 << " repeats another";
  }
  // A count of 1 would be an open border, and 3 or more an edge shared by too many faces.
  for (const auto& [edge, count] : faces) EXPECT_EQ(count, 2) << edge.first << "-" << edge.second;
  EXPECT_TRUE(output->IsValid());

  // The log accumulates across calls, so it is cleared to let the next comparison see just the
  // second run.
  sdk->ClearLog();
  Fill(input, holefixture::OpenCubeWithBridgedDiagonals());
  // A hole that has to stay open is not a failure: the call succeeds, and the log gives the
  // reason.
  ASSERT_TRUE(toolkit->Execute(input, output, settings).Success);
  EXPECT_EQ(Log(),
            "MeshToolKit: Closed 0 holes\n"
            "MeshToolKit: Left open a hole of 4 edges: every fill needs an edge the mesh already has\n");
  EXPECT_EQ(Corners(output), Corners(input));

  // A zero scale is a valid, if flattening, transform.
  sdk->ClearLog();
  MeshToolKitSettings flatten;
  // `input` still holds the open cube. These fresh settings do not ask for hole closing, and the
  // scale line is all that the log may contain.
  flatten.Scale = Vec3f(1, 1, 0);
  ASSERT_TRUE(toolkit->Execute(input, output, flatten).Success);
  for (const Vec3f& p : Positions(output)) EXPECT_EQ(p.z, 0.0f);
  EXPECT_EQ(Log(), "MeshToolKit: Scaled mesh by 1.00 1.00 0.00\n");

  sdk->DeallocMesh(input);
  sdk->DeallocMesh(output);
  sdk->DeallocMeshToolKitOperation(toolkit);
}
