// Steps every decimation driver takes the same way: the attribute weights, the target face count,
// the decimator's skin rows from the mesh's skin table, the output skin table from the decimated
// rows, the finishing of the written mesh, and the debug-hook report of the final decimator.
#pragma once

#include <cstdint>
#include <vector>

#include "Meshvane.h"
#include "mesh/MeshvaneSkinnedVertexData.h"
#include "meshops/UniqueVertex.h"
#include "optimize/VertexAttributeLayout.h"
#include "optimize/decimation/MeshDecimationBase.h"

namespace Meshvane {

class MeshvaneMesh;

// One weight per layout entry: texture coordinates, normals (scaled by the hook's factor) and
// colours (a quarter of the normal weight), raised for low geometry importance.
std::vector<double> BuildAttributeWeights(const OptimizeSettings& settings, const VertexAttributeLayout& layout,
                                          const IOptimizerDebugHook* hook);

// The unique-vertex buffer a template decimator is filled from: positions exactly, every
// attribute compared but the tangent frame, texture orientations within 1e-4, degenerate and
// duplicate faces dropped when `removeFaces`, wedges of opposite faces apart when
// `separateBackToBack`. Importance 0 stops comparing what the fill then neutralises (shading:
// normals and colours; texture: coordinates and orientations); the geometric strategy compares
// none of the appearance, and keeps the normal of the wedge that made each vertex where the
// attribute strategy averages the merged normals.
VertexBufferBuilderSettings DecimationVertexBufferSettings(const OptimizeSettings& settings, bool attributeAware,
                                                           bool removeFaces, bool separateBackToBack);

// faceCount times the ratio clamped to [0, 1], truncated.
uint32_t ScaleFaceCount(uint32_t faceCount, float ratio);
// The scaled face count, or the absolute count when one is given; at least 4.
uint32_t ComputeTargetFaceCount(uint32_t faceCount, const OptimizeSettings& settings);

// Dense rows (a weight per joint index up to the highest joint weighted anywhere) for the first
// vertexCount vertices of the skin table. Entries that do not count (joint -1, weight not above 0)
// are ignored, and so are joints the skeleton lacks when a skeleton is given. False, with an error
// line and the output left empty, when the table covers fewer vertices or the rows would not fit.
bool BuildDecimatorSkinRows(const MeshvaneSkinnedVertexData& source, uint32_t vertexCount,
                            const IMeshvaneSkeleton* skeleton, DecimationSkinningData& out);

// The output mesh's skin table from the decimated rows: rows meeting at one output vertex are
// blended in decimator order, limited by the skeleton settings, and written as (joint, weight)
// entries in rising joint order.
void WriteOutputSkinWeights(const DecimationSkinningData& skin, const std::vector<uint32_t>& remap,
                            uint32_t outputVertexCount, uint32_t influencesPerVertex,
                            const SkeletonOptimizeSettings& limits, MeshvaneSkinnedVertexData& output);

// Gives every wedge normal without a direction (zero, or not finite) its face's normal, or where
// the face has no area the first corner normal of the face that has one (+z when none does).
// Normal smoothing leaves a zero on the corner of a face without area that no neighbour may
// share, and hosts read wedge normals as unit vectors.
void GiveWedgeNormalsADirection(MeshvaneMesh& mesh);

// False, with an error line, when the finished output has no face left (every face of the mesh
// was degenerate or a duplicate): a mesh without faces is no result, and the output stays as it
// was.
bool HasFacesLeft(const MeshvaneMesh& result);

// The written output's last steps: degenerate faces dropped, non-manifold vertices split when
// `splitNonManifold`; then, when `finalNormals` (no smart strategy finishes the mesh later),
// normals recalculated when the settings ask, and MikkTSpace tangents when normals were
// recalculated or `tangentsWanted`.
void FinishDecimatedMesh(MeshvaneMesh& mesh, const OptimizeSettings& settings, bool splitNonManifold,
                         bool finalNormals, bool tangentsWanted);

// The final decimator as the debug hook sees it: every vertex (mesh and build units, border,
// double-sided, border planes, partners), the components and the mesh bounds, in mesh units
// (build units times 1 / buildScaleFactor).
void ReportDecimationToHook(IOptimizerDebugHook& hook, const MeshDecimationBase& decimator, double buildScaleFactor);

// Replaces the output's contents by `result` (built aside, so a failed run never half-writes it).
void MoveIntoOutput(IMeshvaneMesh* output, MeshvaneMesh& result);

}  // namespace Meshvane
