// Extraction of one level set of a sparse distance field with Marching Cubes 33: only the cubes of
// the field's band are visited, every cube is resolved with the published method's tests and
// tables (topologically consistent between neighbouring cubes), and every edge vertex is made once
// and shared by all cubes meeting at that edge.
//
// Order. The band is walked in ascending key order (z, then y, then x): edge vertices are numbered
// in that order (per grid point the edges along X, Y, Z), centre vertices follow them in cube
// order, and triangles come in cube order. Both passes run in parallel over contiguous ranges of
// that order and number their vertices by prefix sums over the ranges, so the output is the same
// for any worker count, any run and any insertion order of the field.
//
// Neighbouring grid points are found by walking the sorted keys, not by hash lookups: for every row
// offset a cube needs, one cursor moves forward through the keys as the cubes advance.
#pragma once

#include <cfloat>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "Meshvane.h"
#include "mesh/MeshTopologyTypes.h"

namespace Meshvane {

class SparseDistanceField;

// A vertex index that names no vertex: an edge without a crossing.
constexpr uint32_t kNoEdgeVertex = 0xffffffffu;
// Marks a triangle corner that is one of the centre vertices made by the cubes of one range (the
// low bits count them); the extractor turns it into the final index.
constexpr uint32_t kCentreVertexFlag = 0x80000000u;

// One cube's classification and tiling. Each range of the cube pass has its own.
class MarchingCubesCube {
 public:
  // Takes the corner values minus the iso value (corner i at x + ((i ^ (i >> 1)) & 1),
  // y + ((i >> 1) & 1), z + ((i >> 2) & 1)); a value within FLT_EPSILON of 0 counts as +FLT_EPSILON,
  // that is outside. Sets the case index: bit i for a value above 0.
  void SetCornerValues(const float values[8]);
  // Classifies the cube by the case table and the face and interior tests, and appends the
  // triangles of the chosen tiling (making the centre vertex first where the tiling uses it).
  void ProcessCube();
  // The face test: whether the face's saddle joins the corners of positive value (face given as
  // +-1..+-6, the sign inverting the result).
  bool TestFace(int8_t face) const;
  // The interior test of cases 4, 6, 7, 10, 12 and 13 (s: the table entry, its sign inverting the
  // result).
  bool TestInterior(int8_t s) const;
  // Appends `count` triangles of a tiling row; code 12 names the centre vertex. A triangle naming
  // an edge without a vertex is skipped and counted.
  void AddTriangle(const int8_t* row, int count, uint32_t centre);
  // The mean of the vertices on the cube's edges, in edge code order; returns its flagged index.
  uint32_t AddCentreVertex();

  // A tiling row by its published table name, with its triangle count.
  struct TilingRow {
    const char* name;
    const int8_t* row;
    int count;
  };
  // Emits the row, making the centre vertex first when the row uses it.
  void Tile(const TilingRow& tiling, bool makesCentreVertex);
  void TileTwoFacesAndInterior(const int8_t* test, const TilingRow& bothFaces, const TilingRow& firstFace,
                               const TilingRow& secondFace, const TilingRow& interiorJoined,
                               const TilingRow& separate);

  float _cornerValues[8] = {};
  uint8_t _caseIndex = 0;
  int8_t _case = 0;
  int8_t _configuration = 0;  // -1 for case 0
  uint8_t _subconfiguration = 0;

