#include "meshops/MeshToolKitOperation.h"

#include <cmath>
#include <vector>

#include "core/DisjointSet.h"
#include "core/MessageLog.h"
#include "core/Rotation.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {
namespace {

using Vec3 = MeshvaneVector3<float>;

constexpr float kToolKitNormalFlipAngle = 135.0f;
constexpr float kToolKitHealAngle = 180.0f;
constexpr uint32_t kToolKitWeldTexCoordChannels = 8;

// Exact comparison with the neutral value; non-finite components were refused before.
inline bool AnyDiffers(const Vec3& v, float neutral) {
  return !(v.x == neutral) || !(v.y == neutral) || !(v.z == neutral);
}

void RemoveSmallFaces(MeshvaneMesh& mesh, float threshold) {
  IndexSet small;
  const uint32_t faceCount = mesh.GetFaceCount();
  for (uint32_t f = 0; f < faceCount; ++f) {
    Vec3 normal;
    float area = 0.0f;
    // Faces without a computable normal (a zero-length edge) and of zero or NaN area stay.
    if (mesh.GetFaceNormal(f, normal, area, 0.0f) && area < threshold) small.Insert(f);
  }
  mesh.RemoveFaceSet(small);
  LogInfo("MeshToolKit: Removed %u small faces (threshold=%f)", uint32_t(small.Size()), double(threshold));
}

// Removes every part (faces joined through shared vertices) whose bounding box has a half-diagonal
// shorter than the threshold, and the vertices that only those parts used.
void RemoveSmallSubMeshes(MeshvaneMesh& mesh, float threshold) {
  std::vector<uint32_t> partOfFace, partFaceCounts;
  mesh.CalculateConnectedFaceComponents(WedgePairMap(), partOfFace, partFaceCounts, 0.0f);
  std::vector<MeshvaneBoundingBox<float>> boxes(partFaceCounts.size());
  const uint32_t faceCount = mesh.GetFaceCount();
  for (uint32_t f = 0; f < faceCount; ++f) {
    for (uint32_t k = 0; k < 3; ++k) boxes[partOfFace[f]].Expand(mesh.VertexPositions[mesh.WedgeIndices[3 * f + k]]);
  }
  std::vector<uint8_t> small(boxes.size(), 0);
  for (size_t p = 0; p < boxes.size(); ++p) {
    const Vec3 half = (boxes[p].max - boxes[p].min) * 0.5f;
    small[p] = std::sqrt(half.x * half.x + half.y * half.y + half.z * half.z) < threshold;
  }
  IndexSet faces;
  for (uint32_t f = 0; f < faceCount; ++f) {
    if (small[partOfFace[f]]) faces.Insert(f);
  }
  if (!faces.Empty()) {
    mesh.RemoveFaceSet(faces);
    mesh.RemoveUnreferencedVertices();
  }
  LogInfo("MeshToolKit: Removed %u faces (submesh radius threshold=%.2f)", uint32_t(faces.Size()), double(threshold));
}

// A face is degenerate when two of its corners lie within the tolerance. Removing it alone opens
// the edges it shares with its neighbours wherever those two corners are distinct vertices: a slit
// between them, two open edges per removed face. The corners the test finds equal are joined into
// their lowest vertex first, so the neighbours meet across the removed faces as they did through
// them.
uint32_t RemoveDegenerateFacesJoiningTheirCorners(MeshvaneMesh& mesh, float tolerance) {
  IndexSet faces;
  if (!mesh.FindDegenerateFaces(faces, tolerance) || faces.Empty()) return 0;
  const uint32_t vertexCount = mesh.GetVertexCount();
  DisjointSet joined(vertexCount);
  bool anyJoined = false;
  for (const uint32_t f : faces) {
    const uint32_t* c = mesh.WedgeIndices.data() + 3 * size_t(f);
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t a = c[k], b = c[(k + 1) % 3];
      if (a != b && ArePositionsEqual(mesh.VertexPositions[a], mesh.VertexPositions[b], tolerance)) {
        joined.Union(a, b);
        anyJoined = true;
      }
    }
  }
  if (anyJoined) {
    const std::vector<uint32_t> lowest = joined.LowestInSets();
    for (uint32_t& v : mesh.WedgeIndices) v = lowest[v];
  }
  return mesh.RemoveDegenerateFaces(tolerance);
}

void RotateMesh(MeshvaneMesh& mesh, const Vec3& degrees) {
  const MeshvaneMatrix3 r = MeshvaneMatrix3::FromEulerAngles(degrees.x * kDegreesToRadians,
                                                             degrees.y * kDegreesToRadians,
                                                             degrees.z * kDegreesToRadians);
  for (Vec3& p : mesh.VertexPositions) p = r.Transform(p);
  for (Vec3& n : mesh.WedgeNormals) {
    n = r.Transform(n);
    n.Normalize();
  }
  LogInfo("MeshToolKit: Rotated mesh by %.2f %.2f %.2f", double(degrees.x), double(degrees.y), double(degrees.z));
}

