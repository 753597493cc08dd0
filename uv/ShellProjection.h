// What the hard-surface and shell-growing strategies share while they grow planar shells face by
// face: the frame a shell projects along, the projection of a face into the UV working copy, the
// per-shell face list with its overlap test (a face that would overlap its shell may be made to
// fit by pulling corners towards its centre), the face queue, and the record of the grown shells.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "mesh/MeshvaneMesh.h"
#include "uv/UVBoxGrid.h"
#include "uv/UVShellGeometry.h"

namespace Meshvane {

constexpr uint32_t kNoShell = 0xFFFFFFFFu;
// Each shell's coordinates are shifted by its index times this share of the mesh's coordinate
// unit (the power of two at or above its largest absolute coordinate), on u and v alike, so that
// shells projected along one axis do not share coordinates where they meet. A fixed step in host
// units fell below the float resolution of a large mesh's coordinates (shells then met and were
// packed as one, overlapping) and swamped a small mesh's (its faces folded when stored as float).
constexpr double kShellOffsetShare = 1e-5;

// Two orthonormal vectors across the axis, u x v pointing against it: a face whose normal points
// against the axis projects with a positive signed area, at its 3D size whatever the axis' length
// or direction. For (0, 0, 1): U = (1, 0, 0), V = (0, -1, 0); for (0, 1, 0): U = (-1, 0, 0),
// V = (0, 0, -1). A zero axis gives zero vectors; a NaN component gives NaN vectors.
struct ProjectionFrame {
  MeshvaneVector3<double> u, v;
};
ProjectionFrame BuildProjectionFrame(const MeshvaneVector3<double>& axis);

// A face of a shell as it joined: its UV box and signed UV area (double).
struct ProjectedFaceRecord {
  uint32_t face;
  MeshvaneBoundingBox<double> box;
  double area;
};

// Writes the face's three corners (u = U . P + offset, v = V . P + offset) into the working copy
// and returns the face's record.
ProjectedFaceRecord ProjectFace(const MeshvaneMesh& mesh, uint32_t face, const ProjectionFrame& frame, double offset,
                                std::vector<UVPoint>& texCoords);

// The faces of the shell being grown, in the order they joined, indexed by box.
class ShellFaceList {
 public:
  // Empties the list; boxes go into grid cells of the given side (about a face's size).
  void Reset(double cellSize);
  void Add(const ProjectedFaceRecord& record);
  const std::vector<ProjectedFaceRecord>& Records() const { return _records; }
  // Indices of the records whose boxes may meet `box`, ascending (see UVBoxGrid).
  const std::vector<uint32_t>& Near(const MeshvaneBoundingBox<double>& box);

 private:
  std::vector<ProjectedFaceRecord> _records;
  UVBoxGrid _grid;
  std::vector<uint32_t> _near;
};

// True when the face of `record` must stay out of the shell. Its corners are tested, slightly
// shrunk, against each face of the list whose box meets its own, in list order; on an overlap one
// corner after another is pulled towards the face's centroid (corner 0 to 0.75 and 0.5 of its
// distance, then corner 1, then corner 2; six tries per call, shared by all conflicting faces)
// until the face clears that face. A pull stands when it clears (the record's box and area follow
// it, and the faces already passed stay clear, as the face only shrinks); with the tries spent the
// face is refused, its corners left as the last try wrote them.
bool FaceOverlapsShell(ProjectedFaceRecord& record, ShellFaceList& shell, std::vector<UVPoint>& texCoords);

// The max-heap of faces waiting to join a shell, highest priority first. Push and pop follow one
// fixed procedure (the hole of a pop sinks to the bottom through the greater child, the right one
// on ties, and the last entry rises into it), so faces of equal priority leave in the same order
// on every platform.
template <class Priority>
class ShellFaceQueue {
 public:
  struct Entry {
    uint32_t face;
    Priority priority;
  };

  bool Empty() const { return _entries.empty(); }
  size_t Size() const { return _entries.size(); }
  void Clear() { _entries.clear(); }
  void Reserve(size_t count) { _entries.reserve(count); }

  void Push(uint32_t face, Priority priority) {
    _entries.push_back(Entry{face, priority});
    SiftUp(_entries.size() - 1);
  }

  Entry Pop() {
    const Entry top = _entries.front();
    const Entry last = _entries.back();
    _entries.pop_back();
    const size_t count = _entries.size();
    if (count == 0) return top;
    size_t hole = 0;
    for (size_t child = 2; child < count; child = 2 * hole + 2) {
      // The right child unless the left one is strictly greater.
      if (_entries[child].priority < _entries[child - 1].priority) --child;
      _entries[hole] = _entries[child];
      hole = child;
    }
    if (2 * hole + 2 == count) {
      // Only a left child: take it.
      _entries[hole] = _entries[count - 1];
      hole = count - 1;
    }
    _entries[hole] = last;
    SiftUp(hole);
    return top;
  }

 private:
  void SiftUp(size_t position) {
    const Entry entry = _entries[position];
    while (position > 0) {
      const size_t parent = (position - 1) / 2;
      if (!(_entries[parent].priority < entry.priority)) break;
      _entries[position] = _entries[parent];
      position = parent;
    }
    _entries[position] = entry;
  }

  std::vector<Entry> _entries;
};

// The shells a strategy grew, before stitching and packing.
struct GrownShells {
  std::vector<uint32_t> faceShell;                // per face its shell, kNoShell for none
  std::vector<uint32_t> shellSeeds;               // per shell the face it started from
  std::vector<MeshvaneVector3<double>> shellAxes;  // per shell the axis it was projected along
  std::vector<uint32_t> shellFaceCounts;
  std::vector<UVPoint> texCoords;  // the UV working copy, one entry per wedge

  // No shells yet: every face without one, every corner at (0, 0).
  void Start(const MeshvaneMesh& mesh) {
    *this = GrownShells();
    faceShell.assign(mesh.GetFaceCount(), kNoShell);
    texCoords.assign(mesh.GetWedgeCount(), UVPoint(0.0, 0.0));
  }
};

// The shared start of both strategies' growth: the face-neighbour map (every face to every face
// sharing a vertex with it), the face normals and areas (normal (0, 0, 0) and area 0 where none can
// be formed), the cell size of the shells' box grids and the offset step between shells.
struct ShellGrowthInput {
  IndexMultimap faceNeighbours;
  std::vector<MeshvaneVector3<float>> faceNormals;
  std::vector<float> faceAreas;
  double cellSize = 0.0;
  double offsetStep = 0.0;
};
void PrepareShellGrowth(const MeshvaneMesh& mesh, ShellGrowthInput& input);

// Whether the wedge normals of the two corner pairs that faces share (corners of equal index lie on
// one vertex) agree within 2e-5 on every axis.
bool DoSharedCornerNormalsAgree(const MeshvaneMesh& mesh, const uint32_t (&cornersA)[2], const uint32_t (&cornersB)[2]);

// Growth progress, from 0 to 0.3 of the strategy's range; empty for none.
using ShellGrowthProgress = std::function<void(float)>;

// How often growth reports: every max(1, faceCount / 50) faces.
uint32_t ShellGrowthReportInterval(uint32_t faceCount);

}  // namespace Meshvane
