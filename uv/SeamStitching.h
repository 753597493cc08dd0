// Closing cuts between UV shells: a small shell is moved rigidly in texture space (turned, scaled
// uniformly and moved) so that one of its border chains lands on the facing chain of a bigger
// shell, the chain corners are snapped together and the two shells merge. Big shells are visited
// first; every stitch is refused when the moved shell's border would cross the other shell's border
// away from their common ends, and a shell whose stitches cannot be relaxed by a re-flattening
// afterwards is rolled back.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Meshvane.h"
#include "mesh/MeshTopologyTypes.h"
#include "uv/BorderRuns.h"
#include "uv/UVTriangleQuadtree.h"

namespace Meshvane {

class MeshvaneMesh;

// (u, v) -> (a u + b v + tu, -b u + a v + tv).
struct SimilarityTransform2D {
  double a = 1.0, b = 0.0, tu = 0.0, tv = 0.0;
  MeshvaneVector2<double> Apply(double u, double v) const {
    return MeshvaneVector2<double>(a * u + b * v + tu, -b * u + a * v + tv);
  }
};

struct SeamStitchCandidate {
  uint32_t run;
  uint32_t chain;        // h: the chain of the shell being processed
  uint32_t otherChain;   // m: the facing chain of the shell to move, same run
  UVRect otherRect;      // the moved shell's border after the transform
};

struct TexCoordSegment {
  MeshvaneVector2<double> start, end;
};

// The pairs of every chain the index lists for the shell, except the chain (run, chain).
std::vector<CornerPair> CollectShellBorderPairs(const ShellChainIndex& index, const std::vector<BorderRun>& runs,
                                                uint32_t shell, uint32_t run, uint32_t chain);

// False when a segment crosses a border pair's segment away from both of the pair's ends (by more
// than the tolerance along it); segments that share an end point exactly, or run parallel, do not
// cross. True otherwise.
bool SegmentsCrossShellBorder(const std::vector<CornerPair>& border, const MeshvaneVector2<float>* texCoords,
                              const std::vector<TexCoordSegment>& segments, float tolerance);

// The transform that maps chain m of the run onto chain h (first corner onto first corner, last
// onto last); false when m's ends coincide.
bool ComputeSeamTransform(const BorderChain& h, const BorderChain& m, const MeshvaneVector2<float>* texCoords,
                          SimilarityTransform2D& transform);

// Candidate of moving shell `otherShell` so that chain m lands on chain h of `shell`; false when the
// moved border would cross `shellBorder` (the border pairs of the shell without chain h).
bool EvaluateSeamStitch(uint32_t run, uint32_t h, uint32_t otherShell, uint32_t m,
                        const std::vector<CornerPair>& shellBorder, const ShellChainIndex& index,
                        const std::vector<BorderRun>& runs, const MeshvaneVector2<float>* texCoords, float tolerance,
                        SeamStitchCandidate& candidate);

// x before y when the rectangle united with x's is squarer (smaller side over larger) than with y's.
bool IsSquarerMerge(const UVRect& shellRect, const SeamStitchCandidate& x, const SeamStitchCandidate& y);

// Runs the stitching (see above). stableOrder: candidates of equal squareness keep their order.
// Small shells have at most smallShellLimit faces; normalCheck refuses chains whose normals differ;
// relaxEachStitch re-flattens after every stitch instead of once per shell; at most passLimit
// passes. progress (may be empty) receives values from 0 to 1. Always true.
bool StitchShellSeams(MeshvaneMesh& mesh, std::vector<uint32_t>& shellIds, ShellChainIndex& index,
                      std::vector<BorderRun>& runs, uint32_t texCoordSet, float tolerance,
                      const IndexMultimap& vertexCorners, bool stableOrder, uint32_t smallShellLimit,
                      bool normalCheck, bool relaxEachStitch, uint32_t passLimit, IMeshvane* host,
                      const std::function<void(float)>& progress);

}  // namespace Meshvane
