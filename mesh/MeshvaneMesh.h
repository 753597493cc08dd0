// The mesh implementation: every operation of the mesh, the last group of library-side
// operations, and the embedded skin weights. Every mesh the library creates is a MeshvaneMesh;
// code holding an IMeshvaneMesh pointer converts it to reach the arrays and later operations.
#pragma once

#include "mesh/MeshvaneMeshData.h"
#include "mesh/MeshvaneSkinnedVertexData.h"
#include "mesh/WedgeRecord.h"

namespace Meshvane {

class MeshvaneMesh : public MeshvaneMeshData {
 public:
  MeshvaneMesh() = default;
  // Copies everything, skin weights and user pointer included.
  MeshvaneMesh(const MeshvaneMesh& other) = default;
  MeshvaneMesh& operator=(const MeshvaneMesh& other) = default;
  MeshvaneMesh(MeshvaneMesh&& other) = default;
  MeshvaneMesh& operator=(MeshvaneMesh&& other) = default;
  ~MeshvaneMesh() override = default;

  static MeshvaneMesh* Cast(IMeshvaneMesh* mesh) { return static_cast<MeshvaneMesh*>(mesh); }
  static const MeshvaneMesh* Cast(const IMeshvaneMesh* mesh) { return static_cast<const MeshvaneMesh*>(mesh); }

  // Counts in 32 bits: a mesh holds fewer than 2^32 vertices and wedges.
  uint32_t GetVertexCount() const { return static_cast<uint32_t>(VertexPositions.size()); }
  uint32_t GetWedgeCount() const { return static_cast<uint32_t>(WedgeIndices.size()); }
  uint32_t GetFaceCount() const { return GetWedgeCount() / 3; }

  // ---- host interface ----
  const MeshvaneVector3<float>* GetVertexPositions(uint64_t* count = nullptr) const override;
  MeshvaneVector3<float>* GetVertexPositions(uint64_t* count = nullptr) override;
  const float* GetVertexOptimizerWeights(uint64_t* count = nullptr) const override;
  float* GetVertexOptimizerWeights(uint64_t* count = nullptr) override;
  const uint32_t* GetWedgeIndices(uint64_t* count = nullptr) const override;
  uint32_t* GetWedgeIndices(uint64_t* count = nullptr) override;
  const MeshvaneVector3<float>* GetWedgeNormals(uint64_t* count = nullptr) const override;
  MeshvaneVector3<float>* GetWedgeNormals(uint64_t* count = nullptr) override;
  const MeshvaneVector3<float>* GetWedgeBinormals(uint64_t* count = nullptr) const override;
  MeshvaneVector3<float>* GetWedgeBinormals(uint64_t* count = nullptr) override;
  const MeshvaneVector3<float>* GetWedgeTangents(uint64_t* count = nullptr) const override;
  MeshvaneVector3<float>* GetWedgeTangents(uint64_t* count = nullptr) override;
  const int32_t* GetFaceMaterialIndices(uint64_t* count = nullptr) const override;
  int32_t* GetFaceMaterialIndices(uint64_t* count = nullptr) override;
  const uint32_t* GetFaceSmoothingGroups(uint64_t* count = nullptr) const override;
  uint32_t* GetFaceSmoothingGroups(uint64_t* count = nullptr) override;
  const uint32_t* GetFaceSubMeshIndices(uint64_t* count = nullptr) const override;
  uint32_t* GetFaceSubMeshIndices(uint64_t* count = nullptr) override;
  const MeshvaneVector2<float>* GetWedgeTexCoords(uint64_t channel, uint64_t* count = nullptr) const override;
  MeshvaneVector2<float>* GetWedgeTexCoords(uint64_t channel, uint64_t* count = nullptr) override;
  const MeshvaneColorRGBA<float>* GetWedgeColors(uint64_t channel, uint64_t* count = nullptr) const override;
  MeshvaneColorRGBA<float>* GetWedgeColors(uint64_t channel, uint64_t* count = nullptr) override;
  void ResizeVertexPositions(uint64_t count) override;
  void ResizeVertexOptimizerWeights(uint64_t count) override;
  void ResizeWedgeIndices(uint64_t count) override;
  void ResizeWedgeTangents(uint64_t count) override;
  void ResizeWedgeBinormals(uint64_t count) override;
  void ResizeWedgeNormals(uint64_t count) override;
  void ResizeWedgeTexCoords(uint64_t channel, uint64_t count) override;
  void ResizeWedgeColors(uint64_t channel, uint64_t count) override;
  void ResizeFaceSubMeshIndices(uint64_t count) override;
  void ResizeFaceMaterialIndices(uint64_t count) override;
  void ResizeFaceSmoothingGroups(uint64_t count) override;
  void SetFrontFaceWindingOrder(int32_t frontFaceWindingOrder) override;
  int32_t GetFrontFaceWindingOrder() const override;
  void SetMeshFormatType(int32_t meshFormatType) override;
  int32_t GetMeshFormatType() const override;
  bool ConvertWedgeColorsToVertexOptimizerWeights(uint64_t channel) override;
  bool IsValid() const override;
  bool IsEmpty() const override;
  bool RepairAttributes() override;
  void Clear() override;
  const IMeshvaneSkinnedVertexData* GetSkinnedVertexData() const override;
  IMeshvaneSkinnedVertexData* GetSkinnedVertexData() override;
  bool WriteOBJ(const char* path) const override;
  bool WriteNativeFile(const char* path, IMeshvaneMaterialData* materialData) const override;
  void* GetUserPointer() const override;
  void SetUserPointer(void* userPointer) override;
  bool ImportAttribute(MeshAttributeType attributeType, const void* data, uint32_t componentCount,
                       MeshAttributeDataType dataType, uint32_t stride, uint32_t count) override;

