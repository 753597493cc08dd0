// The cutout mesh of one texture-space shell of a baked imposter: the shell's non-transparent texels
// become a mask at the opacity page's size, blurred and scaled down to a fixed number of cells
// across the shell, the mask becomes triangles by marching squares in texture space, and every
// texture point is carried back onto the shell's faces through its barycentric coordinates.
//
// Texture space here has u to the right and v up; mask row 0 lies at v = 1 (texel (x, y) of a w x h
// mask covers u in [x/w, (x+1)/w] and v in [1 - (y+1)/h, 1 - y/h]). Pages baked for
// MeshFormatType 0 store row 0 at v = 0; their rows are read mirrored, so both types give the same
// shapes.
//
// Faces whose texture triangle has no area take no part: they contain no point and would make the
// barycentric weights divide by zero.
#pragma once

#include <cfloat>
#include <cstdint>
#include <vector>

#include "Meshvane.h"
#include "material/TypedTexturePage.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

// The texture rectangle of the faces a mask examined; empty (minimum above maximum) when none was.
struct ShellTexCoordBounds {
  MeshvaneVector2<float> minimum{FLT_MAX, FLT_MAX};
  MeshvaneVector2<float> maximum{-FLT_MAX, -FLT_MAX};

  void Expand(const MeshvaneVector2<float>& t);
  bool IsEmpty() const { return !(minimum.x <= maximum.x && minimum.y <= maximum.y); }
};

// The texels of an opacity page that take part in masks, in mask-row order: a texel is left out
// when its first three components are all exactly 0 or its fourth is exactly 0. Read once per pass
// and shared by every shell.
struct OpacityTexels {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> used;  // width * height, 1 for a texel that takes part
  uint64_t usedCount = 0;
};

// rowZeroAtVZero: the page was baked for MeshFormatType 0, so its row H - 1 - y is mask row y.
OpacityTexels ClassifyOpacityTexels(const IMeshvaneTexturePage& opacity, bool rowZeroAtVZero);

// A shell's faces that can hold a texture point, in face order: those of the shell (by the
// component of their first wedge) whose texture triangle in the channel has non-zero signed area.
// counterClockwise counts those of positive area; a shell without one marks no mask texel.
struct CutoutShellFaces {
  std::vector<uint32_t> faces;
  uint32_t counterClockwise = 0;
};
CutoutShellFaces CollectCutoutShellFaces(const MeshvaneMesh& source, const std::vector<uint32_t>& components,
                                         uint32_t shellId, uint32_t channel);

// On or to the left of all three directed edges of the texture triangle (p0, p1, p2): only a
// counter-clockwise triangle contains points; a NaN compares false.
bool IsInsideTexCoordTriangle(const MeshvaneVector2<float>& q, const MeshvaneVector2<float>& p0,
                              const MeshvaneVector2<float>& p1, const MeshvaneVector2<float>& p2);

// The corner of mask texel (x, y) (x or y may be the width or height) for a page of w x h.
MeshvaneVector2<float> MaskTexelCorner(uint32_t x, uint32_t y, uint32_t w, uint32_t h);

// Fills mask (allocated at the opacity page's size) with the used texels one of whose corners lies
// in a face of the shell, blurs it (size 4) and returns the texture rectangle of the faces that a
// visit of every used texel of the page, face by face in order until one contains a corner, would
// examine. Only texels near the shell are visited; the result is the same. False (logged) when the
// mask cannot be allocated or blurred.
bool RasterizeShellMask(const OpacityTexels& texels, TexturePageUInt8R& mask, const MeshvaneVector2<float>* texCoords,
                        const std::vector<uint32_t>& shellFaces, ShellTexCoordBounds& bounds);

// The mask side l = ceil(resolution / the larger texture extent), computed in double and at most 4
// times the opacity page's larger side; 0 (no cutout) for empty bounds or an extent that is zero
// or not finite.
uint32_t CutoutMaskSide(uint32_t resolution, const ShellTexCoordBounds& bounds, uint32_t pageWidth,
                        uint32_t pageHeight);

// Brings the mask to side x side: halved while a halved side stays above it, then resized once.
// False (logged by Resize) when a resize fails.
bool DownsampleShellMask(TexturePageUInt8R& mask, uint32_t side);

// The face of the shell whose texture triangle contains q (the first in order), else the face whose
// edges come nearest to q (the first of equal distances); kNoIndex for a shell without faces.
uint32_t FindShellFaceForTexCoord(const MeshvaneVector2<float>& q, const MeshvaneVector2<float>* texCoords,
                                  const std::vector<uint32_t>& shellFaces);

// Marching squares over the mask into subshellMesh (positions, corners and channel `channel`), each
// triangle with three vertices of its own carried onto the shell's faces, then the attributes
// interpolated from the faces, the vertices welded at distance 0 and the attributes repaired.
void BuildMeshFromShellMask(const MeshvaneMesh& source, MeshvaneMesh& subshellMesh, const TexturePageUInt8R& mask,
                            uint32_t channel, const std::vector<uint32_t>& shellFaces);

// Seconds spent in the stages of BuildSubshellMesh, for the benchmark.
struct CutoutMeshTimes {
  double mask = 0.0;
  double downsample = 0.0;
  double marching = 0.0;
};

enum class CutoutMeshOutcome {
  Built,  // subshellMesh holds the cutout (possibly without faces: no used texel in the shell)
  Uncuttable,  // the shell has no counter-clockwise texture triangle; subshellMesh is left empty
  Failed,      // a mask could not be allocated or resized (logged)
};

// The cutout of shell shellId into subshellMesh (cleared first), which takes the source's
// MeshFormatType and winding order 1.
CutoutMeshOutcome BuildSubshellMesh(const MeshvaneMesh& source, MeshvaneMesh& subshellMesh, const OpacityTexels& texels,
                                    uint32_t resolution, uint32_t shellId, const std::vector<uint32_t>& components,
                                    uint32_t channel, CutoutMeshTimes* times = nullptr);

}  // namespace Meshvane
