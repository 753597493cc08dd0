/*
 * Turns the mesh into unique vertices and indices by running a temporary builder, then exchanges
 * the builder's results with the buffer's own arrays. The getters expose those arrays and hold
 * nothing until a build has succeeded. The last two functions create and delete buffers on behalf
 * of the mesh.
 */
#include "meshops/MeshVertexBuffer.h"

#include "core/ArrayData.h"
#include "meshops/VertexBufferBuilder.h"

namespace Meshvane {

MeshVertexBuffer::~MeshVertexBuffer() = default;

bool MeshVertexBuffer::Build(const VertexBufferSettings& settings) {
  VertexBufferBuilder builder(_mesh);
  builder.WorkerCount = _workerCount;
  VertexBufferBuilderSettings& s = builder.Settings;
  // Both tolerances, the opposite-normal rejection and the normal averaging are fixed here;
  // callers cannot change them through their settings.
  s.PositionTolerance = 0.0f;
  s.CompareTangentBasis = settings.CompareTangentBasis;
  s.CompareNormals = settings.CompareNormals;
  s.CompareSmoothingGroups = settings.CompareSmoothingGroups;
  s.CompareMaterialIndices = settings.CompareMaterialIndices;
  s.CompareTexCoordOrientation = settings.CompareTexCoordOrientation;
  s.CompareOptimizerWeights = settings.CompareOptimizerWeights;
  s.CompareSubMeshIndices = settings.CompareSubMeshIndices;
  s.RejectOppositeFaceNormals = true;
  s.CompareSkinWeights = settings.CompareSkinWeights;
  s.RemoveDegenerateFaces = settings.RemoveDegenerateFaces;
  s.RemoveDuplicateFaces = settings.RemoveDuplicateFaces;
  s.AverageMergedNormals = true;
  s.TexCoordOrientationEpsilon = 1e-4f;
  s.FirstTexCoordChannel = settings.FirstTexCoordChannel;
  s.TexCoordChannelCount = settings.TexCoordChannelCount;
  s.FirstColorChannel = settings.FirstColorChannel;
  s.ColorChannelCount = settings.ColorChannelCount;
  s.TexCoordTolerance = 0.0f;
  // Needs the finished settings, and must precede the first swap so that a refusal leaves the
  // earlier results alone.
  if (!CheckVertexBufferInput(*_mesh, s)) return false;

  // A local array, so an exception thrown while building leaves every member as it was.
  std::vector<uint32_t> wedgeVertexIndices;
  builder.Build(wedgeVertexIndices);
  // Exchanged, so the previous arrays go with the builder.
  _vertices.swap(builder.Vertices);
  _indices.swap(builder.Indices);
  _wedgeVertexIndices.swap(wedgeVertexIndices);
  // Taken over even when the mesh has no skin weights, so a table from an earlier build cannot
  // linger beside new vertices.
  MeshvaneSkinnedVertexData& skin = builder.SkinnedVertexData;
  _skinnedVertexData.VertexCount = skin.VertexCount;
  _skinnedVertexData.InfluencesPerVertex = skin.InfluencesPerVertex;
  _skinnedVertexData.JointWeights.swap(skin.JointWeights);
  return true;
}

const UniqueVertex* MeshVertexBuffer::GetVertices(uint64_t* count) const { return ArrayData(_vertices, count); }
UniqueVertex* MeshVertexBuffer::GetVertices(uint64_t* count) { return ArrayData(_vertices, count); }
const uint32_t* MeshVertexBuffer::GetIndices(uint64_t* count) const { return ArrayData(_indices, count); }
uint32_t* MeshVertexBuffer::GetIndices(uint64_t* count) { return ArrayData(_indices, count); }
const uint32_t* MeshVertexBuffer::GetWedgeVertexIndices(uint64_t* count) const {
  return ArrayData(_wedgeVertexIndices, count);
}
uint32_t* MeshVertexBuffer::GetWedgeVertexIndices(uint64_t* count) { return ArrayData(_wedgeVertexIndices, count); }

const IMeshvaneSkinnedVertexData* MeshVertexBuffer::GetSkinnedVertexData() const { return &_skinnedVertexData; }

IMeshvaneSkinnedVertexData* MeshVertexBuffer::GetSkinnedVertexData() { return &_skinnedVertexData; }

// The buffer keeps a plain pointer to this mesh and reads through it in Build, so the mesh must
// outlive the last Build. The caller releases the buffer with DeallocVertexBuffer.
MeshVertexBuffer* MeshvaneMesh::AllocVertexBuffer() { return new MeshVertexBuffer(this); }

// Null is accepted, and the mesh itself is not touched.
void MeshvaneMesh::DeallocVertexBuffer(MeshVertexBuffer* buffer) { delete buffer; }

}  // namespace Meshvane
