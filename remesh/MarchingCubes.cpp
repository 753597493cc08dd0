#include "remesh/MarchingCubes.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <cmath>
#include <utility>

#include "core/MessageLog.h"
#include "core/Parallel.h"
#include "core/Stopwatch.h"
#include "core/RadixSort.h"
#include "core/UninitializedVector.h"
#include "core/Utilities.h"
#include "mesh/MeshvaneMesh.h"
#include "remesh/SparseDistanceField.h"

namespace Meshvane {

namespace {

using KeyArray = UninitializedVector<uint64_t>;

// A voxel key uses its low 48 bits.
constexpr uint32_t kVoxelKeyBits = 48;
// Progress of the run: expansion up to 0.6, vertex pass to 0.75, cube pass to 0.9, then 1.0.
constexpr float kExpansionStart = 0.3f;
constexpr float kExpansionShare = 0.3f;
constexpr float kVertexPassStart = 0.6f;
constexpr float kPassShare = 0.15f;
constexpr float kCubePassStart = 0.75f;
// Room the output starts with, whatever the band.
constexpr size_t kInitialVertexCapacity = 65536;

// The vertex of each edge code: which cube corner the edge starts at, and its axis (0 X, 1 Y, 2 Z).
constexpr uint8_t kEdgeCorner[12] = {0, 1, 3, 0, 4, 5, 7, 4, 0, 1, 2, 3};
constexpr uint8_t kEdgeAxis[12] = {0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2};
// Cube corner i relative to the cube's minimum grid point.
constexpr VoxelKey kCornerOffset[8] = {
    0, 1, 1 + kVoxelKeyStepY, kVoxelKeyStepY, kVoxelKeyStepZ, 1 + kVoxelKeyStepZ, 1 + kVoxelKeyStepY + kVoxelKeyStepZ,
    kVoxelKeyStepY + kVoxelKeyStepZ};

// Walks a sorted key array forward: every lookup must ask for a key not below the previous one.
class KeyCursor {
 public:
  static constexpr size_t kNone = ~size_t(0);
  KeyCursor(const uint64_t* keys, size_t count, uint64_t first)
      : _keys(keys), _count(count), _index(std::lower_bound(keys, keys + count, first) - keys) {}
  // The index of `key`, or kNone.
  size_t Find(uint64_t key) {
    while (_index < _count && _keys[_index] < key) ++_index;
    return _index < _count && _keys[_index] == key ? _index : kNone;
  }