// Normals are covectors: they follow the inverse transpose of the scale, diag(1/sx, 1/sy, 1/sz).
// It is applied as the cofactor diag(sy sz, sx sz, sx sy) signed by the determinant, the same
// direction after normalising, which stays defined when an axis is scaled to 0 (the surface is
// flattened onto that axis' plane and its normals turn to face along it).
void ScaleMesh(MeshvaneMesh& mesh, const Vec3& scale) {
  for (Vec3& p : mesh.VertexPositions) p = Vec3(p.x * scale.x, p.y * scale.y, p.z * scale.z);
  Vec3 normalScale(scale.y * scale.z, scale.x * scale.z, scale.x * scale.y);
  if (scale.x * scale.y * scale.z < 0.0f) normalScale = -normalScale;
  for (Vec3& n : mesh.WedgeNormals) {
    n = Vec3(n.x * normalScale.x, n.y * normalScale.y, n.z * normalScale.z);
    n.Normalize();
  }
  LogInfo("MeshToolKit: Scaled mesh by %.2f %.2f %.2f", double(scale.x), double(scale.y), double(scale.z));
}

void TranslateMesh(MeshvaneMesh& mesh, const Vec3& offset) {
  for (Vec3& p : mesh.VertexPositions) p += offset;
  LogInfo("MeshToolKit: Translated mesh by %.2f %.2f %.2f", double(offset.x), double(offset.y), double(offset.z));
}

// A NaN or infinite transform component would write NaN or infinite positions into a mesh that
// the operation reports as done, so it is refused before any step runs. A zero scale stays
// allowed: it flattens the mesh, which is a valid if unusual request.
bool IsFiniteTransform(const char* field, const Vec3& v) {
  if (std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)) return true;
  LogError("Invalid %s (%g, %g, %g): every component must be finite.", field, double(v.x), double(v.y), double(v.z));
  return false;
}

void LogHoleLeftOpen(const HoleLeftOpen& hole) {
  switch (hole.reason) {
    case HoleLeftOpenReason::EdgesOnOtherFaces:
      LogInfo("MeshToolKit: Left open a run of %u edges that other faces have too (an unwelded seam, a cut edge "
              "or a repeated face)",
              hole.edgeCount);
      break;
    case HoleLeftOpenReason::ChainNotClosed:
      LogInfo("MeshToolKit: Left open a chain of %u open edges whose ends do not meet", hole.edgeCount);
      break;
    case HoleLeftOpenReason::NoLoop:
      LogInfo("MeshToolKit: Left open %u open edges that form no loop (their walk ends at an edge of more than "
              "two faces, meets a junction or enters another sub-mesh)",
              hole.edgeCount);
      break;
    case HoleLeftOpenReason::EveryFillUsesAnEdge:
      LogInfo("MeshToolKit: Left open a hole of %u edges: every fill needs an edge the mesh already has",
              hole.edgeCount);
      break;
    case HoleLeftOpenReason::StraightRim:
      LogInfo("MeshToolKit: Left part of a hole of %u edges open: its rim runs straight there, and only faces "
              "without area would fill it",
              hole.edgeCount);
      break;
  }
}

float HealThreshold(int32_t mode) {
  if (mode == 2) return -0.25f;
  if (mode == 1) return -0.99f;
  return -1.0f;
}

}  // namespace

void MeshToolKitOperation::SetProgressCallback(MeshToolKitProgressCallback callback) {
  if (callback) {
    _progressCallback = callback;
  } else {
    _progressCallback = nullptr;
  }
}

