// The data level of the mesh: owns every attribute array, the channel names and the properties,
// and declares the library-side operations that follow the host interface. Still abstract: every
// mesh is a MeshvaneMesh.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Meshvane.h"
#include "mesh/MeshGeometryTypes.h"
#include "mesh/MeshOperationSettings.h"
#include "mesh/MeshTopologyTypes.h"

namespace Meshvane {

// Forward declarations are enough here because the interface only passes these two types as
// pointers. Code that looks inside a query or a buffer needs the full definition.
class MeshSpatialQuery;
class MeshVertexBuffer;

// The arrays are public and are tied together only by index: corner k of face f is wedge 3 * f +
// k, so face 2 owns wedges 6, 7 and 8. Nothing at this level keeps their lengths in step, so code
// that adds or drops a face must change each non-empty face array by one entry and each non-empty
// wedge array by three.
class MeshvaneMeshData : public IMeshvaneMesh {
 public:
  MeshvaneMeshData() = default;
  // Copies the arrays, channel names, properties and the user pointer. The skin weights live one
  // level down, so assigning through this level leaves the target's own skin weights alone.
  MeshvaneMeshData(const MeshvaneMeshData& other) = default;
  // UserPointer is overwritten too, so both meshes then refer to the same host object. MoveFrom in
  // MeshvaneMesh is the transfer that keeps the target's own pointer.
  MeshvaneMeshData& operator=(const MeshvaneMeshData& other) = default;
  // The vectors hand over their storage, but the two integer properties and UserPointer are plain
  // values and are merely copied, so the moved-from mesh still holds them.
  MeshvaneMeshData(MeshvaneMeshData&& other) = default;
  MeshvaneMeshData& operator=(MeshvaneMeshData&& other) = default;
  // UserPointer is not released here; the object behind it stays with whoever set it.
  ~MeshvaneMeshData() override = default;

