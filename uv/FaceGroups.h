// Face groups of a mesh (the faces that share a FaceSubMeshIndices value): taking one out into a
// mesh of its own and writing it back after processing, and re-flattening one by least squares
// with some corners held fixed, accepted only when the result is valid.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Meshvane.h"
#include "core/FlatHashTable.h"
#include "core/Hash.h"
#include "mesh/MeshTopologyTypes.h"

namespace Meshvane {

class MeshvaneMesh;

// A mesh from the host (AllocMesh / DeallocMesh), or, without a host, one of our own.
struct HostMeshDeleter {
  IMeshvane* host = nullptr;
  void operator()(MeshvaneMesh* mesh) const;
};
using HostMeshPointer = std::unique_ptr<MeshvaneMesh, HostMeshDeleter>;
// Null when the host hands out no mesh.
HostMeshPointer AllocHostMesh(IMeshvane* host);

// New group value to the number of faces that received it.
using GroupFaceCountMap = FlatHashMap<uint32_t, uint32_t, IndexHasher>;

// True when every attribute array is either empty or of its full length (per corner, per face or
// per vertex) and the corners make whole faces; what extraction and write-back can work on.
bool HasConsistentAttributeLengths(const MeshvaneMesh& mesh);

// The faces of a group in ascending order; every face is in group 0 of a mesh without
// FaceSubMeshIndices.
std::vector<uint32_t> GetGroupFaces(const MeshvaneMesh& mesh, uint32_t group);

// The faces of the group into target, with every array and channel the source holds (arrays it
// lacks stay empty), and for every target vertex the source vertex it stands for. A source whose
// arrays are not consistent (HasConsistentAttributeLengths), or whose group corners name no
// vertex, gives an empty target and map.
void ExtractFaceGroup(const MeshvaneMesh& source, uint32_t group, MeshvaneMesh& target,
                      std::vector<int32_t>& vertexMap);
// The same for a list of faces (ascending, each once), which the caller already knows.
void ExtractFaces(const MeshvaneMesh& source, const std::vector<uint32_t>& faces, MeshvaneMesh& target,
                  std::vector<int32_t>& vertexMap);

// Puts a processed group mesh back over the group's faces of the source, face by face in order:
// vertices beyond the map are appended (with positions, optimizer weights and skin rows), corner
// indices go through the map, every per-face and per-corner array the group mesh holds replaces
// the group's values (a source array the group mesh lacks is only resized; normals are kept as
// they are). A group mesh with FaceSubMeshIndices gives the group's faces its values plus one more
// than the largest value in the source; faceCounts counts the faces per value given (one entry,
// the group value, otherwise). A source without FaceSubMeshIndices is left unchanged. The group
// mesh may add faces but not remove any.
void WriteBackFaceGroup(MeshvaneMesh& source, uint32_t group, const MeshvaneMesh& groupMesh,
                        std::vector<int32_t> vertexMap, GroupFaceCountMap& faceCounts);
// The same over the listed faces (those ExtractFaces took), for a group mesh with as many faces;
// the source's FaceSubMeshIndices are not touched.
void WriteBackFaces(MeshvaneMesh& source, const std::vector<uint32_t>& faces, const MeshvaneMesh& groupMesh,
                    std::vector<int32_t> vertexMap);

// Sets FaceSubMeshIndices of every face to the shell of its first corner (sizing the array), so
// that a shell can be handled as a face group.
void AssignShellFaceGroups(MeshvaneMesh& mesh, const std::vector<uint32_t>& shellIds);

// Gives the corners of each listed vertex one vertex per distinct texture coordinate (within the
// tolerance): a vertex keeps the corners of its first coordinate, the others move to new vertices
// appended with the position, weight and skin row of their source. A vertex listed twice is split
// again from its corners as they were before the call.
void SplitPinnedVerticesByTexCoords(MeshvaneMesh& mesh, uint32_t texCoordSet, const std::vector<uint32_t>& vertices,
                                    float tolerance);

// Recomputes the texture coordinates of the group's faces by least-squares conformal mapping with
// the pinned corners held at their coordinates, and writes them back only when they are finite,
// no face is flipped, no face of 3D area above the tolerance collapses, and no two faces overlap.
// True when written back or when the group is empty; false (source unchanged) when refused, and
// for a source without FaceSubMeshIndices (nothing could be written back).
bool ReflattenFaceGroup(IMeshvane* host, MeshvaneMesh& source, uint32_t group, const IndexSet& pinnedCorners,
                        uint32_t texCoordSet, float tolerance);
// The same for a list of faces (ascending, each once), without group values.
bool ReflattenFaces(IMeshvane* host, MeshvaneMesh& source, const std::vector<uint32_t>& faces,
                    const IndexSet& pinnedCorners, uint32_t texCoordSet, float tolerance);

}  // namespace Meshvane