  // ---- data level ----
  const char* GetWedgeTexCoordsName(uint64_t channel) const override;
  void SetWedgeTexCoordsName(uint64_t channel, const char* name) override;
  const char* GetWedgeColorsName(uint64_t channel) const override;
  void SetWedgeColorsName(uint64_t channel, const char* name) override;
  uint32_t RemoveDegenerateFaces(float tolerance) override;
  void RemoveFace(uint32_t faceIndex) override;
  void RemoveFaces(const uint32_t* faceIndices, uint32_t count) override;
  bool TransformByMatrix(const float& m0, const float& m1, const float& m2, const float& m3, const float& m4,
                         const float& m5, const float& m6, const float& m7, const float& m8) override;
  bool TransformWedgeTexCoords(uint32_t channel, const MeshvaneVector2<float>& scale,
                               const MeshvaneVector2<float>& offset) override;
  bool FlipWindingOrder(bool negateNormals) override;
  uint32_t WeldVerticesByDistance(float distance) override;
  bool AppendMesh(const IMeshvaneMesh* source) override;
  bool RemoveSubMesh(int32_t subMeshIndex) override;
  bool ExtractSubMesh(int32_t subMeshIndex, IMeshvaneMesh* target) const override;
  uint32_t GetSubMeshCount() const override;
  void CalculateBoundingSphere(MeshvaneVector3<float>& center, float& radius) const override;
  bool CalculateMinimalBoundingSphere(MeshvaneVector3<float>& center, float& radius) const override;
  bool CalculateNormals(float hardAngle, bool weighted) override;
  bool UpdateTangentBasis(float angleThreshold) override;
  bool CalculateTangents(uint32_t texCoordChannel, float handedness) override;
  bool CalculateTangentsMikkTSpace(uint32_t texCoordChannel, float handedness) override;
  bool GetTexCoordBoundsForMaterial(int32_t materialIndex, MeshvaneVector2<float>& minimum,
                                    MeshvaneVector2<float>& maximum) const override;
  uint32_t GetMaterialIndexSet(int32_t* materialIndices, uint32_t capacity) const override;
  bool ClipByPlane(const MeshvanePlane& plane, float offset, MeshProgressCallback progressCallback) override;
  bool RemoveUnreferencedVertices() override;
  MeshSpatialQuery* AllocSpatialQuery() override;
  void DeallocSpatialQuery(MeshSpatialQuery* query) override;
  MeshVertexBuffer* AllocVertexBuffer() override;
  void DeallocVertexBuffer(MeshVertexBuffer* buffer) override;
  uint32_t WeldVertices(const WeldSettings& settings, uint32_t texCoordChannelCount) override;
  uint32_t CalculateTangentBasis(float angleThreshold, bool compareAttributes) override;
  uint32_t HealNormals(float dotThreshold, float hardAngle) override;
  bool SolveVertexPositionsLeastSquares(float edgeWeight) override;
  void SplitFacesAtTexCoordTileBorders() override;
  void CopyFrom(const IMeshvaneMesh* source) override;
  // CopyFrom without the copy: takes over every array, name, property and the skin weights of
  // source, keeping this mesh's user pointer, and leaves source an empty new mesh. For operations
  // that build their result in a working mesh and hand it to the host's output only on success.
  void MoveFrom(MeshvaneMesh& source);
  void CalculateBoundingBox(MeshvaneBoundingBox<float>& box) const override;
  bool CalculateFaceSubMeshIndicesFromAdjacency() override;
  bool IsValidWithFlags(IsValidFlags flags) const override;
  void FindVertexPairsWithinDistance(IndexMultimap& pairs, float distance, bool addBothDirections,
                                     const IndexSet* candidateVertices) const override;
  void FindFilteredVertexPairsWithinDistance(float distance, const IndexSet* candidateVertices,
                                             const VertexPairVisitor& visitor) const override;
  void GetWedgePairMap(WedgePairMap& wedgePairs, float tolerance) const override;
  void GetVertexNeighborMap(IndexMultimap& vertexNeighbors) const override;
  void GetWedgeNeighborMap(IndexMultimap& wedgeNeighbors) const override;
  void GetFaceAdjacencyMap(IndexMultimap& faceAdjacency, uint32_t sharedVertexCount) const override;
  void GetVertexFaceMap(IndexMultimap& vertexFaces) const override;
  void GetVertexRings(VertexRingMap& vertexRings) const override;
  void GetVertexWedgeMap(IndexMultimap& vertexWedges) const override;
  void GetTexCoordSeamWedges(const IndexMultimap& wedgePairs, IndexFlagMap& seamWedges) const override;
  bool GetFacesByTexCoordArea(uint32_t channel, IndexFlagMap& outFaces, float minimumArea,
                              float maximumArea) const override;
  bool CalculateFaceNormals(std::vector<MeshvaneVector3<float>>& faceNormals, std::vector<float>& faceAreas,
                            const MeshvaneVector3<float>& defaultNormal) const override;
  bool CalculateFaceTexCoordAreas(std::vector<float>& areas, uint32_t texcoordIndex) const override;
  void GetFaceComponentsByPosition(std::vector<uint32_t>& faceComponentIds, std::vector<uint32_t>& componentFaceCounts,
                                   float comparisionThreshold) const override;
  void GetFaceComponents(std::vector<uint32_t>& faceComponentIds,
                         std::vector<uint32_t>& componentFaceCounts) const override;
  void GetFaceComponentsByTexCoords(std::vector<uint32_t>& wedgeShellIds, uint32_t& shellCount,
                                    bool checkTexCoordOrientation) const override;
  void GetFlippedTexCoordWedges(IndexFlagMap& flippedWedges) const override;
  void RemapFaceMaterialIndices(const MaterialRemapList& materialRemap) override;
  bool GetUniqueMaterialIndices(std::vector<int32_t>& outMaterialIndices) const override;
  uint32_t SplitNonManifoldVertices(const SplitNonManifoldSettings& settings) override;
  uint32_t GetBoundaryWedges(IndexSet& boundaryWedges) const override;
  uint32_t GetBoundaryVertices(IndexSet& boundaryVertices, bool useFaceAdjacency) const override;
  uint32_t GetBoundaryEdges(MeshEdgeSet& boundaryEdges, bool useFaceAdjacency) const override;
  uint32_t CloseHoles(bool minimizeDihedralAngles, std::function<void(float)> progress) override;
  // The same, and every loop left open (wholly or in part) is added to leftOpen with its reason.
  uint32_t CloseHoles(bool minimizeDihedralAngles, std::function<void(float)> progress,
                      std::vector<HoleLeftOpen>& leftOpen);
  bool GetBoundaryLoops(BoundaryLoopList& loops, std::function<void(float)> progress) const override;
  bool CalculateVertexFeatureValues(float normalizationAngle, uint32_t searchDepth,
                                    std::vector<float>& vertexFeatureValues) const override;
  bool FixNonManifold() override;

