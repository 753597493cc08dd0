// The edge collapse every decimator carries out once the loop has accepted a face task, and the
// face reshaping and adjacency rewriting it shares with the vertex moves.
//
// Adjacency blocks grow by appending: a vertex whose faces change gets its new entries at the end
// of _vertexFaces, copied back into its old block when they fit. Abandoned blocks are reclaimed by
// the next full rebuild (the next pass). Re-queued faces are priced while the walk is under way:
// both ends already at the target with the summed quadric, the faces visited before reshaped and
// those after not yet, so the order of the walk (the kept end's faces, then the removed end's) is
// part of the result.
#include <algorithm>
#include <cmath>

#include "optimize/decimation/MeshDecimationBase.h"
#include "optimize/decimation/SkinWeightHelpers.h"

namespace Meshvane {
namespace {

// A kept end that moves no farther than this (2^-23) keeps its own skin weights.
constexpr double kSkinMoveEpsilon = 1.1920928955078125e-7;

}  // namespace

void MeshDecimationBase::UpdateMovedCorner(uint32_t f, uint32_t corner, const DecimationVector& target) {
  DecimationFace& face = _faces[f];
  const DecimationVector d1 = _vertices[face.Vertices[(corner + 1) % 3]].Position - target;
  const DecimationVector d2 = _vertices[face.Vertices[(corner + 2) % 3]].Position - target;
  const DecimationVector c = d1.Cross(d2);
  const double length = c.Length();
  const double area = length / 2;
  // The component takes the new area even when the face stores 0: a later reshape subtracts 0.
  SubMeshInfo& info = _subMeshInfos[face.ComponentIndex];
  info.Area = info.Area - face.Area + area;
  if (area > kDegenerateArea && std::fabs(Normalized(d2).Dot(Normalized(d1))) < 1.0) {
    face.Normal = c / length;
    face.Area = area;
    face.PlaneOffset = face.Normal.Dot(target);
  } else {
    // The normal of the last good shape stays: a degenerate face has none of its own.
    face.Area = 0.0;
  }
  PushFaceTask(f);
  _vertexFaces.push_back(VertexFaceRef{f, corner});
}

void MeshDecimationBase::AdoptAppendedAdjacency(uint32_t vertex, size_t start) {
  DecimationVertexCore& v = _vertices[vertex];
  const size_t appended = _vertexFaces.size() - start;
  if (appended == 0 || appended > v.FaceCount) {
    v.AdjacencyOffset = static_cast<uint32_t>(start);
  } else {
    std::copy(_vertexFaces.begin() + start, _vertexFaces.end(), _vertexFaces.begin() + v.AdjacencyOffset);
    _vertexFaces.resize(start);
  }
  v.FaceCount = static_cast<uint32_t>(appended);
}

void MeshDecimationBase::CountRemovedVertex(uint32_t vertex) {
  ++_counters.RemovedVertexCount;
  if (_vertices[vertex].PartnerCount > 0) ++_counters.RemovedCoLocatedVertexCount;
}

uint32_t MeshDecimationBase::CollapseEdge(const DecimationEdge& edge, const DecimationVector& target) {
  const uint32_t kept = edge.KeptVertex, removed = edge.RemovedVertex;
  if (!_skinningData.Empty()) {
    // The merged vertex takes the skin of the end it lies nearer to.
    const double moved = (_vertices[kept].Position - target).Length();
    const double t =
        moved <= kSkinMoveEpsilon
            ? 0.0
            : std::clamp(moved / ((_vertices[removed].Position - target).Length() + moved), 0.0, 1.0);
    InterpolateSkinWeights(_skinningData.Row(kept), _skinningData.Row(removed), static_cast<float>(t));
  }
  _vertices[kept].Position = target;
  _vertices[removed].Position = target;
  MergeCollapsedQuadrics(kept, removed);
  // The kept vertex takes the longer of the two border-plane lists; the removed vertex's list is
  // never read again.
  if (_vertices[kept].IsBorder && _vertices[removed].IsBorder &&
      GetVertexBorderPlanes(removed).size() > GetVertexBorderPlanes(kept).size())
    SwapBorderPlanes(kept, removed);

  uint32_t removedFaces = 0;
  const size_t start = _vertexFaces.size();
  for (const uint32_t x : {kept, removed}) {
    // The blocks of both ends stay where they are until the walk is over.
    const uint32_t offset = _vertices[x].AdjacencyOffset, count = _vertices[x].FaceCount;
    for (uint32_t i = 0; i < count; ++i) {
      const VertexFaceRef ref = _vertexFaces[offset + i];
      DecimationFace& g = _faces[ref.Face];
      if (g.IsRemoved) continue;
      const uint32_t c1 = g.Vertices[(ref.Corner + 1) % 3], c2 = g.Vertices[(ref.Corner + 2) % 3];
      if (c1 == kept || c1 == removed || c2 == kept || c2 == removed) {
        g.IsRemoved = true;
        SubMeshInfo& info = _subMeshInfos[g.ComponentIndex];
        --info.FaceCount;
        info.Area -= g.Area;
        ++removedFaces;
        continue;
      }
      // Re-pointed before it is re-priced, so its new best edge names the surviving vertex.
      g.Vertices[ref.Corner] = kept;
      UpdateMovedCorner(ref.Face, ref.Corner, target);
    }
  }
  AdoptAppendedAdjacency(kept, start);
  _vertices[removed].FaceCount = 0;
  CountRemovedVertex(removed);
  if (_vertices[kept].FaceCount == 0) CountRemovedVertex(kept);
  return removedFaces;
}

}  // namespace Meshvane
