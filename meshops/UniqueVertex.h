// The records of the unique-vertex buffer: one UniqueVertex per distinct wedge, the side data that
// only the comparison needs, and the settings of a conversion.
//
// UniqueVertex is handed out as plain memory with a stride of 192 bytes, and the decimators address
// its components by byte offset, so its layout is part of the interface and checked below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Meshvane.h"

namespace Meshvane {

struct UniqueVertex {
  MeshvaneVector3<float> Position;
  MeshvaneVector3<float> Normal;
  MeshvaneVector3<float> Binormal;
  MeshvaneVector3<float> Tangent;
  MeshvaneColorRGBA<float> Colors[MESHVANE_MAX_MESH_COLORS];
  MeshvaneVector2<float> TexCoords[MESHVANE_MAX_MESH_TEXCOORDS];
  float OptimizerWeight;
  uint32_t SmoothingGroup;
  uint32_t MaterialIndex;
  uint32_t SubMeshIndex;
};

static_assert(sizeof(UniqueVertex) == 192, "UniqueVertex is a 192-byte record");
static_assert(offsetof(UniqueVertex, Position) == 0);
static_assert(offsetof(UniqueVertex, Normal) == 12);
static_assert(offsetof(UniqueVertex, Binormal) == 24);
static_assert(offsetof(UniqueVertex, Tangent) == 36);
static_assert(offsetof(UniqueVertex, Colors) == 48);
static_assert(sizeof(MeshvaneColorRGBA<float>) == 16);
static_assert(offsetof(UniqueVertex, TexCoords) == 112);
static_assert(sizeof(MeshvaneVector2<float>) == 8);
static_assert(offsetof(UniqueVertex, OptimizerWeight) == 176);
static_assert(offsetof(UniqueVertex, SmoothingGroup) == 180);
static_assert(offsetof(UniqueVertex, MaterialIndex) == 184);
static_assert(offsetof(UniqueVertex, SubMeshIndex) == 188);
static_assert(std::is_trivially_copyable_v<UniqueVertex>);

// Kept beside each UniqueVertex inside the builder, never handed to the host.
struct UniqueVertexSideData {
  // +1, -1, or 0 when the face's texture-space area is too small to tell; 1 when not computed.
  float TexCoordOrientation = 1.0f;
  // The influences of the wedge's mesh vertex inside the mesh's skin data (not owned), or null.
  const MeshvaneJointWeight* SkinWeights = nullptr;
};

// What the host asks of MeshVertexBuffer::Build.
struct VertexBufferSettings {
  bool Reserved = false;  // not read by the build
  bool CompareTangentBasis = false;
  bool CompareNormals = true;
  bool CompareSmoothingGroups = true;
  bool CompareMaterialIndices = true;
  bool CompareTexCoordOrientation = false;
  bool CompareOptimizerWeights = false;
  bool CompareSubMeshIndices = true;
  bool CompareSkinWeights = true;
  bool RemoveDegenerateFaces = true;
  bool RemoveDuplicateFaces = false;
  uint32_t FirstTexCoordChannel = 0;
  uint32_t TexCoordChannelCount = MESHVANE_MAX_MESH_TEXCOORDS;
  uint32_t FirstColorChannel = 0;
  uint32_t ColorChannelCount = MESHVANE_MAX_MESH_COLORS;
};

// The builder's own settings.
struct VertexBufferBuilderSettings {
  float PositionTolerance = 0.0f;
  bool CompareTangentBasis = false;
  bool CompareNormals = false;
  bool CompareSmoothingGroups = false;
  bool CompareMaterialIndices = false;
  bool CompareTexCoordOrientation = false;
  bool CompareOptimizerWeights = false;
  bool CompareSubMeshIndices = false;
  // A wedge never reuses the vertex of a wedge whose face points the opposite way.
  bool RejectOppositeFaceNormals = false;
  bool CompareSkinWeights = false;
  bool RemoveDegenerateFaces = false;
  bool RemoveDuplicateFaces = false;
  // With normals not compared, a vertex that absorbed different normals gets their weighted mean.
  bool AverageMergedNormals = false;
  float TexCoordOrientationEpsilon = 1e-4f;
  uint32_t FirstTexCoordChannel = 0;
  uint32_t TexCoordChannelCount = 0;
  uint32_t FirstColorChannel = 0;
  uint32_t ColorChannelCount = 0;
  float TexCoordTolerance = 0.0f;
};

// The bits of VertexBufferBuilder::CompareVertices: each names an attribute in which two
// candidates differ. 0x1 and 0x800 are never set.
namespace VertexDifferenceFlags {
constexpr uint32_t Normal = 0x2;
constexpr uint32_t Tangent = 0x4;
constexpr uint32_t Binormal = 0x8;
constexpr uint32_t TexCoordOrientation = 0x10;
constexpr uint32_t TexCoords = 0x20;
constexpr uint32_t SmoothingGroup = 0x40;
constexpr uint32_t Colors = 0x80;
constexpr uint32_t OptimizerWeight = 0x100;
constexpr uint32_t MaterialIndex = 0x200;
constexpr uint32_t SubMeshIndex = 0x400;
constexpr uint32_t SkinWeights = 0x1000;
}  // namespace VertexDifferenceFlags

}  // namespace Meshvane
