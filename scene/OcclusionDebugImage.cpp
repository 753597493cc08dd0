// The shaded picture of a camera view: what the rays hit, lit head-on from the camera. A pixel
// whose ray hits nothing keeps the dark grey background.
#include <algorithm>
#include <cmath>

#include "core/ArrayData.h"
#include "core/MessageLog.h"
#include "core/Utilities.h"
#include "material/MeshvaneMaterial.h"
#include "material/MeshvaneMaterialData.h"
#include "mesh/MeshvaneMesh.h"
#include "scene/VisibilityViews.h"

namespace Meshvane {
namespace {

using Vec3f = MeshvaneVector3<float>;

constexpr uint8_t kBackgroundLevel = 25;

// A per-wedge attribute of the face at the barycentric weights (not renormalised).
Vec3f Interpolate(const std::vector<Vec3f>& values, uint32_t face, const Vec3f& weights) {
  const Vec3f* v = values.data() + 3 * size_t(face);
  return v[0] * weights.x + v[1] * weights.y + v[2] * weights.z;
}

// A normal map texel: each colour channel in [0, 1] spread to [-1, 1], then normalised.
Vec3f DecodeNormal(const MeshvaneColorRGBA<float>& texel) {
  Vec3f n(2.0f * texel.r - 1.0f, 2.0f * texel.g - 1.0f, 2.0f * texel.b - 1.0f);
  n.Normalize();
  return n;
}

// Clamped to [0, 1] with NaN read as 0: normals and samples come from host data.
float ClampUnit(float value) { return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f; }
float ToLevel(float value) { return std::floor(ClampUnit(value) * 255.0f); }

}  // namespace

std::shared_ptr<TexturePage> CreateDebugViewPage(const OcclusionCamera& camera, const std::string& viewName) {
  // Width x height x 3 bytes needs 64 bits before the allocation is tried.
  const uint64_t byteCount = uint64_t(camera.Width) * uint64_t(camera.Height) * 3u;
  std::shared_ptr<TexturePage> page;
  const bool created = RunUnlessOutOfMemory([&] {
    page = CreateTexturePage(TexturePageType::Color, TexturePageComponentType::UInt8, TexturePagePixelType::RGB);
  });
  if (!created || !page->TryAllocate(camera.Width, camera.Height)) {
    LogWarning("Debug image of view '%s' skipped: %llu bytes could not be allocated.", viewName.c_str(),
               static_cast<unsigned long long>(byteCount));
    return nullptr;
  }
  const uint8_t background[3] = {kBackgroundLevel, kBackgroundLevel, kBackgroundLevel};
  page->FillRaw(background);
  return page;
}

// The colour is the material's first Color page (white without one), the shading normal the
// interpolated wedge normal, replaced by the object-space normal page or bent by the tangent-space
// one; the pixel is the colour times |camera direction . normal|. Meshes without wedge normals shade
// with the face normal; without texture coordinates no page is read; without a tangent frame the
// tangent-space page is not used.
void ShadeDebugPixel(const OcclusionViewContext& context, const OcclusionCamera& camera, TexturePage& page,
                     uint32_t x, uint32_t y, uint32_t face, const MeshvaneVector3<double>& barycentric) {
  const MeshvaneMesh& mesh = *context.Mesh;
  const Vec3f weights(float(barycentric.x), float(barycentric.y), float(barycentric.z));
  const Vec3f surfaceNormal =
      context.HasNormals ? Interpolate(mesh.WedgeNormals, face, weights) : (*context.FaceNormals)[face];
  Vec3f normal = surfaceNormal;
  float red = 255.0f, green = 255.0f, blue = 255.0f;

  const MeshvaneMaterial* material =
      context.MaterialData && context.HasTexCoords ? context.MaterialData->GetMaterialWithID(mesh.FaceMaterialIndices[face])
                                                   : nullptr;
  if (material) {
    const MeshvaneVector2<float>* uv = mesh.WedgeTexCoords[context.TexCoordChannel].data() + 3 * size_t(face);
    const MeshvaneVector2<float> texCoord(weights.x * uv[0].x + weights.y * uv[1].x + weights.z * uv[2].x,
                                          weights.x * uv[0].y + weights.y * uv[1].y + weights.z * uv[2].y);
    if (const TexturePage* colorPage = material->FindTexturePageByType(TexturePageType::Color)) {
      const MeshvaneColorRGBA<float> c = colorPage->SampleBilinear(texCoord, context.FlipV);
      red = ToLevel(c.r);
      green = ToLevel(c.g);
      blue = ToLevel(c.b);
    }
    if (const TexturePage* objectSpace = material->FindTexturePageByType(TexturePageType::NormalMapObjectSpace)) {
      normal = DecodeNormal(objectSpace->SampleBilinear(texCoord, context.FlipV));
    } else if (const TexturePage* tangentSpace =
                   context.HasTangentFrame ? material->FindTexturePageByType(TexturePageType::NormalMapTangentSpace)
                                           : nullptr) {
      const Vec3f m = DecodeNormal(tangentSpace->SampleBilinear(texCoord, context.FlipV));
      Vec3f tangent = Interpolate(mesh.WedgeTangents, face, weights);
      Vec3f bitangent = Interpolate(mesh.WedgeBinormals, face, weights);
      tangent.Normalize();
      bitangent.Normalize();
      normal = tangent * m.x + bitangent * m.y + surfaceNormal * m.z;
      normal.Normalize();
    }
  }
  const float light = ClampUnit(std::fabs(camera.Direction.Dot(normal)));
  uint8_t* pixel = static_cast<uint8_t*>(page.GetData()) + (uint64_t(y) * page.GetWidth() + x) * 3u;
  pixel[0] = uint8_t(red * light);
  pixel[1] = uint8_t(green * light);
  pixel[2] = uint8_t(blue * light);
}

bool WriteDebugViewPage(const OcclusionViewContext& context, TexturePage& page, const std::string& viewName) {
  const std::string path = context.DebugDirectory + SanitizeIdentifier(viewName) + ".png";
  return page.WritePNG(path.c_str(), 8, false);
}

}  // namespace Meshvane