  // ---- implementation level ----
  virtual void ConformWindingAndNormals(const ConformSettings& settings);
  virtual void FindWedgesWithEqualPositions(PartitionedWedgePairMap& wedgePairs, float tolerance) const;
  virtual uint32_t CalculateTangentBasisInto(float angleThreshold, bool compareAttributes,
                                             std::vector<MeshvaneVector3<float>>& outNormals,
                                             std::vector<MeshvaneVector3<float>>& outBinormals,
                                             std::vector<MeshvaneVector3<float>>& outTangents);
  virtual bool CalculateFaceTexCoordOrientations(std::vector<float>& orientations, uint32_t texcoordIndex) const;
  virtual int32_t ResolveTJunctions(float threshold, uint32_t depth);
  virtual int32_t FixTJunctions(float threshold);
  virtual bool HasBoundaryEdges() const;
  virtual void CalculateSubMeshBoundingBoxes(std::vector<MeshvaneBoundingBox<float>>& boxes) const;
  virtual bool FindDegenerateFaces(IndexSet& faces, float tolerance) const;
  virtual bool ImproveTriangulationByEdgeFlips(bool preserveWedgeAttributes, float minimumNormalDot);
  virtual void RemoveFaceSet(const IndexSet& faces);
  virtual uint32_t ApplyWedgeIndexRemap(const std::vector<uint32_t>& vertexRemap);
  virtual void CompactVertices(const std::vector<uint32_t>& vertexRemap);
  virtual bool CalculateWedgeNormals(float hardAngle, const std::vector<MeshvaneVector3<float>>& faceNormals,
                                     const std::vector<float>& faceAreas, const IndexSet* vertexSubset,
                                     bool weightByCornerAngle, bool weightByFaceArea);
  virtual bool CalculateWedgeNormalsInto(float hardAngle, const std::vector<MeshvaneVector3<float>>& faceNormals,
                                         const std::vector<float>& faceAreas, const IndexSet* vertexSubset,
                                         std::vector<MeshvaneVector3<float>>& outWedgeNormals, bool weightByCornerAngle,
                                         bool weightByFaceArea);
  virtual bool GetSubMeshIndexSet(std::set<uint32_t>& outSubMeshIndices) const;
  virtual bool ExtractFaces(IMeshvaneMesh* target, IndexSet faces) const;
  virtual bool TransferAttributesFromSource(IMeshvaneMesh* source, const TransferAttributesSettings& settings,
                                            std::vector<uint32_t>* transferredWedges);
  virtual bool OffsetVerticesAlongNormals(float offsetDistance, const IndexSet* fixedVertices);
  virtual bool InterpolateAttributes(const IMeshvaneMesh* source,
                                     const std::vector<MeshvaneVector3<float>>& wedgeAttributeWeights,
                                     const std::vector<uint32_t>& wedgeOriginalFaceIndices,
                                     std::function<void(float)> progress);
  virtual bool ClipByPlaneWithCallback(const MeshvanePlane& plane, float offset, std::function<void(float)> progress);
  virtual void ClearAndReleaseMemory();
  // Exchanges every array that Clear empties (and the skin weights) with `other`'s; channel names,
  // properties and user pointers stay where they are. Allocates nothing: a result built aside
  // replaces a mesh's contents without a way to fail half-way.
  void SwapArrays(MeshvaneMesh& other) noexcept;

