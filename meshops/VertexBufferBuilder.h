// The conversion of a mesh's wedges into unique vertices.
//
// Every wedge yields a candidate UniqueVertex; wedges at equal positions share a vertex when
// CompareVertices finds no difference, and every kept face becomes three indices. The work runs
// on a ThreadPool created for each build: the mesh vertices are split into one index range per
// worker, each worker builds the vertices of its range alone, and the blocks are stitched together
// in worker order (and the faces in face order), whichever worker finishes first. So the whole
// result, the order of Vertices and Indices included, depends only on the mesh, the settings and
// the worker count: the same input gives the same OBJ file byte for byte. Wedges of vertices in
// different ranges never share a vertex, even at equal positions.
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/MeshvaneMesh.h"
#include "meshops/UniqueVertex.h"

namespace Meshvane {

class VertexBufferBuilder {
 public:
  VertexBufferBuilder() = default;
  explicit VertexBufferBuilder(const MeshvaneMesh* mesh) : Mesh(mesh) {}
  VertexBufferBuilder(const VertexBufferBuilder&) = delete;
  VertexBufferBuilder& operator=(const VertexBufferBuilder&) = delete;
  ~VertexBufferBuilder();

  // Runs the whole conversion of Mesh with Settings. wedgeVertexIndices is cleared and refilled
  // with the unique vertex of every wedge, or kVertexRemapInvalid for a wedge of a left-out face
  // (or one after the last whole face). The mesh must pass IsValid and the channel ranges must lie
  // inside the record (CheckVertexBufferInput); callers check before they build.
  void Build(std::vector<uint32_t>& wedgeVertexIndices);
  // Build with a per-wedge array that is dropped afterwards.
  void BuildVertices();
  // Empties Indices and gives its storage back; always true.
  bool ReleaseIndices();

  // Fills a candidate from one wedge. faceOrientations holds one signed texture-space area per
  // face, or is empty (every candidate then gets orientation 1).
  void FillVertex(uint32_t wedge, const std::vector<float>& faceOrientations, UniqueVertex& vertex,
                  UniqueVertexSideData& sideData) const;

  // The VertexDifferenceFlags in which a and b differ under the settings; 0 when they may share
  // one vertex. Positions are not compared. Reads only its arguments.
  static uint32_t CompareVertices(const UniqueVertex& a, const UniqueVertex& b, const UniqueVertexSideData& sideA,
                                  const UniqueVertexSideData& sideB, const VertexBufferBuilderSettings& settings,
                                  uint32_t influencesPerVertex);

  // The number of workers a build uses: WorkerCount when set, else one per hardware thread
  // (4 when the system reports none).
  uint32_t GetWorkerCount() const;

  const MeshvaneMesh* Mesh = nullptr;
  std::vector<UniqueVertex> Vertices;
  std::vector<UniqueVertexSideData> SideData;
  std::vector<uint32_t> Indices;
  VertexBufferBuilderSettings Settings;
  MeshvaneSkinnedVertexData SkinnedVertexData;
  uint32_t RemovedDegenerateFaceCount = 0;
  uint32_t RemovedDuplicateFaceCount = 0;
  // 0: one worker per hardware thread. Grouping depends on the worker count, so tests and
  // benchmarks pin it here for reproducible results.
  uint32_t WorkerCount = 0;
};

// Checks what a build needs of the mesh and the channel ranges of the settings, logging an error
// line for the first problem: the mesh must pass IsValid (which also demands skin weights for
// every vertex when the mesh is skinned), texture-coordinate channels must end at 8, colour
// channels at 4, and the orientation channel must exist when orientations are compared.
bool CheckVertexBufferInput(const MeshvaneMesh& mesh, const VertexBufferBuilderSettings& settings);

}  // namespace Meshvane
