// Embree, the peer the ray benchmarks compare with: a scene of one triangle mesh and the two
// queries on a segment, the nearest hit and any hit. Only for benchmarks built with
// MESHVANE_BENCH_EMBREE; the library and the tests never link it.
#pragma once

#include <embree3/rtcore.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "mesh/MeshvaneMesh.h"

namespace embreepeer {

using Meshvane::MeshvaneMesh;
using Vec3d = Meshvane::MeshvaneVector3<double>;

class EmbreeScene {
 public:
  explicit EmbreeScene(const MeshvaneMesh& mesh) {
    _device = rtcNewDevice(nullptr);
    const auto start = std::chrono::steady_clock::now();
    _scene = rtcNewScene(_device);
    RTCGeometry geometry = rtcNewGeometry(_device, RTC_GEOMETRY_TYPE_TRIANGLE);
    float* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                                  3 * sizeof(float), mesh.VertexPositions.size()));
    for (size_t v = 0; v < mesh.VertexPositions.size(); ++v) {
      vertices[3 * v] = mesh.VertexPositions[v].x;
      vertices[3 * v + 1] = mesh.VertexPositions[v].y;
      vertices[3 * v + 2] = mesh.VertexPositions[v].z;
    }
    uint32_t* indices = static_cast<uint32_t*>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(uint32_t), mesh.GetFaceCount()));
    std::copy(mesh.WedgeIndices.begin(), mesh.WedgeIndices.end(), indices);
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(_scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(_scene);
    _buildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  EmbreeScene(const EmbreeScene&) = delete;
  EmbreeScene& operator=(const EmbreeScene&) = delete;
  ~EmbreeScene() {
    rtcReleaseScene(_scene);
    rtcReleaseDevice(_device);
  }
  // The time of the scene's build (on Embree's own threads).
  double BuildSeconds() const { return _buildSeconds; }

  // The face of the nearest hit along the segment (rtcIntersect1 with tfar = its length), or
  // 0xffffffff.
  uint32_t NearestFace(const Vec3d& start, const Vec3d& end) const {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit rayHit;
    SetRay(rayHit.ray, start, end);
    rayHit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rayHit.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(_scene, &context, &rayHit);
    return rayHit.hit.geomID == RTC_INVALID_GEOMETRY_ID ? 0xffffffffu : rayHit.hit.primID;
  }
  bool Intersect(const Vec3d& start, const Vec3d& end) const { return NearestFace(start, end) != 0xffffffffu; }
  // Whether anything lies on the segment (rtcOccluded1).
  bool Occluded(const Vec3d& start, const Vec3d& end) const {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRay ray;
    SetRay(ray, start, end);
    rtcOccluded1(_scene, &context, &ray);
    return ray.tfar < 0.0f;
  }

 private:
  static void SetRay(RTCRay& ray, const Vec3d& start, const Vec3d& end) {
    Vec3d direction = end - start;
    const double length = direction.Normalize();
    ray.org_x = float(start.x), ray.org_y = float(start.y), ray.org_z = float(start.z);
    ray.dir_x = float(direction.x), ray.dir_y = float(direction.y), ray.dir_z = float(direction.z);
    ray.tnear = 0.0f;
    ray.tfar = float(length);
    ray.time = 0.0f;
    ray.mask = 0xffffffffu;
    ray.id = 0;
    ray.flags = 0;
  }

  RTCDevice _device;
  RTCScene _scene;
  double _buildSeconds = 0.0;
};

}  // namespace embreepeer