  // On the usual C++ ABIs virtual functions take their table slots in declaration order.
  // Inserting, removing or reordering one here shifts the later slots, and callers built against
  // the old order would then reach the wrong operation.
  virtual const char* GetWedgeTexCoordsName(uint64_t channel) const = 0;
  virtual void SetWedgeTexCoordsName(uint64_t channel, const char* name) = 0;
  virtual const char* GetWedgeColorsName(uint64_t channel) const = 0;
  virtual void SetWedgeColorsName(uint64_t channel, const char* name) = 0;
  virtual uint32_t RemoveDegenerateFaces(float tolerance) = 0;
  virtual void RemoveFace(uint32_t faceIndex) = 0;
  virtual void RemoveFaces(const uint32_t* faceIndices, uint32_t count) = 0;
  // Nine coefficients make a 3x3 matrix, which leaves no room for a translation.
  virtual bool TransformByMatrix(const float& m0, const float& m1, const float& m2, const float& m3, const float& m4,
                                 const float& m5, const float& m6, const float& m7, const float& m8) = 0;
  virtual bool TransformWedgeTexCoords(uint32_t channel, const MeshvaneVector2<float>& scale,
                                       const MeshvaneVector2<float>& offset) = 0;
  virtual bool FlipWindingOrder(bool negateNormals) = 0;
  virtual uint32_t WeldVerticesByDistance(float distance) = 0;
  virtual bool AppendMesh(const IMeshvaneMesh* source) = 0;
  virtual bool RemoveSubMesh(int32_t subMeshIndex) = 0;
  // The index is signed while FaceSubMeshIndices holds unsigned values, so in a mixed comparison
  // -1 turns into 4294967295.
  virtual bool ExtractSubMesh(int32_t subMeshIndex, IMeshvaneMesh* target) const = 0;
  virtual uint32_t GetSubMeshCount() const = 0;
  virtual void CalculateBoundingSphere(MeshvaneVector3<float>& center, float& radius) const = 0;
  virtual bool CalculateMinimalBoundingSphere(MeshvaneVector3<float>& center, float& radius) const = 0;
  virtual bool CalculateNormals(float hardAngle, bool weighted) = 0;
  virtual bool UpdateTangentBasis(float angleThreshold) = 0;
  virtual bool CalculateTangents(uint32_t texCoordChannel, float handedness) = 0;
  virtual bool CalculateTangentsMikkTSpace(uint32_t texCoordChannel, float handedness) = 0;
  virtual bool GetTexCoordBoundsForMaterial(int32_t materialIndex, MeshvaneVector2<float>& minimum,
                                            MeshvaneVector2<float>& maximum) const = 0;
  virtual uint32_t GetMaterialIndexSet(int32_t* materialIndices, uint32_t capacity) const = 0;
  virtual bool ClipByPlane(const MeshvanePlane& plane, float offset, MeshProgressCallback progressCallback) = 0;
  virtual bool RemoveUnreferencedVertices() = 0;
  virtual MeshSpatialQuery* AllocSpatialQuery() = 0;
  // Takes back what AllocSpatialQuery returned. A caller that sees only the forward declaration
  // must not use delete instead, since deleting an incomplete type does not run a non-trivial
  // destructor.
  virtual void DeallocSpatialQuery(MeshSpatialQuery* query) = 0;
  virtual MeshVertexBuffer* AllocVertexBuffer() = 0;
  virtual void DeallocVertexBuffer(MeshVertexBuffer* buffer) = 0;
  virtual uint32_t WeldVertices(const WeldSettings& settings, uint32_t texCoordChannelCount) = 0;
  virtual uint32_t CalculateTangentBasis(float angleThreshold, bool compareAttributes) = 0;
  virtual uint32_t HealNormals(float dotThreshold, float hardAngle) = 0;
  virtual bool SolveVertexPositionsLeastSquares(float edgeWeight) = 0;
  virtual void SplitFacesAtTexCoordTileBorders() = 0;
  virtual void CopyFrom(const IMeshvaneMesh* source) = 0;
  virtual void CalculateBoundingBox(MeshvaneBoundingBox<float>& box) const = 0;
  virtual bool CalculateFaceSubMeshIndicesFromAdjacency() = 0;
  // With CheckIndices the test covers WedgeIndices against the vertex count: in a mesh of 8
  // vertices the indices 0 to 7 pass and 8 fails. RequireValidIndices turns a failure of this
  // check into a fatal error.
  virtual bool IsValidWithFlags(IsValidFlags flags) const = 0;
  virtual void FindVertexPairsWithinDistance(IndexMultimap& pairs, float distance, bool addBothDirections,
                                             const IndexSet* candidateVertices) const = 0;
  virtual void FindFilteredVertexPairsWithinDistance(float distance, const IndexSet* candidateVertices,
                                                     const VertexPairVisitor& visitor) const = 0;
  virtual void GetWedgePairMap(WedgePairMap& wedgePairs, float tolerance) const = 0;
  virtual void GetVertexNeighborMap(IndexMultimap& vertexNeighbors) const = 0;
  virtual void GetWedgeNeighborMap(IndexMultimap& wedgeNeighbors) const = 0;
  virtual void GetFaceAdjacencyMap(IndexMultimap& faceAdjacency, uint32_t sharedVertexCount) const = 0;
  virtual void GetVertexFaceMap(IndexMultimap& vertexFaces) const = 0;
  virtual void GetVertexRings(VertexRingMap& vertexRings) const = 0;
  virtual void GetVertexWedgeMap(IndexMultimap& vertexWedges) const = 0;
  virtual void GetTexCoordSeamWedges(const IndexMultimap& wedgePairs, IndexFlagMap& seamWedges) const = 0;
  virtual bool GetFacesByTexCoordArea(uint32_t channel, IndexFlagMap& outFaces, float minimumArea,
                                      float maximumArea) const = 0;
  virtual bool CalculateFaceNormals(std::vector<MeshvaneVector3<float>>& faceNormals, std::vector<float>& faceAreas,
                                    const MeshvaneVector3<float>& defaultNormal) const = 0;
  virtual bool CalculateFaceTexCoordAreas(std::vector<float>& areas, uint32_t texcoordIndex) const = 0;
  virtual void GetFaceComponentsByPosition(std::vector<uint32_t>& faceComponentIds,
                                           std::vector<uint32_t>& componentFaceCounts,
                                           float comparisionThreshold) const = 0;
  virtual void GetFaceComponents(std::vector<uint32_t>& faceComponentIds,
                                 std::vector<uint32_t>& componentFaceCounts) const = 0;
  virtual void GetFaceComponentsByTexCoords(std::vector<uint32_t>& wedgeShellIds, uint32_t& shellCount,
                                            bool checkTexCoordOrientation) const = 0;
  virtual void GetFlippedTexCoordWedges(IndexFlagMap& flippedWedges) const = 0;
  virtual void RemapFaceMaterialIndices(const MaterialRemapList& materialRemap) = 0;
  virtual bool GetUniqueMaterialIndices(std::vector<int32_t>& outMaterialIndices) const = 0;
  virtual uint32_t SplitNonManifoldVertices(const SplitNonManifoldSettings& settings) = 0;
  virtual uint32_t GetBoundaryWedges(IndexSet& boundaryWedges) const = 0;
  virtual uint32_t GetBoundaryVertices(IndexSet& boundaryVertices, bool useFaceAdjacency) const = 0;
  virtual uint32_t GetBoundaryEdges(MeshEdgeSet& boundaryEdges, bool useFaceAdjacency) const = 0;
  // A call through this level does not learn which loops stayed open; the MeshvaneMesh overload
  // with leftOpen lists them with their reasons.
  virtual uint32_t CloseHoles(bool minimizeDihedralAngles, std::function<void(float)> progress) = 0;
  virtual bool GetBoundaryLoops(BoundaryLoopList& loops, std::function<void(float)> progress) const = 0;
  virtual bool CalculateVertexFeatureValues(float normalizationAngle, uint32_t searchDepth,
                                            std::vector<float>& vertexFeatureValues) const = 0;
  virtual bool FixNonManifold() = 0;