  // ---- vertex splitting, corner records and face winding ----
  // Gives every new vertex of splitMap (new vertex to the vertex it was split from) the optimizer
  // weight and skin row of its source, growing both arrays to the vertex count.
  void CopyVertexDataToNewVertices(const IndexMultimap& splitMap);
  // The wedge's vertex and attributes; parts whose array is too short are zero.
  WedgeRecord GetWedgeRecord(uint32_t wedge) const;
  // Writes record k into wedge 3 * face + k of every array long enough to hold it.
  void SetFaceWedgeRecords(uint32_t face, const WedgeRecord& record0, const WedgeRecord& record1,
                           const WedgeRecord& record2);
  // True unless an edge neighbour runs the edge (two wedges of one face, smaller first) the other way.
  bool IsBoundaryEdge(const std::pair<uint32_t, uint32_t>& edge, const IndexMultimap& edgeNeighbors) const;
  // Swaps corners 0 and 2 of the face in every per-wedge array that holds both.
  void FlipFaceWinding(uint32_t face);

  // ---- members outside the operation table ----
  // A broken precondition for code that reads VertexPositions through WedgeIndices: raises the
  // fatal error "IsValidWithFlags(IsValidFlags::CheckIndices)" unless every index names a vertex.
  void RequireValidIndices() const;
  // Unit normal and area of a face, corners taken by FrontFaceWindingOrder; false (outputs
  // unwritten) for an edge of exactly zero length, else whether the area exceeds minimumArea.
  bool GetFaceNormal(uint32_t faceIndex, MeshvaneVector3<float>& normal, float& area, float minimumArea) const;
  // One line of the tile-border pass: faces of the channel lying wholly beyond the line (axis 0 u,
  // 1 v; low when lowSide, else high) move back by whole tiles, passLimit passes in all.
  void SplitFacesAtTexCoordLine(uint32_t texcoordIndex, uint32_t axis, bool lowSide, float low, float high,
                                int passLimit);

