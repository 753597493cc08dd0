// A snapshot of one wedge: its vertex and every per-corner attribute, so that a corner can be
// moved to another face slot with everything it carries.
#pragma once

#include <cstdint>

#include "Meshvane.h"

namespace Meshvane {

struct WedgeRecord {
  uint32_t VertexIndex;  // 0xffffffff for a wedge beyond WedgeIndices
  MeshvaneVector3<float> Tangent;
  MeshvaneVector3<float> Binormal;
  MeshvaneVector3<float> Normal;
  MeshvaneColorRGBA<float> Colors[MESHVANE_MAX_MESH_COLORS];
  MeshvaneVector2<float> TexCoords[MESHVANE_MAX_MESH_TEXCOORDS];
};

}  // namespace Meshvane