 private:
  const uint64_t* _keys;
  size_t _count;
  size_t _index;
};

// Runs body(begin, end) over `count` items split into at most `workers` x 16 contiguous chunks.
void ForChunks(uint32_t workers, size_t count, const std::function<void(size_t, size_t)>& body) {
  const RangeSplit split(count, workers);
  RunOnWorkers(workers, split.ranges, [&](size_t r) { body(split.Begin(r), split.End(r)); });
}

// The union of the sorted keys with their two neighbours along one axis (step 1, 2^16 or 2^32 for
// X, Y, Z; shift 0, 16 or 32): a three-way merge of the keys, the keys shifted down and the keys
// shifted up, each still sorted. A neighbour is added only inside the grid: at the border the
// 16-bit field would wrap to the far side of the grid or into the next field.
KeyArray DilateAlongAxis(const KeyArray& keys, VoxelKey step, uint32_t shift, const uint32_t resolution[3],
                         uint32_t workers) {
  const auto axisCoordinate = [shift](uint64_t key) { return static_cast<uint32_t>((key >> shift) & 0xffffu); };
  const auto inGrid = [resolution](uint64_t key) {
    return VoxelKeyX(key) < resolution[0] && VoxelKeyY(key) < resolution[1] && VoxelKeyZ(key) < resolution[2];
  };
  const uint64_t* data = keys.data();
  const size_t n = keys.size();
  constexpr uint64_t kNone = ~uint64_t(0);
  const RangeSplit split(n, workers);
  std::vector<KeyArray> parts(split.ranges);
  RunOnWorkers(workers, split.ranges, [&](size_t r) {
    // This range makes the output keys in [low, high): from its first key to the next range's.
    const uint64_t low = r == 0 ? 0 : data[split.Begin(r)];
    const uint64_t high = r + 1 == split.ranges ? kNone : data[split.Begin(r + 1)];
    const auto firstAtLeast = [data, n](uint64_t key) { return size_t(std::lower_bound(data, data + n, key) - data); };
    size_t same = firstAtLeast(low);
    size_t down = firstAtLeast(low + step);             // sources of key - step
    size_t up = firstAtLeast(low >= step ? low - step : 0);  // sources of key + step
    KeyArray& out = parts[r];
    out.reserve((split.End(r) - split.Begin(r)) * 3 / 2);
    for (;;) {
      while (down < n && !(axisCoordinate(data[down]) >= 1 && inGrid(data[down] - step))) ++down;
      while (up < n && !(axisCoordinate(data[up]) < 0xffffu && inGrid(data[up] + step))) ++up;
      const uint64_t a = down < n ? data[down] - step : kNone;
      const uint64_t b = same < n ? data[same] : kNone;
      const uint64_t c = up < n ? data[up] + step : kNone;
      const uint64_t next = std::min(a, std::min(b, c));
      if (next >= high) break;
      out.push_back(next);
      down += a == next;
      same += b == next;
      up += c == next;
    }
  });
  std::vector<size_t> offsets(parts.size() + 1, 0);
  for (size_t r = 0; r < parts.size(); ++r) offsets[r + 1] = offsets[r] + parts[r].size();
  KeyArray result(offsets.back());
  RunOnWorkers(workers, parts.size(),
               [&](size_t r) { std::copy(parts[r].begin(), parts[r].end(), result.begin() + offsets[r]); });
  return result;
}

}  // namespace

void MarchingCubes::Report(float progress) {
  if (_progressCallback) _progressCallback(this, progress);
}

void AssignNeutralAttributes(MeshvaneMesh& mesh, uint32_t workerCount, bool faceArrays, bool wedgeArrays) {
  const size_t wedgeCount = mesh.WedgeIndices.size();
  if (faceArrays) {
    mesh.FaceSmoothingGroups.assign(wedgeCount / 3, 0u);
    mesh.FaceMaterialIndices.assign(wedgeCount / 3, 0);
  }
  if (!wedgeArrays) return;
  // The vectors' elements have constructors that write nothing, so sizing them costs no pass over
  // the memory: the values are written once, chunk by chunk on the workers.
  using Vec3 = MeshvaneVector3<float>;
  using Vec2 = MeshvaneVector2<float>;
  std::vector<Vec3>* frames[3] = {&mesh.WedgeTangents, &mesh.WedgeBinormals, &mesh.WedgeNormals};
  const Vec3 frameValues[3] = {Vec3(1.0f, 0.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f), Vec3(0.0f, 0.0f, 1.0f)};
  std::vector<Vec2>& texCoords = mesh.WedgeTexCoords[0];
  for (std::vector<Vec3>* frame : frames) {
    frame->clear();
    frame->resize(wedgeCount);
  }
  texCoords.clear();
  texCoords.resize(wedgeCount);
  const RangeSplit split(wedgeCount, std::max(1u, workerCount));
  RunOnWorkers(workerCount, 4 * split.ranges, [&](size_t job) {
    const size_t array = job / split.ranges, r = job % split.ranges;
    const size_t begin = split.Begin(r), end = split.End(r);
    if (array < 3) {
      std::fill(frames[array]->begin() + begin, frames[array]->begin() + end, frameValues[array]);
    } else {
      std::fill(texCoords.begin() + begin, texCoords.begin() + end, Vec2(0.0f, 0.0f));
    }
  });
}

bool DegenerateFace(const MeshvaneVector3<float>* positions, const uint32_t* corners) {
  const uint32_t a = corners[0], b = corners[1], c = corners[2];
  return a == b || b == c || a == c || ArePositionsEqual(positions[a], positions[b], 0.0f) ||
         ArePositionsEqual(positions[b], positions[c], 0.0f) || ArePositionsEqual(positions[a], positions[c], 0.0f);
}

bool AnyFace(const MeshvaneMesh& mesh, uint32_t workerCount,
             bool (*test)(const MeshvaneVector3<float>* positions, const uint32_t* corners)) {
  std::atomic<bool> found{false};
  const uint32_t* corners = mesh.WedgeIndices.data();
  const MeshvaneVector3<float>* positions = mesh.VertexPositions.data();
  ForChunks(workerCount, mesh.GetFaceCount(), [&](size_t begin, size_t end) {
    for (size_t f = begin; f < end && !found.load(std::memory_order_relaxed); ++f) {
      if (test(positions, corners + 3 * f)) found = true;
    }
  });
  return found;
}

void RemoveSurfaceFaces(MeshvaneMesh& surface, const IndexSet& faces) {
  if (surface.IsValidWithFlags(IsValidFlags::CheckAllButNaN | IsValidFlags::Silent)) {
    surface.RemoveFaceSet(faces);
    return;
  }
  std::vector<uint32_t> sorted(faces.begin(), faces.end());
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = sorted.size(); i > 0; --i) surface.RemoveFace(sorted[i - 1]);
}

