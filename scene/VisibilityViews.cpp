#include "scene/VisibilityViews.h"

#include <algorithm>
#include <cmath>

#include "bake/HemisphereDirections.h"
#include "core/Angles.h"
#include "core/Random.h"
#include "core/Rotation.h"
#include "material/MeshvaneMaterial.h"
#include "material/MeshvaneMaterialData.h"
#include "mesh/MeshvaneMesh.h"
#include "meshops/MeshSpatialQuery.h"

namespace Meshvane {
namespace {

using Vec3f = MeshvaneVector3<float>;
using Vec3d = MeshvaneVector3<double>;

// The best fraction of a closest-hit search starts beyond every hit (fractions run from 0 to 1).
constexpr double kNoHitFraction = 10.0;
// Two automatic view directions this close in every component are one view.
constexpr float kRepeatedDirectionTolerance = 0.001f;

Vec3d Widen(const Vec3f& v) { return Vec3d(v.x, v.y, v.z); }

// One ray's closest-hit search: the best fraction and face so far and the direction of the
// back-face test.
struct RaySearch {
  double best = kNoHitFraction;
  uint32_t bestFace = 0xffffffffu;
  Vec3d direction;
};

// A hit is accepted when it is nearer than the best so far (or as near, on a face the box tree's
// walk meets earlier), faces the ray (with IgnoreBackFaces) and is opaque enough (with an opacity
// page on its material).
struct ClosestHitVisitor {
  const OcclusionViewContext& context;
  RaySearch& search;

