// The native mesh and material format (".mvme"): one material data chunk, then one chunk per mesh.
//
// Every chunk starts with the magic "MVMF" and a u64 format version 1, then the chunk's header
// record, whose body holds the chunk's size. Records are a u64 tag, a body of fixed size and a
// payload whose size the body gives: names, arrays, pixels and skin entries as the packed
// little-endian bytes they are in memory, so they move between file and storage as single blocks.
//
// Files are outside input. Every count and length a record announces is checked against the bytes
// left before anything is allocated for it, page and specification formats are checked before a
// page is made, and a chunk size is taken only when it lies inside the file; a failed read gives
// no object at all. Writes go through a temporary file that replaces the target only when the whole
// file has been written.
//
// The chunk functions are what the native import and export plugins call on a stream of their own:
// they stay silent (the import finds the end of a file by a mesh chunk that fails to read) except
// for the mesh reader's channel and skin messages and the writers' warnings, and record the cause of
// a failure in the reader or writer. The entry points of SerialMeshFileFormat log one line naming
// the file and that cause.
#pragma once

#include <cstdint>

#include "Meshvane.h"
#include "core/ByteReader.h"
#include "core/ByteWriter.h"

namespace Meshvane {

class MeshvaneMaterialData;
class MeshvaneMesh;

enum class SerialMeshRecordTag : uint64_t {
  MeshHeader = 1,
  MaterialDataHeader = 2,
  Material = 3,
  TexturePage = 4,
  DefaultColor = 5,
  TexturePageSize = 6,
  OutputTexturePageSpecification = 7,
  FaceMaterialIndices = 8,
  FaceSmoothingGroups = 9,
  FaceSubMeshIndices = 10,
  VertexPositions = 11,
  VertexOptimizerWeights = 12,
  WedgeIndices = 13,
  WedgeTangents = 14,
  WedgeBinormals = 15,
  WedgeNormals = 16,
  WedgeColors = 17,
  WedgeColorsName = 18,
  WedgeTexCoords = 19,
  WedgeTexCoordsName = 20,
  SkinnedVertexData = 21,
};

inline constexpr char kSerialMeshMagic[4] = {'M', 'V', 'M', 'F'};
inline constexpr uint64_t kSerialMeshFormatVersion = 1;
// The chunk header (magic and version) and the size of a chunk without records: the header
// record's tag and body.
inline constexpr uint64_t kSerialMeshChunkHeaderBytes = 12;
inline constexpr uint64_t kSerialMeshHeaderRecordBytes = 8 + 40;

// Whether a material data chunk read keeps the pages' pixels. Without them every check of the
// full read still runs (formats, sizes, the pixel bytes being in the file) and fails alike; the
// pages are made without pixels and the pixel bytes are stepped over.
enum class SerialPagePixels { Keep, Skip };

// On a stream positioned at a chunk start. True when every step succeeded; on false the position
// is unspecified and the cause is recorded in the reader or writer. The readers fill objects the
// caller created and leave them as far as they got on failure.
bool WriteSerialMaterialDataChunk(const MeshvaneMaterialData& materialData, ByteWriter& output);
bool WriteSerialMeshChunk(const MeshvaneMesh& mesh, ByteWriter& output);
bool ReadSerialMaterialDataChunk(MeshvaneMaterialData& materialData, ByteReader& input,
                                 SerialPagePixels pixels = SerialPagePixels::Keep);
// Clears the mesh (and its channel names) first.
bool ReadSerialMeshChunk(MeshvaneMesh& mesh, ByteReader& input);
// Leaves the stream at the start of the next chunk. The chunk's size is taken only when it covers
// at least the header record and no more than the file holds, so a skip always moves forward.
bool SkipSerialMeshChunk(ByteReader& input);

// The entry object: stateless, built on the caller's stack for one call. Every failure is one
// error line naming the file and the cause, and a false or null result; no exception leaves it.
class SerialMeshFileFormat {
 public:
  virtual ~SerialMeshFileFormat() = default;
  // Writes the material data (an empty one when null) and then the meshes. Meshes and material data
  // must be the library's own. The file at path is replaced only when the whole file was written.
  virtual bool WriteMeshes(const IMeshvaneMesh* const* meshes, uint32_t count, const IMeshvaneMaterialData* materialData,
                           const char* path);
  // Mesh number meshIndex (from 0) of the file, new and owned by the caller, or null.
  virtual MeshvaneMesh* ReadMesh(const char* path, uint32_t meshIndex);
  virtual MeshvaneMesh* ReadMesh(const char* path) { return ReadMesh(path, 0); }
  // The file's material data, new and owned by the caller, or null.
  virtual MeshvaneMaterialData* ReadMaterialData(const char* path);
};

}  // namespace Meshvane