namespace {

// Below one flagged face in this many, a removal moves the faces in place.
constexpr size_t kFacesPerInPlaceRemoval = 16;

// Whether the array has one entry per item (count x per) or none: the arrays the gather below can
// rebuild exactly as the removal one face at a time leaves them.
template <class T>
bool FullOrEmpty(const std::vector<T>& array, size_t count, size_t per) {
  return array.empty() || array.size() == count * per;
}

// array[k x per + j] = old[source[k] x per + j] for every kept slot k, unless the array is empty.
template <class T>
void GatherEntries(std::vector<T>& array, const std::vector<uint32_t>& source, size_t per, uint32_t workers) {
  if (array.empty()) return;
  std::vector<T> gathered(source.size() * per);
  ForChunks(workers, source.size(), [&](size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k) {
      for (size_t j = 0; j < per; ++j) gathered[k * per + j] = array[size_t(source[k]) * per + j];
    }
  });
  array.swap(gathered);
}

}  // namespace

void RemoveFlaggedSurfaceFaces(MeshvaneMesh& surface, const std::vector<uint8_t>& removed, uint32_t workerCount) {
  const size_t faceCount = surface.GetFaceCount();
  MeshvaneMeshData& data = surface;
  bool regular = removed.size() == faceCount && data.WedgeIndices.size() == 3 * faceCount &&
                 FullOrEmpty(data.WedgeTangents, faceCount, 3) && FullOrEmpty(data.WedgeBinormals, faceCount, 3) &&
                 FullOrEmpty(data.WedgeNormals, faceCount, 3) && FullOrEmpty(data.FaceSmoothingGroups, faceCount, 1) &&
                 FullOrEmpty(data.FaceMaterialIndices, faceCount, 1) && FullOrEmpty(data.FaceSubMeshIndices, faceCount, 1);
  for (const auto& channel : data.WedgeColors) regular = regular && FullOrEmpty(channel, faceCount, 3);
  for (const auto& channel : data.WedgeTexCoords) regular = regular && FullOrEmpty(channel, faceCount, 3);
  if (!regular) {
    IndexSet faces;
    for (size_t f = 0; f < std::min(faceCount, removed.size()); ++f) {
      if (removed[f]) faces.Insert(static_cast<uint32_t>(f));
    }
    if (!faces.Empty()) RemoveSurfaceFaces(surface, faces);
    return;
  }
  // Every per-face and per-wedge array a removal moves, with its entries per face.
  const auto forEachArray = [&data](const auto& visit) {
    visit(data.WedgeIndices, 3);
    visit(data.WedgeTangents, 3);
    visit(data.WedgeBinormals, 3);
    visit(data.WedgeNormals, 3);
    for (auto& channel : data.WedgeColors) visit(channel, 3);
    for (auto& channel : data.WedgeTexCoords) visit(channel, 3);
    visit(data.FaceSmoothingGroups, 1);
    visit(data.FaceMaterialIndices, 1);
    visit(data.FaceSubMeshIndices, 1);
  };
  std::vector<uint32_t> flagged;
  for (size_t f = 0; f < faceCount; ++f) {
    if (removed[f]) flagged.push_back(static_cast<uint32_t>(f));
  }
  if (flagged.empty()) return;
  // The removal's moves: from the highest flagged face down, each slot takes the current last face.
  // A few are made in place; for many, the face each slot ends with is worked out first and the
  // arrays are gathered on the workers.
  size_t count = faceCount;
  if (flagged.size() < faceCount / kFacesPerInPlaceRemoval) {
    for (size_t i = flagged.size(); i-- > 0;) {
      const size_t f = flagged[i];
      if (f != count - 1) {
        forEachArray([&](auto& array, size_t per) {
          if (array.empty()) return;
          for (size_t j = 0; j < per; ++j) array[f * per + j] = array[(count - 1) * per + j];
        });
      }
      --count;
    }
    forEachArray([&](auto& array, size_t per) {
      if (!array.empty()) array.resize(count * per);
    });
    return;
  }
  std::vector<uint32_t> source(faceCount);
  for (size_t f = 0; f < faceCount; ++f) source[f] = static_cast<uint32_t>(f);
  for (size_t i = flagged.size(); i-- > 0;) {
    const size_t f = flagged[i];
    if (f != count - 1) source[f] = source[count - 1];
    --count;
  }
  source.resize(count);
  forEachArray([&](auto& array, size_t per) { GatherEntries(array, source, per, workerCount); });
}

