// Mesh input and output of the position-only decimator. The fill leaves the output alone and the
// write-back goes to the mesh the driver builds aside, so the input may also be the output.
#include "core/Parallel.h"
#include "core/platform/HugePages.h"
#include "mesh/MeshvaneMesh.h"
#include "optimize/MeshBuildParameters.h"
#include "optimize/VertexAttributeLayout.h"
#include "optimize/decimation/PositionOnlyDecimation.h"

namespace Meshvane {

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
  ReserveMapped(_faces, faceCount);
  _faces.assign(faceCount, DecimationFace{});
  const bool keepOrder = presence.FrontFaceWindingOrder != 0;
  ParallelFor(0, faceCount, 1, [&](size_t f) {
    const uint32_t* w = &input.WedgeIndices[3 * f];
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
