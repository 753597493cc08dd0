// The de-indexed vertex buffer of a mesh: unique vertices, three indices per face, the unique
// vertex of every wedge, and the skin weights re-indexed to the unique vertices. Created empty by
// IMeshvaneMesh::AllocVertexBuffer and bound to that mesh for life; each Build replaces everything
// with the state of the mesh at that moment.
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/MeshvaneMesh.h"
#include "meshops/UniqueVertex.h"

namespace Meshvane {

class MeshVertexBuffer {
 public:
  explicit MeshVertexBuffer(const MeshvaneMesh* mesh) : _mesh(mesh) {}
  MeshVertexBuffer(const MeshVertexBuffer&) = delete;
  MeshVertexBuffer& operator=(const MeshVertexBuffer&) = delete;
  virtual ~MeshVertexBuffer();

  // Converts the mesh. An invalid mesh or a channel range outside the record is refused with an
  // error line and false, and the results of the previous build stay as they were.
  virtual bool Build(const VertexBufferSettings& settings);

  // The getters write the element count through count when it is not null. The pointers stay
  // valid until the next Build or the destruction of the buffer.
  virtual const UniqueVertex* GetVertices(uint64_t* count) const;
  virtual UniqueVertex* GetVertices(uint64_t* count);
  virtual const uint32_t* GetIndices(uint64_t* count) const;
  virtual uint32_t* GetIndices(uint64_t* count);
  // One entry per wedge at the time of the build: its unique vertex, or kVertexRemapInvalid for a
  // wedge of a left-out face or one after the last whole face.
  virtual const uint32_t* GetWedgeVertexIndices(uint64_t* count) const;
  virtual uint32_t* GetWedgeVertexIndices(uint64_t* count);
  // One row per unique vertex; uninitialised when the mesh had no skin weights.
  virtual const IMeshvaneSkinnedVertexData* GetSkinnedVertexData() const;
  virtual IMeshvaneSkinnedVertexData* GetSkinnedVertexData();

  // 0: one worker per hardware thread. Grouping depends on it (see VertexBufferBuilder).
  void SetWorkerCount(uint32_t workerCount) { _workerCount = workerCount; }

 private:
  const MeshvaneMesh* _mesh;
  std::vector<UniqueVertex> _vertices;
  std::vector<uint32_t> _indices;
  std::vector<uint32_t> _wedgeVertexIndices;
  MeshvaneSkinnedVertexData _skinnedVertexData;
  uint32_t _workerCount = 0;
};

}  // namespace Meshvane
