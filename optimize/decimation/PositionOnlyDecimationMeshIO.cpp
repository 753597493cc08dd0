// Mesh input and output of the position-only decimator. The fill leaves the output alone and the
// write-back goes to the mesh the driver builds aside, so the input may also be the output.
#include <algorithm>
#include <utility>
#include <vector>

#include "core/Parallel.h"
#include "core/platform/HugePages.h"
#include "mesh/MeshvaneMesh.h"
#include "optimize/MeshBuildParameters.h"
#include "optimize/VertexAttributeLayout.h"
#include "optimize/decimation/PositionOnlyDecimation.h"

namespace Meshvane {

namespace {

// Whether the decimator leaves out some faces, and then in `kept` the ones it takes, in order. A
// face with two corners at one point has no surface (the output's degenerate-face pass drops it),
// and a face repeated (the same three vertices in the same turn) is one face. Kept, the first
// would hold a real edge of its neighbours at the front of the queue, priced as free, and the
// copies would count as faces of their part, so the collapses could flatten the real faces of a
// closed part while its copies kept its count up. The other strategies' vertex buffer drops both.
bool LeavesOutFaces(const MeshvaneMesh& input, std::vector<uint32_t>& kept) {
  const uint32_t faceCount = static_cast<uint32_t>(input.WedgeIndices.size() / 3);
  const uint32_t vertexCount = static_cast<uint32_t>(input.VertexPositions.size());
  const uint32_t* w = input.WedgeIndices.data();
  std::vector<uint8_t> dropped(faceCount, 0);
  ParallelFor(0, faceCount, 1, [&](size_t f) {
    const MeshvaneVector3<float>& a = input.VertexPositions[w[3 * f]];
    const MeshvaneVector3<float>& b = input.VertexPositions[w[3 * f + 1]];
    const MeshvaneVector3<float>& c = input.VertexPositions[w[3 * f + 2]];
    dropped[f] = a == b || b == c || c == a;
  });
  {
    // Copies share their lowest vertex: the faces grouped by it, in face order within a group.
    auto lowest = [w](uint32_t f) { return std::min({w[3 * f], w[3 * f + 1], w[3 * f + 2]}); };
    std::vector<uint32_t> groupStart(static_cast<size_t>(vertexCount) + 1, 0);
    for (uint32_t f = 0; f < faceCount; ++f) ++groupStart[lowest(f) + 1];
    for (uint32_t v = 0; v < vertexCount; ++v) groupStart[v + 1] += groupStart[v];
    std::vector<uint32_t> grouped(faceCount);
    for (uint32_t f = 0; f < faceCount; ++f) grouped[groupStart[lowest(f)]++] = f;
    // Each group start moved to the next group's: shift back.
    for (uint32_t v = vertexCount; v > 0; --v) groupStart[v] = groupStart[v - 1];
    groupStart[0] = 0;
    // The corners after the lowest one, in the face's turn.
    auto turnFrom = [w](uint32_t f, uint32_t v) {
      const uint32_t k = w[3 * f] == v ? 0 : w[3 * f + 1] == v ? 1 : 2;
      return std::make_pair(w[3 * f + (k + 1) % 3], w[3 * f + (k + 2) % 3]);
    };
    ParallelFor(0, vertexCount, 1, [&](size_t v) {
      for (uint32_t i = groupStart[v]; i < groupStart[v + 1]; ++i) {
        if (dropped[grouped[i]]) continue;
        const auto turn = turnFrom(grouped[i], static_cast<uint32_t>(v));
        for (uint32_t j = i + 1; j < groupStart[v + 1]; ++j)
          if (!dropped[grouped[j]] && turnFrom(grouped[j], static_cast<uint32_t>(v)) == turn) dropped[grouped[j]] = 1;
      }
    });
  }
  if (std::find(dropped.begin(), dropped.end(), 1) == dropped.end()) return false;
  kept.reserve(faceCount);
  for (uint32_t f = 0; f < faceCount; ++f)
    if (!dropped[f]) kept.push_back(f);
  return true;
}

}  // namespace

PositionOnlyDecimation::PositionOnlyDecimation() : MeshDecimationBase(DecimationRules::PositionOnly) {}
PositionOnlyDecimation::~PositionOnlyDecimation() = default;

void PositionOnlyDecimation::FillFromMesh(const IMeshvaneMesh* iInput, const MeshBuildParameters& parameters,
                                          const VertexAttributePresence& presence) {
  const MeshvaneMesh& input = *MeshvaneMesh::Cast(iInput);
  const size_t vertexCount = input.VertexPositions.size();
  ReserveMapped(_vertices, vertexCount);
  ReserveMapped(_vertexQuadrics, vertexCount);
  _vertices.assign(vertexCount, DecimationVertexCore{});
  _vertexQuadrics.assign(vertexCount, Quadric());
  // Each vertex and each face its own record.
  ParallelFor(0, vertexCount, 1, [&](size_t i) {
    DecimationVertexCore& v = _vertices[i];
    const MeshvaneVector3<float>& p = input.VertexPositions[i];
    v.Position = DecimationVector(static_cast<double>(p.x) * parameters.meshBuildScaleFactor,
                                  static_cast<double>(p.y) * parameters.meshBuildScaleFactor,
                                  static_cast<double>(p.z) * parameters.meshBuildScaleFactor);
    // Constant ids make every id test pass: this decimator sees one material, smoothing group
    // and sub-mesh, and no vertex weights.
    v.Weight = 0.0f;
    v.MaterialId = 0;
    v.SmoothingGroup = 1;
    v.SubMeshId = 0;
  });
  const size_t faceCount = input.WedgeIndices.size() / 3;
  std::vector<uint32_t> kept;
  const bool dropsFaces = LeavesOutFaces(input, kept);
  const size_t keptCount = dropsFaces ? kept.size() : faceCount;
  ReserveMapped(_faces, keptCount);
  _faces.assign(keptCount, DecimationFace{});
  const bool keepOrder = presence.FrontFaceWindingOrder != 0;
  ParallelFor(0, keptCount, 1, [&](size_t f) {
    const uint32_t* w = &input.WedgeIndices[3 * (dropsFaces ? kept[f] : f)];
    DecimationFace& face = _faces[f];
    face.Vertices[0] = keepOrder ? w[0] : w[2];
    face.Vertices[1] = w[1];
    face.Vertices[2] = keepOrder ? w[2] : w[0];
  });
}

void PositionOnlyDecimation::WriteToMesh(IMeshvaneMesh* iOutput, const std::vector<uint32_t>& vertexRemap,
                                         const VertexAttributePresence& presence) const {
  MeshvaneMesh& output = *MeshvaneMesh::Cast(iOutput);
  const size_t faceCount = _faces.size();
  const size_t wedgeCount = 3 * faceCount;
  output.FaceSmoothingGroups.assign(faceCount, 1);
  output.FaceMaterialIndices.assign(faceCount, 0);
  output.WedgeTexCoords[0].assign(wedgeCount, MeshvaneVector2<float>(0.0f, 0.0f));
  output.WedgeTangents.assign(wedgeCount, MeshvaneVector3<float>(1.0f, 0.0f, 0.0f));
  output.WedgeBinormals.assign(wedgeCount, MeshvaneVector3<float>(0.0f, 1.0f, 0.0f));
  for (int t = 1; t < MESHVANE_MAX_MESH_TEXCOORDS; ++t) output.WedgeTexCoords[t].clear();
  output.WedgeNormals.reserve(output.WedgeNormals.size() + wedgeCount);
  output.WedgeIndices.reserve(output.WedgeIndices.size() + wedgeCount);
  const bool keepOrder = presence.FrontFaceWindingOrder != 0;
  for (const DecimationFace& face : _faces) {
    const MeshvaneVector3<float> normal(static_cast<float>(face.Normal.x), static_cast<float>(face.Normal.y),
                                        static_cast<float>(face.Normal.z));
    for (int k = 0; k < 3; ++k) output.WedgeNormals.push_back(normal);
    const uint32_t a = vertexRemap[face.Vertices[0]], b = vertexRemap[face.Vertices[1]],
                   c = vertexRemap[face.Vertices[2]];
    if (keepOrder) {
      output.WedgeIndices.insert(output.WedgeIndices.end(), {a, b, c});
    } else {
      output.WedgeIndices.insert(output.WedgeIndices.end(), {c, b, a});
    }
  }
}

}  // namespace Meshvane
