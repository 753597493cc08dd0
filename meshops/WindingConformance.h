// Making the faces of a mesh agree: consistent winding between the pieces of a connected surface,
// and wedge normals on the side of their face.
#pragma once

#include <cstdint>

namespace Meshvane {

class MeshvaneMesh;

enum class SharedEdgeClass : uint8_t {
  None,        // at most one vertex in common
  Consistent,  // an edge traversed in opposite directions
  Reversed,    // an edge traversed in the same direction: one face is wound the other way
};

// The first deciding corner pair (faceA's corners outer, faceB's inner, stored order) wins.
SharedEdgeClass ClassifySharedEdge(const MeshvaneMesh& mesh, uint32_t faceA, uint32_t faceB);

// Finds the parts that are wound consistently, and per group of parts meeting across reversed
// edges flips the parts whose colour class holds fewer faces (the start part's class on a tie
// keeps its winding). False when no two faces share a vertex or a flip was refused (the mesh
// failed validation); flippedFaceCount receives the number of faces flipped.
bool ConformWindingPerPart(MeshvaneMesh& mesh, uint32_t& flippedFaceCount, bool negateFlippedNormals);

// Turns wedge normals that point more than angleDegrees away from their face's normal, and
// replaces zero or non-finite ones by the face normal. Faces without area are left alone.
void ConformNormalsToFaces(MeshvaneMesh& mesh, float angleDegrees);

}  // namespace Meshvane