namespace {

using ProgressReport = std::function<void(float)>;

// The band's grid-point keys, gathered range by range of the map's slots on the workers and then
// sorted: they are unique, so the order they are gathered in does not matter.
KeyArray GatherBandKeys(const VoxelDistanceMap& distances, uint32_t workers) {
  KeyArray band;
  const RangeSplit slots(distances.SlotCount(), workers);
  std::vector<KeyArray> parts(slots.ranges);
  RunOnWorkers(workers, slots.ranges, [&](size_t r) {
    distances.VisitSlots(slots.Begin(r), slots.End(r), [&](const VoxelDistanceMap::Entry& entry) {
      // A key with its top bits set names no grid point, so no cube has it as a corner.
      if (IsGridPointKey(entry.key)) parts[r].push_back(entry.key);
    });
  });
  std::vector<size_t> offsets(parts.size() + 1, 0);
  for (size_t r = 0; r < parts.size(); ++r) offsets[r + 1] = offsets[r] + parts[r].size();
  band.resize(offsets.back());
  RunOnWorkers(workers, parts.size(), [&](size_t r) {
    std::copy(parts[r].begin(), parts[r].end(), band.begin() + offsets[r]);
    KeyArray().swap(parts[r]);
  });
  StableSortByLowBits(band, kVoxelKeyBits);
  return band;
}

// The sorted band with every grid point that shares a cube with a band point: dilated along X,
// then Y, then Z. The X step's keys go once the Y step has read them, so the Z step holds only the
// band, its input and its output.
KeyArray ExpandBand(const KeyArray& band, const uint32_t resolution[3], uint32_t workers, const ProgressReport& report) {
  if (band.empty()) return KeyArray();
  KeyArray alongY;
  {
    const KeyArray alongX = DilateAlongAxis(band, 1, 0, resolution, workers);
    report(kExpansionStart + kExpansionShare / 3.0f);
    alongY = DilateAlongAxis(alongX, kVoxelKeyStepY, 16, resolution, workers);
  }
  report(kExpansionStart + 2.0f * kExpansionShare / 3.0f);
  return DilateAlongAxis(alongY, kVoxelKeyStepZ, 32, resolution, workers);
}

// Every expanded key's value: a band key keeps its own, a new key is FLT_MAX and is listed in
// newKeys (one list per range of the split). Both key arrays are sorted, so each range finds its
// band keys by walking the band alongside.
void ReadExpandedValues(const SparseDistanceField& field, const KeyArray& band, const KeyArray& keys,
                        const RangeSplit& split, uint32_t workers, UninitializedVector<float>& values,
                        std::vector<KeyArray>& newKeys) {
  const uint64_t* keyData = keys.data();
  values = UninitializedVector<float>(keys.size());
  newKeys.assign(split.ranges, KeyArray());
  RunOnWorkers(workers, split.ranges, [&](size_t r) {
    const size_t begin = split.Begin(r), end = split.End(r);
    size_t b = std::lower_bound(band.begin(), band.end(), keyData[begin]) - band.begin();
    for (size_t i = begin; i < end; ++i) {
      while (b < band.size() && band[b] < keyData[i]) ++b;
      if (b < band.size() && band[b] == keyData[i]) {
        values[i] = field.GetDistance(keyData[i]);
      } else {
        values[i] = FLT_MAX;
        newKeys[r].push_back(keyData[i]);
      }
    }
  });
}

// The expanded band as the two passes read it: sorted keys, their values and the ranges of the
// split both passes share.
struct ExpandedBand {
  const uint64_t* keys;
  const float* values;
  size_t count;
  const RangeSplit& split;
  const uint32_t* resolution;
  uint32_t workers;
  float isoValue;

