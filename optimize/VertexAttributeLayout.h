// Which channels a mesh uses, and how they become the N attribute values that a decimation vertex
// carries besides its position: three normal components, two per used texture-coordinate channel,
// four per used colour channel. N = 3 + 2T + 4C is odd, from 3 to 35, and picks the decimator
// instance; the layout tells the instance which value is which.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Meshvane.h"

namespace Meshvane {

struct VertexAttributePresence {
  uint32_t FrontFaceWindingOrder = 1;
  uint32_t MeshFormatType = 1;
  bool OptimizerWeights = false;
  bool Colors[MESHVANE_MAX_MESH_COLORS] = {false, false, false, false};
  bool FaceSubMeshIndices = false;
  bool TexCoords[MESHVANE_MAX_MESH_TEXCOORDS] = {false, false, false, false, false, false, false, false};
  bool TangentFrame = false;  // tangents and binormals both present
};

// Bits of VertexAttributeLayoutEntry::Kind.
namespace VertexAttributeKind {
constexpr uint32_t Compared = 1;        // compared when co-located vertices are tested for merging
constexpr uint32_t TexCoordWeight = 2;
constexpr uint32_t NormalWeight = 4;
constexpr uint32_t ColorWeight = 8;
}  // namespace VertexAttributeKind

struct VertexAttributeLayoutEntry {
  uint32_t AttributeIndex;
  uint32_t Kind;
  size_t Source;  // byte offset of the component in the unique-vertex record
};

using VertexAttributeLayout = std::vector<VertexAttributeLayoutEntry>;

VertexAttributePresence GetVertexAttributePresence(const IMeshvaneMesh* mesh);
VertexAttributeLayout BuildVertexAttributeLayout(const VertexAttributePresence& presence);
// N for the presence record: the number of layout entries.
uint32_t GetVertexAttributeCount(const VertexAttributePresence& presence);

}  // namespace Meshvane