  // The first corner of faceA (in corner order) whose vertex occurs in faceB, with the first such
  // corner of faceB, then the edge they share in opposite directions if any. Returns 2 for such an
  // edge (corners of equal index in the two pairs carry the same vertex), 1 for a shared vertex
  // only (also for an edge run the same way in both faces), 0 for nothing shared. Unused outputs
  // are kNoIndex. Wedge indices throughout.
  uint32_t FindSharedFaceCorners(uint32_t faceA, uint32_t faceB, uint32_t (&cornersA)[2], uint32_t (&cornersB)[2]) const;
  // The same test, reporting the shared edge as (start, end) wedges in each face's own direction.
  uint32_t FindSharedEdgeWedges(uint32_t faceA, uint32_t faceB, uint32_t (&edgeA)[2], uint32_t (&edgeB)[2]) const;
  // The listed faces (each once) in list order into target, which is cleared first: their corners
  // in order, the vertices they use in order of first use with their weights and skin rows, and
  // every per-face and per-corner array and channel this mesh holds (arrays it lacks stay empty in
  // the target), with the channel names and the two properties. Each array must be empty or hold
  // one entry per face or corner, and the listed faces' indices must be valid. The target must be
  // another mesh.
  void CopyFacesInto(const std::vector<uint32_t>& faces, MeshvaneMesh& target) const;
  // Face components: in position mode (the map holds entries) faces whose corners are paired in
  // wedgePairMap and agree within comparisionThreshold on every axis are joined; with an empty map
  // faces sharing a vertex index are joined (the threshold must then be 0). Ids are numbered by
  // ascending union-find root; componentFaceCounts holds the face count of each id.
  void CalculateConnectedFaceComponents(const WedgePairMap& wedgePairMap, std::vector<uint32_t>& faceComponentIds,
                                        std::vector<uint32_t>& componentFaceCounts, float comparisionThreshold) const;
  // Texture-coordinate shells: faces joined at corners with equal positions and texture
  // coordinates (within texCoordThreshold) in every non-empty channel of the range, across a
  // shared opposite-direction edge when requireSharedEdge is on, and with equal texture-space
  // winding signs when checkTexCoordOrientation is on. One id per wedge; shellCount the number.
  void CalculateFaceShells(const WedgePairMap& wedgePairMap, std::vector<uint32_t>& wedgeShellIds, uint32_t& shellCount,
                           bool checkTexCoordOrientation, uint32_t firstTexCoordChannel, uint32_t texCoordChannelCount,
                           float texCoordThreshold, bool requireSharedEdge) const;

  MeshvaneSkinnedVertexData SkinnedVertexData;
};

// True unless the x, y or z components differ by more than tolerance (a NaN difference is not
// more, so positions with NaN components compare equal).
bool ArePositionsEqual(const MeshvaneVector3<float>& a, const MeshvaneVector3<float>& b, float tolerance);

}  // namespace Meshvane
