// Cuts a mesh by a plane and keeps the part on its positive side. Crossing faces are split into
// one or two triangles whose attributes are interpolated from the face they came from.
#include <algorithm>
#include <functional>
#include <vector>

#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

namespace {

// Indices, not empty, and no NaN or infinite value in any array (0x3e81).
constexpr IsValidFlags kClipValidationFlags =
    IsValidFlags::CheckIndices | IsValidFlags::CheckNotEmpty | IsValidFlags::CheckNaNPositions |
    IsValidFlags::CheckNaNNormalsAndTangents | IsValidFlags::CheckNaNTexCoords | IsValidFlags::CheckNaNColors |
    IsValidFlags::CheckNaNOptimizerWeights;
static_assert(uint32_t(kClipValidationFlags) == 0x3e81);
// The clipped faces are rebuilt from corners of their own and welded back together within this
// share of the mesh's bounding radius: the same copies join whatever the mesh's units.
constexpr float kClipWeldShare = 1e-8f;

struct ClipCorner {
  MeshvaneVector3<float> position;
  MeshvaneVector3<float> weights;
};

// Signed value of a point, in single precision: kept when >= 0.
inline float SignedValue(const MeshvanePlane& plane, float offset, const MeshvaneVector3<float>& p) {
  return plane.Normal.x * p.x + plane.Normal.y * p.y + plane.Normal.z * p.z - plane.Distance + offset;
}

// Appends a 3- or 4-corner polygon as triangles in the source face's winding.
void Triangulate(const ClipCorner* polygon, size_t count, std::vector<ClipCorner>& triangles) {
  if (count < 3) return;
  triangles.push_back(polygon[0]);
  triangles.push_back(polygon[1]);
  triangles.push_back(polygon[2]);
  if (count == 4) {
    triangles.push_back(polygon[3]);
    triangles.push_back(polygon[0]);
    triangles.push_back(polygon[2]);
  }
}

// The kept and the removed part of one face, as triangles of corners with positions and weights of
// the face's corners.
void ClipTriangleByPlane(const MeshvaneMesh& source, uint32_t face, const MeshvanePlane& plane, float offset,
                         std::vector<ClipCorner>* kept, std::vector<ClipCorner>* removed) {
  const MeshvaneVector3<float> positions[3] = {
      source.VertexPositions[source.WedgeIndices[3 * size_t(face)]],
      source.VertexPositions[source.WedgeIndices[3 * size_t(face) + 1]],
      source.VertexPositions[source.WedgeIndices[3 * size_t(face) + 2]]};
  const MeshvaneVector3<float> unit[3] = {MeshvaneVector3<float>(1.0f, 0.0f, 0.0f),
                                          MeshvaneVector3<float>(0.0f, 1.0f, 0.0f),
                                          MeshvaneVector3<float>(0.0f, 0.0f, 1.0f)};
  float value[3];
  bool isKept[3];
  for (int c = 0; c < 3; ++c) {
    value[c] = SignedValue(plane, offset, positions[c]);
    isKept[c] = value[c] >= 0.0f;
  }

  // A triangle cut by a plane gives at most four corners on either side.
  ClipCorner keptPolygon[4], removedPolygon[4];
  size_t keptCount = 0, removedCount = 0;
  const auto append = [&](bool toKept, const ClipCorner& corner) {
    if (toKept) {
      keptPolygon[keptCount++] = corner;
    } else {
      removedPolygon[removedCount++] = corner;
    }
  };
  for (int c = 0; c < 3; ++c) {
    const int p = (c + 2) % 3;
    if (isKept[p] != isKept[c]) {
      const double ex = double(positions[c].x) - double(positions[p].x);
      const double ey = double(positions[c].y) - double(positions[p].y);
      const double ez = double(positions[c].z) - double(positions[p].z);
      const double denominator = double(plane.Normal.x) * ex + double(plane.Normal.y) * ey + double(plane.Normal.z) * ez;
      double t = -double(value[p]) / denominator;
      t = std::clamp(t, 0.0, 1.0);
      const float tf = static_cast<float>(t);
      ClipCorner crossing;
      crossing.position = MeshvaneVector3<float>(static_cast<float>(double(positions[p].x) + ex * t),
                                                 static_cast<float>(double(positions[p].y) + ey * t),
                                                 static_cast<float>(double(positions[p].z) + ez * t));
      crossing.weights = unit[c] * tf + unit[p] * (1.0f - tf);
      append(isKept[c], crossing);
      append(!isKept[c], crossing);
    }
    append(isKept[c], ClipCorner{positions[c], unit[c]});
  }
  if (kept) Triangulate(keptPolygon, keptCount, *kept);
  if (removed) Triangulate(removedPolygon, removedCount, *removed);
}

}  // namespace

bool MeshvaneMesh::ClipByPlane(const MeshvanePlane& plane, float offset, MeshProgressCallback progressCallback) {
  IMeshvaneMesh* self = this;
  return ClipByPlaneWithCallback(plane, offset, [self, progressCallback](float progress) {
    if (progressCallback) progressCallback(self, progress);
  });
}

bool MeshvaneMesh::ClipByPlaneWithCallback(const MeshvanePlane& plane, float offset,
                                           std::function<void(float)> progress) {
  if (!IsValidWithFlags(kClipValidationFlags)) return false;

  MeshvaneBoundingBox<float> box;
  CalculateBoundingBox(box);
  bool boxKept = true;
  for (int corner = 0; corner < 8 && boxKept; ++corner) {
    const MeshvaneVector3<float> p((corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y,
                                   (corner & 4) ? box.max.z : box.min.z);
    boxKept = SignedValue(plane, offset, p) >= 0.0f;
  }
  if (boxKept) return true;
  const float radius = ((box.max - box.min) * 0.5f).Length();

  const MeshvaneMesh source(*this);
  Clear();

  const uint32_t faceCount = static_cast<uint32_t>(source.WedgeIndices.size() / 3);
  const uint32_t wedgeCount = static_cast<uint32_t>(source.WedgeIndices.size());
  const uint32_t interval = std::max<uint32_t>(1, faceCount / 20);
  std::vector<MeshvaneVector3<float>> positions;
  std::vector<MeshvaneVector3<float>> weights;
  std::vector<uint32_t> sourceFaces;
  std::vector<ClipCorner> kept;
  for (uint32_t f = 0; f < faceCount; ++f) {
    kept.clear();
    ClipTriangleByPlane(source, f, plane, offset, &kept, nullptr);
    for (const ClipCorner& corner : kept) {
      positions.push_back(corner.position);
      weights.push_back(corner.weights);
      sourceFaces.push_back(f);
    }
    if (f % interval == 0 && progress) {
      progress(static_cast<float>(3 * f) * 0.8f / static_cast<float>(wedgeCount));
    }
  }

  VertexPositions = positions;
  WedgeIndices.resize(positions.size());
  for (size_t w = 0; w < WedgeIndices.size(); ++w) WedgeIndices[w] = static_cast<uint32_t>(w);
  for (uint32_t channel = 0; channel < MESHVANE_MAX_MESH_TEXCOORDS; ++channel) {
    SetWedgeTexCoordsName(channel, source.GetWedgeTexCoordsName(channel));
  }
  for (uint32_t channel = 0; channel < MESHVANE_MAX_MESH_COLORS; ++channel) {
    SetWedgeColorsName(channel, source.GetWedgeColorsName(channel));
  }

  InterpolateAttributes(&source, weights, sourceFaces, std::function<void(float)>());
  RemoveDegenerateFaces(0.0f);
  WeldVerticesByDistance(kClipWeldShare * radius);
  return true;
}

}  // namespace Meshvane
