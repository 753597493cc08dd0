/*
 * Prepares the input of a decimation run and turns its records into a finished mesh. Before the
 * run, settings become attribute weights, merge rules and a face target, and the sparse skin table
 * becomes dense rows with one weight per joint. Afterwards the rows are blended per output vertex
 * and made sparse again, and the mesh is cleaned up. The functions keep no state between calls,
 * but their order counts: the check for remaining faces follows the clean-up, which can drop
 * faces, and precedes the move into the host's mesh, which cannot be undone.
 */
#include "optimize/DecimationDriverSupport.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"
#include "optimize/ImportanceMappers.h"
#include "optimize/decimation/SkinWeightHelpers.h"

namespace Meshvane {
namespace {

constexpr uint32_t kMinimumTargetFaceCount = 4;
// A colour component weighs a quarter of the normal weight (0.4625 at the default shading
// importance), the system's defined share: a larger one holds colour borders as firmly as shading
// seams, a smaller one lets colours blur sooner.
constexpr double kColorShareOfNormalWeight = 0.25;
// Dense rows of more weights than this (4 GiB) are refused rather than allocated: a stray joint
// index, not a real skeleton, is what gets there.
constexpr uint64_t kMaximumSkinTableEntries = uint64_t(1) << 30;

// The product is formed in double and rounded to float once per component.
MeshvaneVector3<float> ToMeshUnits(const DecimationVector& v, double k) {
  return MeshvaneVector3<float>(static_cast<float>(v.x * k), static_cast<float>(v.y * k), static_cast<float>(v.z * k));
}

// Geometry is made less important by raising the attribute weights rather than by lowering a
// geometric one: importance 0 gives 20 percent more attribute weight. From 3 upwards the weights
// stay as mapped.
double GeometryFactor(uint32_t geometryImportance) {
  switch (geometryImportance) {
    case 0: return 1.2;
    case 1: return 1.1;
    case 2: return 1.05;
    default: return 1.0;
  }
}

}  // namespace

// The result runs parallel to `layout`, entry by entry. With a mapped normal weight of 2.0 and
// geometry importance 0, normals get 2.0 * 1.2 = 2.4 and colours 0.25 * 2.4 = 0.6.
std::vector<double> BuildAttributeWeights(const OptimizeSettings& settings, const VertexAttributeLayout& layout,
                                          const IOptimizerDebugHook* hook) {
  const double g = GeometryFactor(settings.GeometryImportance);
  double normalWeight = MapShadingImportanceToNormalWeight(settings) * g;
  double texCoordWeight = MapTextureImportanceToTexCoordWeight(settings) * g;
  double normalScale = 1.0;
  if (hook) {
    // A value of -1 means the hook does not override. An override replaces the weight after the
    // geometry factor was applied, so it is used as given. Colours follow an overridden normal
    // weight but not the scale: a weight of 8 with a scale of 0.5 gives normals 4 and colours 2.
    if (hook->normalWeight != -1.0f) normalWeight = hook->normalWeight;
    if (hook->texCoordWeight != -1.0f) texCoordWeight = hook->texCoordWeight;
    if (hook->normalWeightScale != -1.0) normalScale = hook->normalWeightScale;
  }
  std::vector<double> weights;
  weights.reserve(layout.size());
  for (size_t i = 0; i < layout.size(); ++i) {
    const uint32_t kind = layout[i].Kind;
    // Kind is tested as a bit mask, so the order of the tests decides for an entry with several
    // bits set: texture coordinates first, then normals, then colours.
    if (kind & VertexAttributeKind::TexCoordWeight) {
      weights.push_back(texCoordWeight);
    } else if (kind & VertexAttributeKind::NormalWeight) {
      weights.push_back(normalScale * normalWeight);
    } else if (kind & VertexAttributeKind::ColorWeight) {
      weights.push_back(kColorShareOfNormalWeight * normalWeight);
    } else {
      // A weight is still pushed for an unknown kind, since skipping it would shift the weights of
      // all later entries.
      LogError("Missing weight for attribute at index=%i", static_cast<int>(i));
      weights.push_back(1.0);
    }
  }
  return weights;
}

VertexBufferBuilderSettings DecimationVertexBufferSettings(const OptimizeSettings& settings, bool attributeAware,
                                                           bool removeFaces, bool separateBackToBack) {
  VertexBufferBuilderSettings b;
  b.PositionTolerance = 0.0f;
  b.CompareTangentBasis = false;
  // Starts from the strictest comparison; the blocks below only switch comparisons off, so they
  // can be combined in any order.
  b.CompareNormals = b.CompareSmoothingGroups = b.CompareMaterialIndices = true;
  b.CompareTexCoordOrientation = b.CompareOptimizerWeights = b.CompareSubMeshIndices = b.CompareSkinWeights = true;
  b.RejectOppositeFaceNormals = separateBackToBack;
  b.RemoveDegenerateFaces = b.RemoveDuplicateFaces = removeFaces;
  b.TexCoordOrientationEpsilon = 1e-4f;
  b.FirstTexCoordChannel = 0;
  b.TexCoordChannelCount = MESHVANE_MAX_MESH_TEXCOORDS;
  b.FirstColorChannel = 0;
  b.ColorChannelCount = MESHVANE_MAX_MESH_COLORS;
  b.TexCoordTolerance = 0.0f;
  // Smoothing groups are still compared here, so they can keep wedges apart even when normals no
  // longer do.
  if (settings.ShadingImportance == 0) {
    b.CompareNormals = false;
    b.ColorChannelCount = 0;
  }
  if (settings.TextureImportance == 0) {
    b.TexCoordChannelCount = 0;
    b.CompareTexCoordOrientation = false;
  }
  // Material, sub-mesh, optimizer weight and skin weight comparisons stay on for the geometric
  // strategy too, so vertices still split along those borders.
  if (!attributeAware) {
    b.CompareNormals = b.CompareSmoothingGroups = b.CompareTexCoordOrientation = false;
    b.TexCoordChannelCount = b.ColorChannelCount = 0;
  }
  b.AverageMergedNormals = attributeAware;
  return b;
}

uint32_t ScaleFaceCount(uint32_t faceCount, float ratio) {
  // The negated test also sends a NaN ratio to 0.
  const double clamped = !(ratio > 0.0f) ? 0.0 : std::min(static_cast<double>(ratio), 1.0);
  // Double holds every 32-bit count exactly, which float does not above 2^24. The clamp keeps the
  // product within faceCount, so the cast cannot overflow: 1001 faces at 0.25 give 250.25, thus
  // 250.
  return static_cast<uint32_t>(static_cast<double>(faceCount) * clamped);
}

// A non-zero absolute count wins over the ratio and is not capped at faceCount. The minimum
// applies to both: 10 faces at a ratio of 0.25 scale to 2, and the target becomes 4.
uint32_t ComputeTargetFaceCount(uint32_t faceCount, const OptimizeSettings& settings) {
  const uint32_t target =
      settings.TargetTriangleCount != 0 ? settings.TargetTriangleCount : ScaleFaceCount(faceCount, settings.TargetTriangleRatio);
  return std::max(target, kMinimumTargetFaceCount);
}

bool BuildDecimatorSkinRows(const MeshvaneSkinnedVertexData& source, uint32_t vertexCount,
                            const IMeshvaneSkeleton* skeleton, DecimationSkinningData& out) {
  // Cleared first, so that each early return leaves `out` empty, which is how the driver later
  // sees that there is no skin to write.
  out = DecimationSkinningData();
  const uint32_t influences = source.InfluencesPerVertex;
  // The product is widened to 64 bits before multiplying; in 32 bits it could wrap and let a short
  // table pass the check.
  if (source.VertexCount < vertexCount ||
      source.JointWeights.size() < static_cast<uint64_t>(vertexCount) * influences) {
    LogError("Skin weights cover %u vertices, the mesh has %u; skin weights ignored.", source.VertexCount,
             vertexCount);
    return false;
  }
  // Only entries that count size the rows: a stray joint index must not allocate a huge row.
  auto counts = [&](const MeshvaneJointWeight& w) {
    // Shared by the sizing pass and the filling pass, which must agree: an entry counted only in
    // the second could index past its row. A NaN weight fails the comparison and is ignored.
    return w.JointIndex >= 0 && w.Weight > 0.0f && (skeleton == nullptr || skeleton->HasJoint(w.JointIndex));
  };
  uint32_t highestJoint = 0;
  const uint64_t entryCount = static_cast<uint64_t>(vertexCount) * influences;
  for (uint64_t e = 0; e < entryCount; ++e) {
    const MeshvaneJointWeight& w = source.JointWeights[e];
    if (counts(w)) highestJoint = std::max(highestJoint, static_cast<uint32_t>(w.JointIndex));
  }
  // The length follows the highest joint index, not the number of joints in use: joints 2 and 5
  // alone need rows of 6. When no entry counts, the rows still have length 1.
  const uint64_t rowLength = uint64_t(highestJoint) + 1;
  // The 64-bit product cannot overflow, as the factors stay within 2^31 and 2^32. For 1,000,000
  // vertices the limit allows rows of 1073 joints and refuses 1074.
  if (rowLength * vertexCount > kMaximumSkinTableEntries) {
    LogError("Skin weights name joint %u: a table of %llu entries is too large; skin weights ignored.",
             highestJoint, static_cast<unsigned long long>(rowLength * vertexCount));
    return false;
  }
  out.InfluencesPerVertex = influences;
  out.Assign(vertexCount, static_cast<uint32_t>(rowLength));
  for (uint32_t v = 0; v < vertexCount; ++v) {
    const std::span<float> row = out.Row(v);
    for (uint32_t k = 0; k < influences; ++k) {
      const MeshvaneJointWeight& w = source.JointWeights[uint64_t(v) * influences + k];
      // A joint listed twice for one vertex keeps the later weight; the two are not added.
      if (counts(w)) row[w.JointIndex] = w.Weight;
    }
  }
  return true;
}

// Each remap value that is read must be below outputVertexCount, since it indexes the rows
// unchecked. With no skin rows the table is still sized, but no entries are written.
void WriteOutputSkinWeights(const DecimationSkinningData& skin, const std::vector<uint32_t>& remap,
                            uint32_t outputVertexCount, uint32_t influencesPerVertex,
                            const SkeletonOptimizeSettings& limits, MeshvaneSkinnedVertexData& output) {
  output.Resize(outputVertexCount, influencesPerVertex);
  if (skin.Empty() || outputVertexCount == 0) return;
  DecimationSkinningData rows;
  rows.Assign(outputVertexCount, skin.JointCount);
  std::vector<bool> started(outputVertexCount, false);
  const uint32_t inputRows = static_cast<uint32_t>(std::min(skin.RowCount(), remap.size()));
  for (uint32_t v = 0; v < inputRows; ++v) {
    const uint32_t o = remap[v];
    if (!started[o]) {
      // The first row to reach an output vertex is copied, because blending it with the untouched
      // row would mix in weights that belong to no vertex.
      std::copy_n(skin.Row(v).begin(), skin.JointCount, rows.Row(o).begin());
      started[o] = true;
    } else {
      // Each further row is blended at 0.5 against what has been gathered so far, not averaged
      // equally over all rows, so the order of the decimator's vertices affects the result.
      InterpolateSkinWeights(rows.Row(o), skin.Row(v), 0.5f);
    }
  }
  // A limit of 0 means no limit, and the table width is the upper bound: with 8 influences per
  // vertex, a limit of 4 gives 4 and a limit of 12 gives 8.
  const uint32_t maxInfluences = limits.MaximumInfluencesPerVertex != 0 &&
                                         limits.MaximumInfluencesPerVertex < influencesPerVertex
                                     ? limits.MaximumInfluencesPerVertex
                                     : influencesPerVertex;
  // The negated test turns a NaN or negative minimum into 0.
  const float minWeight = !(limits.MinimumInfluenceWeight > 0.0f) ? 0.0f : std::min(limits.MinimumInfluenceWeight, 1.0f);
  for (uint32_t o = 0; o < outputVertexCount; ++o) {
    const std::span<float> row = rows.Row(o);
    LimitSkinInfluences(row, maxInfluences, minWeight);
    MeshvaneJointWeight* entries = output.GetVertexWeights(o);
    uint32_t k = 0;
    // The bound on k keeps the writes inside this vertex's entries, however many weights in the
    // row are positive.
    for (size_t j = 0; j < row.size() && k < influencesPerVertex; ++j)
      if (row[j] > 0.0f) entries[k++] = MeshvaneJointWeight{static_cast<int32_t>(j), row[j]};
  }
}

void GiveWedgeNormalsADirection(MeshvaneMesh& mesh) {
  const uint32_t faceCount = mesh.GetFaceCount();
  if (mesh.WedgeNormals.size() < 3 * static_cast<size_t>(faceCount)) return;
  // The squared length is tested, so a normal as tiny as 1e-30 underflows to zero and counts as
  // having no direction.
  auto hasDirection = [](const MeshvaneVector3<float>& n) { return n.IsFinite() && n.Dot(n) > 0.0f; };
  for (uint32_t f = 0; f < faceCount; ++f) {
    MeshvaneVector3<float>* corners = &mesh.WedgeNormals[3 * static_cast<size_t>(f)];
    if (hasDirection(corners[0]) && hasDirection(corners[1]) && hasDirection(corners[2])) continue;
    MeshvaneVector3<float> normal(0.0f, 0.0f, 1.0f);
    float area = 0.0f;
    MeshvaneVector3<float> faceNormal;
    if (mesh.GetFaceNormal(f, faceNormal, area, 0.0f) && hasDirection(faceNormal)) {
      normal = faceNormal;
    } else {
      // Reached when the face itself gives no direction. The borrowed normal is normalized before
      // it is shared, while the corner it came from is kept as it is: with corners zero, (0, 2,
      // 0), zero, the outer two become (0, 1, 0).
      for (uint32_t c = 0; c < 3; ++c) {
        if (!hasDirection(corners[c])) continue;
        normal = corners[c];
        normal.Normalize();
        break;
      }
    }
    for (uint32_t c = 0; c < 3; ++c)
      if (!hasDirection(corners[c])) corners[c] = normal;
  }
}

bool HasFacesLeft(const MeshvaneMesh& result) {
  if (result.GetFaceCount() > 0) return true;
  LogError("No face is left after removing the degenerate and duplicate faces; the output mesh is left as it was.");
  return false;
}

void FinishDecimatedMesh(MeshvaneMesh& mesh, const OptimizeSettings& settings, bool splitNonManifold,
                         bool finalNormals, bool tangentsWanted) {
  mesh.RemoveDegenerateFaces(0.0f);
  if (splitNonManifold) mesh.SplitNonManifoldVertices(SplitNonManifoldSettings{true, true});
  // A pass of a smart strategy stops here, with its faces cleaned but its normals and tangents not
  // yet final.
  if (!finalNormals) return;
  if (settings.RecalculateNormals) {
    mesh.CalculateNormals(settings.HardAngleThreshold, settings.NormalRecalculationOption);
    // Has to run before the tangents, which are computed from the wedge normals.
    GiveWedgeNormalsADirection(mesh);
  }
  // Recalculated normals force new tangents even when none were asked for, since the old frame
  // belonged to the old normals.
  if (settings.RecalculateNormals || tangentsWanted) mesh.CalculateTangentsMikkTSpace(0, 0.0f);
}

void ReportDecimationToHook(IOptimizerDebugHook& hook, const MeshDecimationBase& decimator, double buildScaleFactor) {
  const double k = 1.0 / buildScaleFactor;
  hook.BeginReport();
  for (uint32_t i = 0; i < decimator._vertices.size(); ++i) {
    const DecimationVertexCore& v = decimator._vertices[i];
    // A local that lives for one loop step, so a hook that wants to keep the position has to copy
    // it during the call.
    const MeshvaneVector3<float> position = ToMeshUnits(v.Position, k);
    hook.ReportVertexPosition(&position);
    hook.ReportBuildVertexPosition(&v.Position);
    if (v.IsBorder) hook.ReportBorderVertex(i);
    if (v.IsDoubleSided) hook.ReportDoubleSidedVertex(i);
    for (const DecimationVector& plane : decimator.GetVertexBorderPlanes(i)) hook.ReportBorderPlane(i, &plane);
    if (v.PartnerCount > 0) hook.ReportCoLocatedVertex(i, i);
  }
  for (const SubMeshInfo& info : decimator._subMeshInfos) {
    const MeshvaneVector3<float> centre = ToMeshUnits(info.Centre, k);
    // The area is scaled once, as a length: the report has always carried it so.
    hook.ReportSubMesh(info.FaceCount, &centre, static_cast<float>(info.Area * k), 0.0);
  }
  const MeshvaneVector3<float> centre = ToMeshUnits(decimator._meshCentre, k);
  hook.ReportMeshBounds(&centre, decimator._meshRadius * k);
}

void MoveIntoOutput(IMeshvaneMesh* iOutput, MeshvaneMesh& result) {
  MeshvaneMesh& output = *MeshvaneMesh::Cast(iOutput);
  // The swap leaves the host mesh's former arrays in `result`, to be freed with it. When a host
  // optimizes a mesh into itself, the source data is gone from here on, so nothing may read the
  // input mesh afterwards.
  output.SwapArrays(result);
  output.FrontFaceWindingOrder = result.FrontFaceWindingOrder;
  output.MeshFormatType = result.MeshFormatType;
}

}  // namespace Meshvane