  // A value minus the iso value; one within FLT_EPSILON of it counts as outside.
  float Relative(float value) const {
    const float d = value - isoValue;
    return std::fabs(d) < FLT_EPSILON ? FLT_EPSILON : d;
  }
};

// What the vertex pass made: per key the vertex index on each of its three edges within its
// range (kNoEdgeVertex for none), and where each range's vertices start in the output.
struct EdgeVertexTable {
  UninitializedVector<std::array<uint32_t, 3>> local;
  std::vector<uint64_t> rangeOffsets;
  uint64_t count = 0;
};

// The vertex pass: a vertex on every edge whose ends lie on both sides, in key order and per key
// along X, Y, Z. Each range numbers its own; a prefix sum over the ranges gives the indices, and
// the vertices are written to the output's positions in grid units.
EdgeVertexTable RunVertexPass(const ExpandedBand& band, MeshvaneMesh& output, const ProgressReport& report) {
  const uint64_t* keyData = band.keys;
  const size_t n = band.count;
  const RangeSplit& split = band.split;
  const uint32_t* resolution = band.resolution;
  EdgeVertexTable table;
  table.local = UninitializedVector<std::array<uint32_t, 3>>(n);
  std::vector<std::vector<MeshvaneVector3<float>>> rangePositions(split.ranges);
  split.Run(
      band.workers,
      [&](size_t r) {
        const size_t begin = split.Begin(r), end = split.End(r);
        KeyCursor nextY(keyData, n, keyData[begin] + kVoxelKeyStepY);
        KeyCursor nextZ(keyData, n, keyData[begin] + kVoxelKeyStepZ);
        std::vector<MeshvaneVector3<float>>& positions = rangePositions[r];
        for (size_t i = begin; i < end; ++i) {
          const uint64_t key = keyData[i];
          const uint32_t x = VoxelKeyX(key), y = VoxelKeyY(key), z = VoxelKeyZ(key);
          const float d0 = band.Relative(band.values[i]);
          // At the last grid point of an axis the edge leaves the grid: it gets d0, no crossing.
          float d[3] = {d0, d0, d0};
          if (x + 1 < resolution[0])
            d[0] = band.Relative(i + 1 < n && keyData[i + 1] == key + 1 ? band.values[i + 1] : FLT_MAX);
          if (y + 1 < resolution[1]) {
            const size_t j = nextY.Find(key + kVoxelKeyStepY);
            d[1] = band.Relative(j != KeyCursor::kNone ? band.values[j] : FLT_MAX);
          }
          if (z + 1 < resolution[2]) {
            const size_t j = nextZ.Find(key + kVoxelKeyStepZ);
            d[2] = band.Relative(j != KeyCursor::kNone ? band.values[j] : FLT_MAX);
          }
          for (int axis = 0; axis < 3; ++axis) {
            const float da = d[axis];
            if ((d0 < 0.0f && 0.0f < da) || (da < 0.0f && 0.0f < d0)) {
              MeshvaneVector3<float> p(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
              p[axis] += d0 / (d0 - da);
              table.local[i][axis] = static_cast<uint32_t>(positions.size());
              positions.push_back(p);
            } else {
              table.local[i][axis] = kNoEdgeVertex;
            }
          }
        }
      },
      [&](float done) { report(kVertexPassStart + kPassShare * done); });
  table.rangeOffsets.assign(split.ranges + 1, 0);
  for (size_t r = 0; r < split.ranges; ++r) table.rangeOffsets[r + 1] = table.rangeOffsets[r] + rangePositions[r].size();
  table.count = table.rangeOffsets.back();
  // Indices are 32-bit, and the top bit marks centre vertices while the cubes run.
  if (table.count >= kCentreVertexFlag) RaiseFatalError(0, "%s", "edgeVertexCount < 2^31");
  output.VertexPositions.resize(table.count);
  RunOnWorkers(band.workers, split.ranges, [&](size_t r) {
    std::copy(rangePositions[r].begin(), rangePositions[r].end(),
              output.VertexPositions.begin() + table.rangeOffsets[r]);
    std::vector<MeshvaneVector3<float>>().swap(rangePositions[r]);
  });
  return table;
}

// The cube pass: the cube whose minimum corner is each key, with one cursor per row of corners:
// (y, z), (y + 1, z), (y, z + 1), (y + 1, z + 1), each asked for x before x + 1. Each range tiles
// into its own cube record (triangles and centre vertices).
std::vector<MarchingCubesCube> RunCubePass(const ExpandedBand& band, const EdgeVertexTable& edges,
                                           const MeshvaneMesh& output, const ProgressReport& report) {
  const uint64_t* keyData = band.keys;
  const size_t n = band.count;
  const RangeSplit& split = band.split;
  std::vector<MarchingCubesCube> rangeCubes(split.ranges);
  split.Run(
      band.workers,
      [&](size_t r) {
        const size_t begin = split.Begin(r), end = split.End(r);
        MarchingCubesCube& cube = rangeCubes[r];
        cube._positions = output.VertexPositions.data();
        const uint64_t first = keyData[begin];
        KeyCursor rows[4] = {KeyCursor(keyData, n, first), KeyCursor(keyData, n, first + kVoxelKeyStepY),
                             KeyCursor(keyData, n, first + kVoxelKeyStepZ),
                             KeyCursor(keyData, n, first + kVoxelKeyStepY + kVoxelKeyStepZ)};
        constexpr int kCornerRow[8] = {0, 0, 1, 1, 2, 2, 3, 3};
        constexpr int kLookupOrder[8] = {0, 1, 3, 2, 4, 5, 7, 6};
        size_t corner[8];
        float cornerValues[8];
        for (size_t i = begin; i < end; ++i) {
          const uint64_t key = keyData[i];
          for (const int c : kLookupOrder) {
            corner[c] = rows[kCornerRow[c]].Find(key + kCornerOffset[c]);
            cornerValues[c] = (corner[c] != KeyCursor::kNone ? band.values[corner[c]] : FLT_MAX) - band.isoValue;
          }
          cube.SetCornerValues(cornerValues);
          if (cube._caseIndex == 0 || cube._caseIndex == 255) continue;
          for (int e = 0; e < 12; ++e) {
            const size_t at = corner[kEdgeCorner[e]];
            const uint32_t local = at != KeyCursor::kNone ? edges.local[at][kEdgeAxis[e]] : kNoEdgeVertex;
            cube._edgeVertices[e] = local == kNoEdgeVertex
                                        ? kNoEdgeVertex
                                        : static_cast<uint32_t>(edges.rangeOffsets[at / split.size] + local);
          }
          cube.ProcessCube();
        }
      },
      [&](float done) { report(kCubePassStart + kPassShare * done); });
  return rangeCubes;
}

// The output's vertices and triangles: the edge vertices, then the centre vertices range by range;
// triangles in cube order, centre vertices renumbered. The cube records are emptied. Returns the
// vertex count; for 0 the output is left as it was.
uint64_t AssembleSurface(std::vector<MarchingCubesCube>& rangeCubes, uint64_t edgeVertexCount, uint32_t workers,
                         MeshvaneMesh& output, MarchingCubesStatistics& statistics) {
  const size_t ranges = rangeCubes.size();
  std::vector<uint64_t> centreOffsets(ranges + 1, 0), cornerOffsets(ranges + 1, 0);
  for (size_t r = 0; r < ranges; ++r) {
    centreOffsets[r + 1] = centreOffsets[r] + rangeCubes[r]._centreVertices.size();
    cornerOffsets[r + 1] = cornerOffsets[r] + rangeCubes[r]._triangles.size();
    statistics.SkippedTriangles += rangeCubes[r]._skippedTriangles;
  }
  const uint64_t vertexCount = edgeVertexCount + centreOffsets.back();
  if (vertexCount >= kCentreVertexFlag) RaiseFatalError(0, "%s", "vertexCount < 2^31");
  statistics.CentreVertices = centreOffsets.back();
  statistics.Triangles = cornerOffsets.back() / 3;
  if (vertexCount == 0) return 0;
  output.VertexPositions.resize(vertexCount);
  output.WedgeIndices.resize(cornerOffsets.back());
  RunOnWorkers(workers, ranges, [&](size_t r) {
    MarchingCubesCube& cube = rangeCubes[r];
    const uint32_t centreBase = static_cast<uint32_t>(edgeVertexCount + centreOffsets[r]);
    std::copy(cube._centreVertices.begin(), cube._centreVertices.end(), output.VertexPositions.begin() + centreBase);
    uint32_t* target = output.WedgeIndices.data() + cornerOffsets[r];
    for (const uint32_t index : cube._triangles) {
      *target++ = (index & kCentreVertexFlag) ? centreBase + (index & ~kCentreVertexFlag) : index;
    }
    cube = MarchingCubesCube();
  });
  return vertexCount;
}

// Grid units to field coordinates.
void GridToFieldCoordinates(const SparseDistanceField& field, uint32_t workers, MeshvaneMesh& output) {
  const MeshvaneVector3<float> minimum = field._gridMinimum, voxel = field._voxelSize;
  MeshvaneVector3<float>* positions = output.VertexPositions.data();
  ForChunks(workers, output.VertexPositions.size(), [&](size_t begin, size_t end) {
    for (size_t v = begin; v < end; ++v) {
      const MeshvaneVector3<float> p = positions[v];
      positions[v] = MeshvaneVector3<float>(minimum.x + p.x * voxel.x, minimum.y + p.y * voxel.y, minimum.z + p.z * voxel.z);
    }
  });
}

// Degenerate faces (two corners on one vertex or at one position) are flagged and removed on the
// workers, as the mesh's own search and removal remove them.
void RemoveDegenerateSurfaceFaces(uint32_t workers, MeshvaneMesh& output) {
  const size_t faceCount = output.GetFaceCount();
  std::vector<uint8_t> degenerate(faceCount, 0);
  std::atomic<bool> any{false};
  const MeshvaneVector3<float>* positions = output.VertexPositions.data();
  const uint32_t* corners = output.WedgeIndices.data();
  ForChunks(workers, faceCount, [&](size_t begin, size_t end) {
    bool found = false;
    for (size_t f = begin; f < end; ++f) {
      degenerate[f] = DegenerateFace(positions, corners + 3 * f) ? 1 : 0;
      found = found || degenerate[f];
    }
    if (found) any.store(true, std::memory_order_relaxed);
  });
  if (any) RemoveFlaggedSurfaceFaces(output, degenerate, workers);
}

}  // namespace

void MarchingCubes::Run(SparseDistanceField* field, IMeshvaneMesh* outputMesh, float isoValue) {
  if (field == nullptr) RaiseFatalError(0, "%s", "field != nullptr");
  if (outputMesh == nullptr) RaiseFatalError(0, "%s", "output != nullptr");
  MeshvaneMesh& output = *MeshvaneMesh::Cast(outputMesh);
  std::copy(field->_resolution, field->_resolution + 3, _resolution);
  _statistics = MarchingCubesStatistics();
  uint32_t workers = _workerCount;
  if (workers == 0) {
    workers = GetHardwareThreadCount(4);
  }
  const ProgressReport report = [this](float progress) { Report(progress); };
  output.Clear();
  output.VertexPositions.reserve(kInitialVertexCapacity);

  // Band expansion: every grid point that shares a cube with a band point gets an entry.
  Stopwatch stopwatch;
  VoxelDistanceMap& distances = field->_voxelDistances;
  _statistics.BandEntries = distances.Size();
  KeyArray band = GatherBandKeys(distances, workers);
  KeyArray keys = ExpandBand(band, _resolution, workers, report);
  const size_t n = keys.size();
  _statistics.ExpandedEntries = n;
  const RangeSplit split(n, workers);
  UninitializedVector<float> values;
  std::vector<KeyArray> newKeys;
  ReadExpandedValues(*field, band, keys, split, workers, values, newKeys);
  KeyArray().swap(band);
  // A caller that empties the field after the run has it emptied here: nothing below reads it, and
  // the mesh arrays that follow then take its place instead of adding to it.
  if (_releaseField) {
    {
      VoxelDistanceMap released;
      std::swap(distances, released);
    }
    if (_fieldReleased) _fieldReleased();
  }
  // The new points join the field with FLT_MAX. The passes below read only the arrays, so with
  // several workers the insertion runs beside them and is waited for at the end.
  const auto insertNewKeys = [&distances, &newKeys, n] {
    distances.Reserve(n);
    for (const KeyArray& part : newKeys) {
      for (const uint64_t key : part) distances[key] = FLT_MAX;
    }
  };
  ParallelTaskGroup insertion;
  if (!_addExpandedEntries || _releaseField) {
    std::vector<KeyArray>().swap(newKeys);
  } else if (workers > 1) {
    insertion.Run(insertNewKeys);
  } else {
    insertNewKeys();
  }
  _statistics.ExpansionSeconds = stopwatch.Seconds();
  if (n > 0) Report(kExpansionStart + kExpansionShare);

  const ExpandedBand expanded{keys.data(), values.data(), n, split, _resolution, workers, isoValue};
  stopwatch.Restart();
  EdgeVertexTable edges = RunVertexPass(expanded, output, report);
  _statistics.EdgeVertices = edges.count;
  _statistics.VertexSeconds = stopwatch.Seconds();

  stopwatch.Restart();
  std::vector<MarchingCubesCube> rangeCubes = RunCubePass(expanded, edges, output, report);
  _statistics.CubeSeconds = stopwatch.Seconds();
  // The keys, their values and edge vertices are done with: freed before the mesh arrays are made.
  KeyArray().swap(keys);
  UninitializedVector<float>().swap(values);
  UninitializedVector<std::array<uint32_t, 3>>().swap(edges.local);

  stopwatch.Restart();
  if (AssembleSurface(rangeCubes, edges.count, workers, output, _statistics) == 0) {
    output.Clear();
    insertion.Wait();
    _statistics.FinishSeconds = stopwatch.Seconds();
    Report(1.0f);
    return;
  }
  GridToFieldCoordinates(*field, workers, output);
  AssignNeutralAttributes(output, workers, true, _wedgeAttributes);
  RemoveDegenerateSurfaceFaces(workers, output);
  // The tables wind counter-clockwise seen from the larger values: the order of winding order 1.
  if (output.GetFrontFaceWindingOrder() != 1) output.FlipWindingOrder(false);
  insertion.Wait();
  _statistics.FinishSeconds = stopwatch.Seconds();
  Report(1.0f);
}

}  // namespace Meshvane