  // Input: the vertex on each cube edge by edge code (kNoEdgeVertex where there is none), and the
  // positions those indices refer to.
  uint32_t _edgeVertices[12] = {};
  const MeshvaneVector3<float>* _positions = nullptr;
  // Output: triangle corners (three per triangle) and the centre vertices made here.
  std::vector<uint32_t> _triangles;
  std::vector<MeshvaneVector3<float>> _centreVertices;
  uint64_t _skippedTriangles = 0;
  // The published name of the tiling the last cube used (null for none), for tests and tools.
  const char* _tiling = nullptr;
  const int8_t* _tilingRow = nullptr;
};

// What the last Run did.
struct MarchingCubesStatistics {
  uint64_t BandEntries = 0;      // entries of the field when the run started
  uint64_t ExpandedEntries = 0;  // entries after the band expansion
  uint64_t EdgeVertices = 0;
  uint64_t CentreVertices = 0;
  uint64_t Triangles = 0;        // before degenerate faces are removed
  uint64_t SkippedTriangles = 0; // triangles naming an edge without a vertex
  double ExpansionSeconds = 0.0; // band keys, their sort and the expansion into the field
  double VertexSeconds = 0.0;
  double CubeSeconds = 0.0;
  double FinishSeconds = 0.0;    // output assembly, field coordinates, attributes, clean-up
};

class MeshvaneMesh;

// Sizes the mesh's face arrays to its faces (with faceArrays: smoothing group and material 0) and
// its wedge arrays to its wedges (with wedgeArrays: tangents (1, 0, 0), binormals (0, 1, 0),
// normals (0, 0, 1), texture coordinates (0, 0) in channel 0), on up to workerCount threads.
void AssignNeutralAttributes(MeshvaneMesh& mesh, uint32_t workerCount, bool faceArrays, bool wedgeArrays);
// Removes the faces as IMeshvaneMesh::RemoveFaceSet does (from the highest index down, each
// replaced by the last), also on a surface whose wedge arrays are not made yet: the extracted
// surface gets its neutral wedge arrays only once its enclosed parts are gone.
void RemoveSurfaceFaces(MeshvaneMesh& surface, const IndexSet& faces);
// Whether the face's corners (three wedge indices) name one vertex twice or two vertices at one
// position.
bool DegenerateFace(const MeshvaneVector3<float>* positions, const uint32_t* corners);
// Whether the test holds for any face of the mesh (whose corners name vertices), looked at on up
// to workerCount threads.
bool AnyFace(const MeshvaneMesh& mesh, uint32_t workerCount,
             bool (*test)(const MeshvaneVector3<float>* positions, const uint32_t* corners));
// RemoveSurfaceFaces for the faces whose flag is set (one flag per face): every slot gets the face
// it would get there, the arrays copied on up to workerCount threads.
void RemoveFlaggedSurfaceFaces(MeshvaneMesh& surface, const std::vector<uint8_t>& removed, uint32_t workerCount);

class MarchingCubes {
 public:
  using ProgressCallback = std::function<void(MarchingCubes* extractor, float progress)>;

  void SetProgressCallback(ProgressCallback callback) { _progressCallback = std::move(callback); }
  // Workers of the parallel steps; 0, the default, takes the hardware thread count. The output
  // does not depend on it.
  void SetWorkerCount(uint32_t workerCount) { _workerCount = workerCount; }
  // Whether Run adds an FLT_MAX entry to the field for every grid point next to the band (on by
  // default). A caller that empties the field right after the run turns it off: the output is
  // the same.
  void SetAddExpandedEntries(bool add) { _addExpandedEntries = add; }
  // Whether Run empties the field's map (releasing its storage) as soon as it has read the values,
  // for a caller that would empty it right after the run: the output is the same, and the map's
  // memory is free before the output's arrays are made. It implies no expanded entries.
  void SetReleaseField(bool release) { _releaseField = release; }
  // Called on the running thread right after Run has released the field's map (only with
  // SetReleaseField), for work the caller would rather not run while the map is held.
  void SetFieldReleasedCallback(std::function<void()> callback) { _fieldReleased = std::move(callback); }
  // Whether Run gives the output its neutral wedge arrays (on by default). A caller that removes
  // many of the faces before it needs them turns it off and adds them afterwards with
  // AssignNeutralAttributes: the faces moved by a removal carry only neutral values, so the result
  // is the same, without the arrays of the removed faces being made and moved.
  void SetWedgeAttributes(bool add) { _wedgeAttributes = add; }
  const MarchingCubesStatistics& GetStatistics() const { return _statistics; }

  // Clears the output and fills it with the surface where the field's distance equals isoValue, in
  // the field's coordinates, with neutral attributes (normals (0, 0, 1), tangents (1, 0, 0),
  // binormals (0, 1, 0), texture coordinates (0, 0), unless SetWedgeAttributes turned those off;
  // material and smoothing group 0), degenerate
  // faces removed. Triangles wind counter-clockwise seen from the side of larger values when the
  // output's FrontFaceWindingOrder is 1, and the other way round otherwise. The field gains an
  // FLT_MAX entry for every grid point next to a band point that it did not hold (unless
  // SetAddExpandedEntries turned that off). A null field is a broken invariant.
  void Run(SparseDistanceField* field, IMeshvaneMesh* output, float isoValue);

 private:
  void Report(float progress);

  ProgressCallback _progressCallback;
  uint32_t _resolution[3] = {0, 0, 0};
  uint32_t _workerCount = 0;
  bool _addExpandedEntries = true;
  bool _releaseField = false;
  std::function<void()> _fieldReleased;
  bool _wedgeAttributes = true;
  MarchingCubesStatistics _statistics;
};

}  // namespace Meshvane
