// The pages a bake writes: the built-in output kinds with their names, formats and working sizes,
// the pages made from the material data's output specifications, the mesh identifiers and their
// colours, and the passes that run on particular pages after the texel work (the Displacement
// encoding, the Curvature page, the final sizes and the green flip of the tangent-space normals).
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Meshvane.h"
#include "bake/BakeContext.h"
#include "core/Hash.h"
#include "material/TypedTexturePage.h"

namespace Meshvane {

class MeshvaneMaterial;
class MeshvaneMaterialData;

// The output kinds, in the order of their switches in BakeOutputSettings.
enum class BakeOutputKind : uint8_t {
  NormalTangentSpace,
  NormalObjectSpace,
  MeshID,
  VertexColor,
  AmbientOcclusion,
  BentNormals,
  Thickness,
  Displacement,
  Position,
  Curvature,
  Transfer,
  Barycentric,
  Opacity,
};

// One built-in page kind: its page name ("VertexColor%i" names one page per source colour set),
// the format it is created with and the size it is baked at.
struct BakeOutputPageRow {
  BakeOutputKind Kind;
  const char* Name;
  TexturePageType Type;
  TexturePageComponentType ComponentType;
  TexturePagePixelType PixelType;
  // False: the base size (or the material data's size for the name), not the supersampled one.
  bool BakeSize;
};

// The built-in pages in creation order.
extern const BakeOutputPageRow kBakeOutputPageRows[13];

// The pages of one run, by kind. The material owns the pages; this record owns only the
// displacement scratch page.
struct BakeOutputTexturePages {
  struct ColorHasher {
    size_t operator()(uint32_t id) const { return size_t(HashUInt32(id)); }
  };

  TexturePageUInt16RGB* NormalTangentSpace = nullptr;
  TexturePageUInt16RGB* NormalObjectSpace = nullptr;
  // By source colour set; a set without a page stays null.
  TexturePageUInt16RGBA* VertexColor[4] = {nullptr, nullptr, nullptr, nullptr};
  TexturePageUInt8R* AmbientOcclusion = nullptr;
  TexturePageUInt16RGB* Position = nullptr;
  TexturePageUInt16R* Curvature = nullptr;
  TexturePageUInt16RGB* Transfer = nullptr;
  TexturePageUInt8RGBA* Opacity = nullptr;
  TexturePageUInt16RGBA* Barycentric = nullptr;
  // Allocated only by the Displacement encoding, at the scratch page's size.
  TexturePageUInt16R* Displacement = nullptr;
  // The float displacement of every texel the surface pass hit; in no material.
  std::shared_ptr<TexturePageFloat32R> DisplacementScratch;
  float DisplacementMin = std::numeric_limits<float>::max();
  float DisplacementMax = std::numeric_limits<float>::lowest();
  TexturePageUInt16R* Thickness = nullptr;
  TexturePageUInt16RGB* BentNormals = nullptr;
  TexturePageUInt8RGB* MeshID = nullptr;
  // The identifier of every source face, and the colour of every identifier that occurs.
  std::vector<uint32_t> MeshIDFaceIds;
  std::unordered_map<uint32_t, std::array<uint8_t, 3>, ColorHasher> MeshIDColors;
};

// The pages made from the material data's output specifications, by name in the material data's
// order.
using MaterialDataOutputPageList = std::vector<std::pair<std::string, TexturePage*>>;

// The names of the built-in pages a run with these switches creates (VertexColor pages only for
// the source's non-empty colour sets), in creation order.
std::vector<std::string> CollectBakeOutputPageNames(const BakeOutputSettings& settings, const IMeshvaneMesh& source);

// What page creation needs of a run.
struct BakeOutputPageRequest {
  const BakeOutputSettings* Settings = nullptr;
  const IMeshvaneMesh* Source = nullptr;
  // May be null.
  const MeshvaneMaterialData* MaterialData = nullptr;
  // The bake size and the supersampling exponent it was made with.
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t SuperSampling = 0;
};

// Creates the run's pages on the material: first, when material data is set and
// UseMaterialDataOutputPages is on, one page per output specification (into specificationPages,
// not marked), then the enabled built-in pages in creation order (marked as bake output, into
// pages and createdPages), then the mesh identifiers and their colours. Every page is allocated
// at its working size and cleared, except Displacement, whose pixels come with its encoding. The
// caller has checked the specifications' formats and names. False when a page cannot be added or
// allocated (each with its line).
bool CreateBakeOutputPages(const BakeOutputPageRequest& request, MeshvaneMaterial& material,
                           BakeOutputTexturePages& pages, std::vector<TexturePage*>& createdPages,
                           MaterialDataOutputPageList& specificationPages);

// The identifier of every source face (its sub-mesh id, 0 without sub-mesh ids, or with
// bySubmesh off its connected component by position) and the colour of each identifier that
// occurs: pure red with its hue turned by u / count x 360 degrees, count being the largest
// identifier + 1 (in 64 bits).
void BuildMeshIdColors(const IMeshvaneMesh& source, bool bySubmesh, BakeOutputTexturePages& pages);

// Allocates the Displacement page at the scratch page's size and encodes every scratch texel
// into it (onto the baked range with normalize, else signed around 32767), then releases the
// scratch page. False when the page cannot be allocated.
bool EncodeDisplacementPage(BakeOutputTexturePages& pages, bool normalize);

// The Curvature page from the NormalObjectSpace page and the target's tangent frames at the
// context's texels: 32767 where a texel is not covered.
void ComputeCurvaturePage(BakeOutputTexturePages& pages, const BakeContext& context, float curvatureScale);

// The final size of an output page: (1024, 1024) without material data, else the material data's
// size for the name.
std::pair<uint32_t, uint32_t> GetFinalPageSize(const MeshvaneMaterialData* materialData, const char* pageName);

// Brings every created page except MeshID, then every specification page, to its final size. The
// Barycentric page takes each final texel whole from the working texel nearest its centre (its
// blue and alpha hold face indices, which filtering would mix); the others are resampled. False
// when a page cannot be resized (with its line).
bool ResizeToFinalSizes(const std::vector<TexturePage*>& createdPages, const MaterialDataOutputPageList& specificationPages,
                        const BakeOutputTexturePages& pages, const MeshvaneMaterialData* materialData);

// Reduces (or enlarges) the page to width x height by taking each new texel from the old texel
// that holds its centre. False, the page as it was, when memory cannot hold the new pixels.
bool ResizeByNearestTexel(TexturePageUInt16RGBA& page, uint32_t width, uint32_t height);

// Every texel's green g becomes 65535 - g.
void FlipGreenChannel(TexturePageUInt16RGB& page);

}  // namespace Meshvane
