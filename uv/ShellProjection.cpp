#include "uv/ShellProjection.h"

#include <algorithm>
#include <cmath>

#include "mesh/FaceCorners.h"
#include "uv/UVHelpers.h"

namespace Meshvane {
namespace {

using Vec3d = MeshvaneVector3<double>;

constexpr float kCornerNormalTolerance = 2e-5f;

}  // namespace

ProjectionFrame BuildProjectionFrame(const Vec3d& axis) {
  // Written out with the zero terms so that a NaN in any component fails the comparison and
  // selects z as the auxiliary axis.
  const bool zDominates = std::fabs(0.0 * axis.x + 0.0 * axis.y + axis.z) > std::fabs(axis.y + 0.0 * axis.x + 0.0 * axis.z);
  const Vec3d auxiliary = zDominates ? Vec3d(0.0, 1.0, 0.0) : Vec3d(0.0, 0.0, 1.0);
  const Vec3d t = axis.Cross(auxiliary);
  ProjectionFrame frame;
  frame.v = axis.Cross(t);
  frame.u = axis.Cross(frame.v);
  // Unnormalised, u and v have the length |t| |axis|^2 and |t| |axis|: their scale would change
  // with the axis' direction (|t| runs from sqrt(1/2) to 1 for unit axes) and with its length
  // (u cubed, v squared), so shells of one mesh would come out at different texel densities and
  // stretched along u. The coordinate axes give unit vectors either way.
  frame.u.Normalize();
  frame.v.Normalize();
  return frame;
}

ProjectedFaceRecord ProjectFace(const MeshvaneMesh& mesh, uint32_t face, const ProjectionFrame& frame, double offset,
                                std::vector<UVPoint>& texCoords) {
  for (uint32_t w = 3 * face; w < 3 * face + 3; ++w) {
    const MeshvaneVector3<float>& p = mesh.VertexPositions[mesh.WedgeIndices[w]];
    const Vec3d position(p.x, p.y, p.z);
    texCoords[w] = UVPoint(frame.u.Dot(position) + offset, frame.v.Dot(position) + offset);
  }
  const UVPoint* c = &texCoords[3 * face];
  return ProjectedFaceRecord{face, GetUVTriangleBox(c[0], c[1], c[2]), SignedUVArea(c[0], c[1], c[2])};
}

void ShellFaceList::Reset(double cellSize) {
  _records.clear();
  _grid.Reset(cellSize);
}

void ShellFaceList::Add(const ProjectedFaceRecord& record) {
  _grid.Insert(static_cast<uint32_t>(_records.size()), record.box);
  _records.push_back(record);
}

const std::vector<uint32_t>& ShellFaceList::Near(const MeshvaneBoundingBox<double>& box) {
  _grid.Query(box, _near);
  return _near;
}

bool FaceOverlapsShell(ProjectedFaceRecord& record, ShellFaceList& shell, std::vector<UVPoint>& texCoords) {
  UVPoint* corners = &texCoords[3 * record.face];
  const UVPoint start[3] = {corners[0], corners[1], corners[2]};
  const UVPoint centroid((start[0].x + start[1].x + start[2].x) / 3.0, (start[0].y + start[1].y + start[2].y) / 3.0);
  double scales[3] = {1.0, 1.0, 1.0};
  uint32_t tries = 0;
  UVPoint test[3] = {start[0], start[1], start[2]};
  ShrinkUVTriangle(test[0], test[1], test[2], kUVOverlapShrinkFactor);

  // A pull only moves corners towards the centroid, so the face's box only shrinks: the records
  // near its first box include every record near any later one, and the box test below, made
  // with the current box, skips the rest exactly as a scan of the whole list would.
  const std::vector<ProjectedFaceRecord>& records = shell.Records();
  for (const uint32_t index : shell.Near(record.box)) {
    const ProjectedFaceRecord& other = records[index];
    if (other.box.min.x > record.box.max.x || record.box.min.x > other.box.max.x || other.box.min.y > record.box.max.y ||
        record.box.min.y > other.box.max.y) {
      continue;
    }
    const UVPoint* o = &texCoords[3 * other.face];
    if (!DoUVTrianglesOverlap(test[0], test[1], test[2], o[0], o[1], o[2])) continue;
    for (;;) {
      if (tries > 5) return true;
      const uint32_t k = tries / 2;
      const double target = tries % 2 == 0 ? 0.75 : 0.5;
      ++tries;
      if (scales[k] <= target) continue;
      const double previous = scales[k];
      scales[k] = target;
      for (int j = 0; j < 3; ++j) {
        corners[j] = UVPoint(centroid.x + (start[j].x - centroid.x) * scales[j],
                             centroid.y + (start[j].y - centroid.y) * scales[j]);
        test[j] = corners[j];
      }
      ShrinkUVTriangle(test[0], test[1], test[2], kUVOverlapShrinkFactor);
      if (!DoUVTrianglesOverlap(test[0], test[1], test[2], o[0], o[1], o[2])) {
        record.area = SignedUVArea(corners[0], corners[1], corners[2]);
        record.box = GetUVTriangleBox(corners[0], corners[1], corners[2]);
        break;
      }
      scales[k] = previous;
    }
  }
  return false;
}

void PrepareShellGrowth(const MeshvaneMesh& mesh, ShellGrowthInput& input) {
  mesh.GetFaceAdjacencyMap(input.faceNeighbours, 0);
  mesh.CalculateFaceNormals(input.faceNormals, input.faceAreas, MeshvaneVector3<float>(0.0f, 0.0f, 0.0f));
  // Projected faces are never larger than in 3D, so cells of the mean edge length hold a few
  // faces each.
  const uint32_t faceCount = mesh.GetFaceCount();
  double lengthSum = 0.0;
  float largestCoordinate = 0.0f;
  for (uint32_t w = 0; w < 3 * faceCount; ++w) {
    const MeshvaneVector3<float>& a = mesh.VertexPositions[mesh.WedgeIndices[w]];
    const MeshvaneVector3<float>& b = mesh.VertexPositions[mesh.WedgeIndices[NextFaceCorner(w)]];
    lengthSum += Vec3d(double(a.x) - b.x, double(a.y) - b.y, double(a.z) - b.z).Length();
    largestCoordinate = std::max({largestCoordinate, std::fabs(a.x), std::fabs(a.y), std::fabs(a.z)});
  }
  input.cellSize = faceCount > 0 ? lengthSum / (3.0 * faceCount) : 0.0;
  input.offsetStep = kShellOffsetShare * PowerOfTwoAtLeast(largestCoordinate);
}

bool DoSharedCornerNormalsAgree(const MeshvaneMesh& mesh, const uint32_t (&cornersA)[2], const uint32_t (&cornersB)[2]) {
  const std::vector<MeshvaneVector3<float>>& normals = mesh.WedgeNormals;
  return ArePositionsEqual(normals[cornersA[0]], normals[cornersB[0]], kCornerNormalTolerance) &&
         ArePositionsEqual(normals[cornersA[1]], normals[cornersB[1]], kCornerNormalTolerance);
}

uint32_t ShellGrowthReportInterval(uint32_t faceCount) {
  const uint32_t interval = static_cast<uint32_t>(static_cast<float>(faceCount) / 50.0);
  return interval > 0 ? interval : 1;
}

}  // namespace Meshvane