  bool operator()(uint32_t face, double, double fraction, const Vec3d& barycentric) const {
    if (fraction > search.best) return false;
    // A tie has a best face: every hit is nearer than the initial best.
    if (fraction == search.best && !(context.FaceWalkRanks[face] < context.FaceWalkRanks[search.bestFace])) {
      return false;
    }
    if (context.IgnoreBackFaces && Widen((*context.FaceNormals)[face]).Dot(search.direction) >= 0.0) return false;
    if (!context.FaceOpacityPages.empty()) {
      if (const TexturePage* opacity = context.FaceOpacityPages[face]) {
        const MeshvaneVector2<float>* uv = context.Mesh->WedgeTexCoords[context.TexCoordChannel].data() + 3 * size_t(face);
        const float b0 = float(barycentric.x), b1 = float(barycentric.y), b2 = float(barycentric.z);
        const MeshvaneVector2<float> texCoord(b0 * uv[0].x + b1 * uv[1].x + b2 * uv[2].x,
                                              b0 * uv[0].y + b1 * uv[1].y + b2 * uv[2].y);
        if (opacity->SampleNearest(texCoord, context.FlipV).a <= context.OpacityCutoff) return false;
      }
    }
    search.best = fraction;
    search.bestFace = face;
    return true;
  }
};

}  // namespace

bool FindClosestViewHit(const OcclusionViewContext& context, const Vec3d& start, const Vec3d& end,
                        const Vec3d& direction, SegmentHitRecord& hit) {
  RaySearch search;
  search.direction = direction;
  return context.RayTree.VisitSegmentHits(start, end, ClosestHitVisitor{context, search}, hit,
                                          SegmentHitScore::NearestFraction, &search.best);
}

void OcclusionViewContext::Prepare() {
  RayTree.Build(*Mesh);
  SpatialQuery->GetWalkRanks(FaceWalkRanks);
  const size_t wedgeCount = Mesh->WedgeIndices.size();
  HasTexCoords = Mesh->WedgeTexCoords[TexCoordChannel].size() == wedgeCount;
  HasNormals = Mesh->WedgeNormals.size() == wedgeCount;
  HasTangentFrame = Mesh->WedgeTangents.size() == wedgeCount && Mesh->WedgeBinormals.size() == wedgeCount;
  FlipV = Mesh->GetMeshFormatType() == 1;
  FaceOpacityPages.clear();
  // Without coordinates there is nothing to look the opacity up at: every hit counts as opaque.
  if (!TestOpacity || !MaterialData || !HasTexCoords) return;
  const uint32_t faceCount = Mesh->GetFaceCount();
  FaceOpacityPages.assign(faceCount, nullptr);
  for (uint32_t f = 0; f < faceCount; ++f) {
    if (const MeshvaneMaterial* material = MaterialData->GetMaterialWithID(Mesh->FaceMaterialIndices[f])) {
      FaceOpacityPages[f] = material->GetOpacityTexturePage();
    }
  }
}

uint64_t RenderVisibilityView(const OcclusionViewContext& context, const OcclusionCamera& camera, IndexSet& seen,
                              const std::string& viewName) {
  const uint32_t width = camera.Width, height = camera.Height;
  const Vec3d position = Widen(camera.Position), right = Widen(camera.Right), up = Widen(camera.Up);
  const Vec3d direction = Widen(camera.Direction);
  const double nearDistance = camera.NearPlaneDistance, farDistance = camera.FarPlaneDistance;
  const double fieldOfView = DegreesToRadiansThroughPi(double(camera.FieldOfView));
  const double imageWidth =
      camera.IsOrthographic ? double(camera.OrthographicWidth) : farDistance * 2.0 * std::tan(fieldOfView * 0.5);
  const double imageHeight = imageWidth * double(height) / double(width);
  const double stepX = imageWidth / double(width - 1), stepY = imageHeight / double(height - 1);
  // The top-left pixel's point on the far plane.
  const Vec3d corner = position + direction * farDistance - right * (imageWidth / 2.0) + up * (imageHeight / 2.0);

  std::shared_ptr<TexturePage> page;
  if (!context.DebugDirectory.empty()) page = CreateDebugViewPage(camera, viewName);

  const double mirroredLength = 2.0 * double(context.Radius);
  Vec3d rayDirection;
  SegmentHitRecord hit;
  uint32_t lastSeen = 0xffffffffu;
  uint64_t mirroredRays = 0;
  for (uint32_t i = 0; i < width; ++i) {
    for (uint32_t j = 0; j < height; ++j) {
      const Vec3d end = corner + right * (double(i) * stepX) - up * (double(j) * stepY);
      Vec3d start;
      if (camera.IsOrthographic) {
        start = end - direction * (farDistance - nearDistance);
        rayDirection = direction;
      } else {
        start = position + (end - position) * nearDistance / farDistance;
        rayDirection = end - start;
        rayDirection.Normalize();
      }
      if (!FindClosestViewHit(context, start, end, rayDirection, hit)) continue;
      const uint32_t face = hit.face;
      const double startWeight = hit.startWeight, endWeight = hit.endWeight;
      const Vec3d barycentric = hit.barycentric;
      if (context.HitObserver) {
        context.HitObserver(context.Mesh, face, startWeight, endWeight,
                            Vec3f(float(barycentric.x), float(barycentric.y), float(barycentric.z)));
      }
      // Neighbouring pixels mostly see one face: the set is asked only when it changes.
      if (face != lastSeen) seen.Insert(face);
      lastSeen = face;
      if (page) ShadeDebugPixel(context, camera, *page, i, j, face, barycentric);
      if (!context.CastReflectionRays) continue;

      // One mirrored ray from the hit point, about the face's plane; its hit is seen too.
      const Vec3d hitPoint = start * (1.0 - endWeight) + end * endWeight;
      const Vec3d normal = Widen((*context.FaceNormals)[face]);
      const Vec3d mirrored = rayDirection - normal * (2.0 * rayDirection.Dot(normal));
      ++mirroredRays;
      if (FindClosestViewHit(context, hitPoint, hitPoint + mirrored * mirroredLength, mirrored, hit)) {
        seen.Insert(hit.face);
      }
    }
  }
  if (page) WriteDebugViewPage(context, *page, viewName);
  return uint64_t(width) * height + mirroredRays;
}

uint64_t TestFacesByHemisphereRays(const OcclusionViewContext& context, uint32_t first, uint32_t count,
                                   std::vector<uint32_t>& seen) {
  uint64_t rays = 0;
  std::vector<Vec3f> table;
  GenerateUniformHemisphereDirections(table);
  uint32_t entry = 0;
  RandomSequence random(1);

  const MeshvaneMesh& mesh = *context.Mesh;
  const double rayLength = 3.0 * double(context.Radius);
  auto escapes = [&](uint32_t f, const Vec3d& origin, const Vec3d& direction) {
    ++rays;
    uint32_t hitFace = 0;
    return !context.RayTree.FindAnySegmentHit(
        origin, origin + direction * rayLength, [f](uint32_t face, double, double) { return face != f; }, hitFace);
  };
  Vec3d origins[kHemisphereTestRayCount], directions[kHemisphereTestRayCount];
  for (uint32_t f = first; f < first + count; ++f) {
    const uint32_t* corners = mesh.WedgeIndices.data() + 3 * size_t(f);
    const Vec3f& p0 = mesh.VertexPositions[corners[0]];
    const Vec3f& p1 = mesh.VertexPositions[corners[1]];
    const Vec3f& p2 = mesh.VertexPositions[corners[2]];
    const Vec3f& normal = (*context.FaceNormals)[f];
    Vec3f tangent, bitangent;
    BuildOrthonormalBasis(normal, tangent, bitangent);

    const double third = 1.0 / 3.0;
    Vec3d origin = Widen(p0) * third + Widen(p1) * third + Widen(p2) * third;
    Vec3d rayDirection = Widen(normal);
    bool visible = false;
    uint32_t cast = 0;
    for (uint32_t k = 0;; ++k) {
      origins[k] = origin;
      directions[k] = rayDirection;
      ++cast;
      if (escapes(f, origin, rayDirection)) {
        visible = true;
        break;
      }
      if (k + 1 == kHemisphereTestRayCount) break;
      // The next ray starts at a random point of the face, along the next table direction.
      const float u = float(random.Next() & 0x7fff) / 32767.0f;
      const float v = float(random.Next() & 0x7fff) / 32767.0f * (1.0f - u);
      const float w = 1.0f - u - v;
      origin = Widen(p0 * u + p1 * v + p2 * w);
      const Vec3f& d = table[entry];
      rayDirection = Widen(tangent * d.x + bitangent * d.y + normal * d.z);
      entry = (entry + 1) % kHemisphereDirectionCount;
    }
    // A view ray that meets a face from behind sees it unless back faces are ignored, so the back
    // side is tested too: a face wound against the rest (its front inside the mesh) or a sheet
    // seen from below is visible through its back. The same points and the front directions
    // mirrored in the face's plane keep the random sequence, and so every other face's rays, as
    // they are.
    if (!visible && !context.IgnoreBackFaces) {
      const Vec3d n = Widen(normal);
      for (uint32_t k = 0; k < cast && !visible; ++k) {
        visible = escapes(f, origins[k], directions[k] - n * (2.0 * directions[k].Dot(n)));
      }
    }
    if (visible) seen.push_back(f);
  }
  return rays;
}

void MergeVisibleSet(VisibleFaceSet& shared, const IndexSet& taskSet) {
  std::lock_guard<std::mutex> lock(shared.Mutex);
  for (const uint32_t face : taskSet) shared.Seen[face] = 1;
}

void MergeVisibleSet(VisibleFaceSet& shared, const std::vector<uint32_t>& taskFaces) {
  std::lock_guard<std::mutex> lock(shared.Mutex);
  for (const uint32_t face : taskFaces) shared.Seen[face] = 1;
}

void GrowVisibleRings(std::vector<uint8_t>& seen, const IndexMultimap& faceAdjacency, uint32_t ringCount) {
  std::vector<uint32_t> ring, next;
  for (uint32_t f = 0; f < seen.size(); ++f)
    if (seen[f]) ring.push_back(f);
  for (uint32_t r = 0; r < ringCount && !ring.empty(); ++r) {
    next.clear();
    for (const uint32_t face : ring) {
      for (const uint32_t neighbour : faceAdjacency.Values(face)) {
        if (seen[neighbour]) continue;
        seen[neighbour] = 1;
        next.push_back(neighbour);
      }
    }
    ring.swap(next);
  }
}

uint32_t GetAutomaticViewCount(const OcclusionCullSettings& settings) {
  switch (settings.AutomaticViewDensity) {
    case 0: return 4;
    case 1: return 6;
    case 2: return 8;
    case 4: return 24;
    case 5: return 32;
    default: return 16;
  }
}

void GetAutomaticViewAxes(uint32_t i, uint32_t j, float pitchStepDegrees, float yawStepDegrees,
                          const MeshvaneQuaternion& rotation, Vec3f& right, Vec3f& up, Vec3f& direction) {
  const MeshvaneMatrix3 pitch = MeshvaneMatrix3::FromAxisAngle(float(i) * pitchStepDegrees, 1.0f, 0.0f, 0.0f);
  const MeshvaneMatrix3 yaw = MeshvaneMatrix3::FromAxisAngle(float(j) * yawStepDegrees, 0.0f, 1.0f, 0.0f);
  // Multiply composes in storage order, so this is R_X R_Y with the rows read from e[0..2], e[3..5].
  const MeshvaneMatrix3 m = yaw.Multiply(pitch);
  right = rotation.Rotate(Vec3f(m.e[0], m.e[1], m.e[2]));
  up = rotation.Rotate(Vec3f(m.e[3], m.e[4], m.e[5]));
  right.Normalize();
  up.Normalize();
  direction = up.Cross(right);
  direction.Normalize();
}

OcclusionCamera MakeAutomaticViewCamera(const Vec3f& right, const Vec3f& up, const Vec3f& direction,
                                        const Vec3f& centre, float radius, uint32_t resolution) {
  OcclusionCamera camera;
  camera.Position = centre - direction * radius;
  camera.Right = right;
  camera.Up = up;
  camera.Direction = direction;
  camera.NearPlaneDistance = 0.0f;
  camera.FarPlaneDistance = 3.0f * radius;
  camera.FieldOfView = 90.0f;
  camera.IsOrthographic = true;
  camera.OrthographicWidth = 2.0f * radius;
  camera.Width = resolution;
  camera.Height = resolution;
  return camera;
}

bool IsRepeatedDirection(const std::vector<Vec3f>& directions, const Vec3f& direction) {
  for (const Vec3f& d : directions) {
    if (std::fabs(d.x - direction.x) <= kRepeatedDirectionTolerance &&
        std::fabs(d.y - direction.y) <= kRepeatedDirectionTolerance &&
        std::fabs(d.z - direction.z) <= kRepeatedDirectionTolerance) {
      return true;
    }
  }
  return false;
}

std::string DescribeUncastableCamera(const OcclusionCamera& camera) {
  char text[160];
  // Fewer than two rays across or down leave no pixel spacing (the steps divide by Width - 1).
  if (camera.Width < 2) {
    snprintf(text, sizeof(text), "Width=%u is below 2", camera.Width);
    return text;
  }
  if (camera.Height < 2) {
    snprintf(text, sizeof(text), "Height=%u is below 2", camera.Height);
    return text;
  }
  const struct {
    const char* name;
    const Vec3f* axis;
  } vectors[] = {{"Position", &camera.Position}, {"Right", &camera.Right}, {"Up", &camera.Up},
                 {"Direction", &camera.Direction}};
  for (const auto& v : vectors) {
    if (!v.axis->IsFinite()) return std::string(v.name) + " is not finite";
  }
  for (const auto& v : vectors) {
    if (v.axis != &camera.Position && v.axis->LengthSquared() == 0.0f) return std::string(v.name) + " has zero length";
  }
  const struct {
    const char* name;
    float value;
  } scalars[] = {{"NearPlaneDistance", camera.NearPlaneDistance}, {"FarPlaneDistance", camera.FarPlaneDistance},
                 {"FieldOfView", camera.FieldOfView}, {"OrthographicWidth", camera.OrthographicWidth}};
  for (const auto& s : scalars) {
    if (!IsFiniteFloat(s.value)) return std::string(s.name) + " is not finite";
  }
  // A perspective view divides by the far distance; a far plane at or behind the eye casts nothing.
  if (!(camera.FarPlaneDistance > 0.0f)) {
    snprintf(text, sizeof(text), "FarPlaneDistance=%f is not above 0", camera.FarPlaneDistance);
    return text;
  }
  if (!camera.IsOrthographic && !(camera.FieldOfView > 0.0f && camera.FieldOfView < 180.0f)) {
    snprintf(text, sizeof(text), "FieldOfView=%f is not between 0 and 180 degrees", camera.FieldOfView);
    return text;
  }
  if (camera.IsOrthographic && !(camera.OrthographicWidth > 0.0f)) {
    snprintf(text, sizeof(text), "OrthographicWidth=%f is not above 0", camera.OrthographicWidth);
    return text;
  }
  return std::string();
}

}  // namespace Meshvane
