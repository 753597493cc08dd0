// One output page of the mesh merge: every face of the merged mesh drawn into the page through its
// merged texture coordinates, each covered pixel taking the face's source material at the face's
// source coordinates.
#pragma once

#include <cstdint>
#include <vector>

#include "Meshvane.h"

namespace Meshvane {

class MeshvaneMaterial;
class MeshvaneMaterialData;
class MeshvaneMesh;

// Fills the page named pageName of mergeMaterial (its size is the composition size) and returns
// the number of pixels faces wrote. The pixel of a face comes from the face's material (by the
// output mesh's FaceMaterialIndices): the material's colour callback (not on tangent-space pages),
// a sample of its page of the same name with settings.TextureFilter (another value samples
// nearest), carried from the source frame into the merged frame on a tangent-space page, its
// resolved default colour when it lacks the page, or white ((0.5, 0.5, 1, 1) on a tangent-space
// page) for a missing material or tangent-space page. Coordinates are flipped in v for
// MeshFormatType 1, both for drawing and for sampling.
//
// coverage is empty or holds one flag per page pixel (x + y * width), which the covered pixels set;
// with settings.DilateTexturePages the page is dilated from it afterwards (it must then be sized).
// The page is drawn in bands of rows on several threads (where faces overlap, the later face wins,
// as in one pass over the faces), so colour callbacks are called from several threads at once.
// A page the material lacks is a broken invariant: the caller creates every page first.
uint64_t ComposeMergedTexturePage(const MeshvaneMesh& aggregatedMesh,
                                  const std::vector<MeshvaneVector2<float>>& sourceTexCoords,
                                  const MeshvaneMesh& outputMesh, const MeshvaneMaterialData& materialData,
                                  MeshvaneMaterial& mergeMaterial, const char* pageName,
                                  const MeshMergeSettings& settings, std::vector<bool>& coverage);

// The tangent-space normal that the source page's sample stands for in the source frame (T, B, N,
// interpolated), re-expressed in the merged frame (T', B', N'): n' = inverse(R) transposed times
// the object-space normal, R the matrix of rows T', B', N' (the identity inverse when R has no
// inverse), returned normalised and encoded as ((n' + 1) / 2, 1).
MeshvaneColorRGBA<float> ReexpressTangentSpaceNormal(const MeshvaneColorRGBA<float>& sample,
                                                     MeshvaneVector3<float> sourceTangent,
                                                     MeshvaneVector3<float> sourceBinormal,
                                                     MeshvaneVector3<float> sourceNormal,
                                                     MeshvaneVector3<float> targetTangent,
                                                     MeshvaneVector3<float> targetBinormal,
                                                     MeshvaneVector3<float> targetNormal, bool normalizeFrames,
                                                     bool recomputeBinormal);

}  // namespace Meshvane
