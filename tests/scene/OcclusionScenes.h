// Scenes of boxes, quads and triangles for the occlusion cull tests, built in code.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "mesh/MeshvaneMesh.h"
#include "meshops/MeshSpatialQuery.h"
#include "scene/OcclusionCullOperation.h"

namespace occlusiontest {

using Meshvane::MeshvaneMesh;
using Vec2 = Meshvane::MeshvaneVector2<float>;
using Vec3 = Meshvane::MeshvaneVector3<float>;

// A mesh under construction: every triangle is wound counter-clockwise seen from the side its
// `outside` hint points to, and carries a material, a sub-mesh and one texture coordinate for all
// its corners. Build() adds face normals per wedge and a tangent frame.
class SceneBuilder {
 public:
  uint32_t AddVertex(const Vec3& p) {
    positions.push_back(p);
    return uint32_t(positions.size() - 1);
  }
  // Returns the face index.
  uint32_t AddTriangle(uint32_t a, uint32_t b, uint32_t c, const Vec3& outside) {
    const Vec3 n = (positions[b] - positions[a]).Cross(positions[c] - positions[a]);
    if (n.Dot(outside) < 0.0f) std::swap(b, c);
    indices.insert(indices.end(), {a, b, c});
    materials.push_back(material);
    subMeshes.push_back(subMesh);
    texCoords.insert(texCoords.end(), {texCoord, texCoord, texCoord});
    return uint32_t(materials.size() - 1);
  }
  void AddQuad(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3, const Vec3& outside) {
    const uint32_t a = AddVertex(p0), b = AddVertex(p1), c = AddVertex(p2), d = AddVertex(p3);
    AddTriangle(a, b, c, outside);
    AddTriangle(a, c, d, outside);
  }
  // A box on 8 shared vertices, 2 triangles a side (-X, +X, -Y, +Y, -Z, +Z in that order), facing
  // out (or in); without its +Y side when open.
  void AddBox(const Vec3& lo, const Vec3& hi, bool openTop = false, bool facingIn = false) {
    uint32_t v[8];
    for (uint32_t k = 0; k < 8; ++k)
      v[k] = AddVertex(Vec3(k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z));
    const float s = facingIn ? -1.0f : 1.0f;
    const struct {
      uint32_t a, b, c, d;
      Vec3 out;
    } sides[6] = {{0, 2, 6, 4, Vec3(-s, 0, 0)}, {1, 3, 7, 5, Vec3(s, 0, 0)}, {0, 1, 5, 4, Vec3(0, -s, 0)},
                  {2, 3, 7, 6, Vec3(0, s, 0)},  {0, 1, 3, 2, Vec3(0, 0, -s)}, {4, 5, 7, 6, Vec3(0, 0, s)}};
    for (uint32_t k = 0; k < 6; ++k) {
      if (openTop && k == 3) continue;
      AddTriangle(v[sides[k].a], v[sides[k].b], v[sides[k].c], sides[k].out);
      AddTriangle(v[sides[k].a], v[sides[k].c], v[sides[k].d], sides[k].out);
    }
  }
  uint32_t FaceCount() const { return uint32_t(materials.size()); }

  MeshvaneMesh Build() const {
    MeshvaneMesh mesh;
    mesh.VertexPositions = positions;
    mesh.WedgeIndices = indices;
    mesh.WedgeTexCoords[0] = texCoords;
    mesh.FaceMaterialIndices = materials;
    mesh.FaceSmoothingGroups.assign(materials.size(), 0u);
    mesh.FaceSubMeshIndices = subMeshes;
    mesh.WedgeNormals.resize(indices.size());
    for (uint32_t f = 0; f < FaceCount(); ++f) {
      Vec3 n = (positions[indices[3 * f + 1]] - positions[indices[3 * f]])
                   .Cross(positions[indices[3 * f + 2]] - positions[indices[3 * f]]);
      n.Normalize();
      for (uint32_t k = 0; k < 3; ++k) mesh.WedgeNormals[3 * f + k] = n;
    }
    mesh.WedgeTangents.assign(indices.size(), Vec3(1, 0, 0));
    mesh.WedgeBinormals.assign(indices.size(), Vec3(0, 1, 0));
    return mesh;
  }

  // Applied to the triangles added from now on.
  int32_t material = 0;
  uint32_t subMesh = 0;
  Vec2 texCoord = Vec2(0.5f, 0.5f);

  std::vector<Vec3> positions;
  std::vector<uint32_t> indices;
  std::vector<int32_t> materials;
  std::vector<uint32_t> subMeshes;
  std::vector<Vec2> texCoords;
};

// An orthographic camera at `position` looking along `direction` (with `up` as close to +Y as the
// direction allows), `width` units wide, near 0, far `depth`.
inline Meshvane::OcclusionCamera OrthographicCamera(const Vec3& position, Vec3 direction, float width, float depth,
                                                    uint32_t pixels, Vec3 worldUp = Vec3(0, 1, 0)) {
  Meshvane::OcclusionCamera camera;
  direction.Normalize();
  Vec3 right = direction.Cross(worldUp);
  right.Normalize();
  Vec3 up = right.Cross(direction);
  up.Normalize();
  camera.Position = position;
  camera.Right = right;
  camera.Up = up;
  camera.Direction = direction;
  camera.NearPlaneDistance = 0.0f;
  camera.FarPlaneDistance = depth;
  camera.IsOrthographic = true;
  camera.OrthographicWidth = width;
  camera.Width = pixels;
  camera.Height = pixels;
  return camera;
}

// Faces whose colour channel 0 carries (0, 0, 0, 1) after MarkHiddenFacesBlack, in face order.
inline std::vector<uint32_t> BlackFaces(const MeshvaneMesh& mesh) {
  std::vector<uint32_t> faces;
  const auto& colors = mesh.WedgeColors[0];
  for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
    const auto& c = colors[3 * f];
    if (c.r == 0.0f && c.g == 0.0f && c.b == 0.0f) faces.push_back(f);
  }
  return faces;
}

// The context of one view over a mesh, as Execute builds it.
struct ViewFixture {
  explicit ViewFixture(const MeshvaneMesh& m) : mesh(m), tree(&mesh) {
    tree.Build();
    std::vector<float> areas;
    mesh.CalculateFaceNormals(normals, areas, Vec3(0, 0, 1));
    Meshvane::MeshvaneBoundingBox<float> box;
    mesh.CalculateBoundingBox(box);
    context.Radius = 0.5f * (box.max - box.min).Length();
    context.Mesh = &mesh;
    context.FaceNormals = &normals;
    context.SpatialQuery = &tree;
    context.Prepare();
  }
  std::set<uint32_t> Render(const Meshvane::OcclusionCamera& camera, const std::string& name = "view") {
    Meshvane::IndexSet seen;
    Meshvane::RenderVisibilityView(context, camera, seen, name);
    std::set<uint32_t> faces;
    for (const uint32_t f : seen) faces.insert(f);
    return faces;
  }

  MeshvaneMesh mesh;
  Meshvane::MeshSpatialQuery tree;
  std::vector<Vec3> normals;
  Meshvane::OcclusionViewContext context;
};

}  // namespace occlusiontest