  // Face arrays (one entry per face; FaceSubMeshIndices may be empty).
  std::vector<int32_t> FaceMaterialIndices;
  std::vector<uint32_t> FaceSmoothingGroups;
  // Test for empty before indexing by face.
  std::vector<uint32_t> FaceSubMeshIndices;
  // Vertex arrays (VertexPositions defines the vertex count; the weights may be empty).
  std::vector<MeshvaneVector3<float>> VertexPositions;
  // When filled, entry i belongs to VertexPositions[i], so splitting a vertex must grow this array
  // too; CopyVertexDataToNewVertices does that from the source vertex.
  std::vector<float> VertexOptimizerWeights;
  // Wedge arrays (WedgeIndices defines the wedge count).
  std::vector<uint32_t> WedgeIndices;
  // Check the length before indexing by wedge, as GetWedgeRecord does when it gives zero for an
  // array that is too short.
  std::vector<MeshvaneVector3<float>> WedgeTangents;
  std::vector<MeshvaneVector3<float>> WedgeBinormals;
  // Normals sit on wedges rather than vertices, so faces meeting at one vertex can keep different
  // normals across a hard edge. A cube of 8 vertices and 12 triangles has 36 wedges and so 36
  // normals.
  std::vector<MeshvaneVector3<float>> WedgeNormals;
  // A plain C array with no bounds check: a channel number must be below MESHVANE_MAX_MESH_COLORS
  // before it is used as an index. An unused channel is an empty vector.
  std::vector<MeshvaneColorRGBA<float>> WedgeColors[MESHVANE_MAX_MESH_COLORS];
  // Two wedges on the same vertex may hold different coordinates, which is how a texture seam
  // exists without duplicating the position.
  std::vector<MeshvaneVector2<float>> WedgeTexCoords[MESHVANE_MAX_MESH_TEXCOORDS];
  // Names are stored apart from the channel data. SwapArrays exchanges the colors but leaves the
  // names in place, whereas MoveFrom takes both.
  std::string WedgeColorsNames[MESHVANE_MAX_MESH_COLORS];
  std::string WedgeTexCoordsNames[MESHVANE_MAX_MESH_TEXCOORDS];
  // GetFaceNormal takes the corners in the order this selects, so swapping corners without regard
  // to it turns the computed normal around. SwapArrays does not carry it over, so a result built
  // aside must use the same winding as the mesh that receives it.
  int32_t FrontFaceWindingOrder = 1;
  int32_t MeshFormatType = 1;
  // Opaque to the mesh and not owned by it.
  void* UserPointer = nullptr;
};

}  // namespace Meshvane