MeshToolKitResult MeshToolKitOperation::Execute(const IMeshvaneMesh* input, IMeshvaneMesh* output,
                                                const MeshToolKitSettings& settings) {
  MeshToolKitResult result;
  if (input == nullptr) {
    LogError("Input mesh pointer is null.");
    return result;
  }
  if (output == nullptr) {
    LogError("Output mesh pointer is null.");
    return result;
  }
  // The steps index the arrays directly and some treat a bad mesh as a broken invariant, so an
  // invalid input is refused before the output is touched.
  if (!input->IsValid()) {
    LogError("Invalid input mesh.");
    return result;
  }
  if (!IsFiniteTransform("Rotation", settings.Rotation) || !IsFiniteTransform("Scale", settings.Scale) ||
      !IsFiniteTransform("Translation", settings.Translation)) {
    return result;
  }
  MeshvaneMesh& mesh = *MeshvaneMesh::Cast(output);
  mesh.CopyFrom(input);

  if (settings.ClearFaceSubMeshIndices) {
    mesh.FaceSubMeshIndices.assign(mesh.GetFaceCount(), 0);
    LogInfo("MeshToolKit: Cleared face submesh indices");
  }
  if (settings.SmallFaceThreshold > 0.0f) RemoveSmallFaces(mesh, settings.SmallFaceThreshold);
  if (settings.SubMeshRadiusThreshold > 0.0f) RemoveSmallSubMeshes(mesh, settings.SubMeshRadiusThreshold);
  if (settings.WeldThreshold > 0.0f) {
    const WeldSettings weld{settings.WeldThreshold, false, settings.WeldNormalAngleThreshold, false,
                            settings.WeldOnlyBorderVertices};
    const uint32_t welded = mesh.WeldVertices(weld, kToolKitWeldTexCoordChannels);
    LogInfo("MeshToolKit: Welded %u vertices (threshold=%f)", welded, double(settings.WeldThreshold));
  }
  if (settings.TJunctionThreshold > 0.0f) {
    const int32_t fixed = mesh.FixTJunctions(settings.TJunctionThreshold);
    LogInfo("MeshToolKit: Fixed %i t-junctions (threshold=%f)", fixed, double(settings.TJunctionThreshold));
  }
  if (settings.DegenerateThreshold > 0.0f) {
    const uint32_t removed = RemoveDegenerateFacesJoiningTheirCorners(mesh, settings.DegenerateThreshold);
    LogInfo("MeshToolKit: Fixed %u degenerates (threshold=%f)", removed, double(settings.DegenerateThreshold));
  }
  if (settings.FixNonManifold) {
    // The cut treats an edge whose two faces run the same way as two open edges and splits the
    // vertices along such a seam, so a mesh wound inconsistently in places would be cut apart
    // along exactly the seams the winding step below is asked to mend, and could no longer mend
    // them across the cut. With both asked, the winding is conformed before the cut as well.
    if (settings.ConformWindingOrder) {
      mesh.ConformWindingAndNormals(ConformSettings{true, true, false, kToolKitNormalFlipAngle});
    }
    mesh.FixNonManifold();
    LogInfo("MeshToolKit: Fixed non-manifold mesh");
  }
  if (settings.ConformWindingOrder) {
    mesh.ConformWindingAndNormals(ConformSettings{true, true, false, kToolKitNormalFlipAngle});
    LogInfo("MeshToolKit: Conformed polygon winding order");
  }
  if (settings.ConformNormals) {
    mesh.ConformWindingAndNormals(ConformSettings{false, true, true, kToolKitNormalFlipAngle});
    LogInfo("MeshToolKit: Conformed normals");
  }
  if (settings.FlipNormals) {
    for (Vec3& n : mesh.WedgeNormals) n = -n;
    LogInfo("MeshToolKit: Flipped normals of %u polygons", mesh.GetFaceCount());
  }
  if (settings.FlipWindingOrder) {
    mesh.FlipWindingOrder(true);
    LogInfo("MeshToolKit: Flipped winding order of %u polygons", mesh.GetFaceCount());
  }
  if (settings.CloseHoles) {
    std::vector<HoleLeftOpen> leftOpen;
    const uint32_t holes = mesh.CloseHoles(false, std::function<void(float)>(), leftOpen);
    LogInfo("MeshToolKit: Closed %u holes", holes);
    for (const HoleLeftOpen& hole : leftOpen) LogHoleLeftOpen(hole);
  }
  if (settings.HealNormals != 0) {
    const uint32_t healed = mesh.HealNormals(HealThreshold(settings.HealNormals), kToolKitHealAngle);
    LogInfo("MeshToolKit: Healed %u normals", healed);
  }
  if (settings.RecalculateNormals) {
    mesh.CalculateNormals(settings.HardAngleThreshold, settings.NormalRecalculationOption);
    LogInfo("MeshToolKit: Recalculated normals of %u polygons", mesh.GetFaceCount());
  }
  if (settings.SubMeshIndicesFromAdjacency) {
    mesh.CalculateFaceSubMeshIndicesFromAdjacency();
    LogInfo("MeshToolKit: Calculate face submesh indices from adjacency");
  } else if (settings.SubMeshIndicesFromMaterialIndices) {
    const uint32_t faceCount = mesh.GetFaceCount();
    mesh.FaceSubMeshIndices.resize(faceCount);
    for (uint32_t f = 0; f < faceCount; ++f) mesh.FaceSubMeshIndices[f] = uint32_t(mesh.FaceMaterialIndices[f]);
    LogInfo("MeshToolKit: Calculate face submesh indices from material indices");
  }
  if (AnyDiffers(settings.Rotation, 0.0f)) RotateMesh(mesh, settings.Rotation);
  if (AnyDiffers(settings.Scale, 1.0f)) ScaleMesh(mesh, settings.Scale);
  if (AnyDiffers(settings.Translation, 0.0f)) TranslateMesh(mesh, settings.Translation);

  result.Success = true;
  return result;
}

}  // namespace Meshvane
