/*
 * Plans, creates and finishes the pages of a bake run. One plan, drawn from the table of kinds and
 * the run's switches, gives both the page names and the pages, so the two agree in content and
 * order. Creation adds the pages to the material and leaves typed pointers in
 * BakeOutputTexturePages, the record the later passes read and write. Order matters among those
 * passes: the curvature pass needs the object-space normals at its own page's size, and the
 * displacement page has no pixels until its encoding, so both come before the change to final
 * sizes.
 */
#include "bake/BakeOutputPages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "bake/BakeEncoding.h"
#include "core/HueRotation.h"
#include "core/MessageLog.h"
#include "core/Rotation.h"
#include "material/FilterBands.h"
#include "material/MeshvaneMaterial.h"
#include "material/MeshvaneMaterialData.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

using PageType = TexturePageType;
using Component = TexturePageComponentType;
using Pixel = TexturePagePixelType;

// Row order sets creation order and differs from the enumeration's order, so rows are matched by
// Kind and not by index. A row's component and pixel types must agree with the class its kind is
// cast to in AssignPage, or AsTyped raises a fatal error. The three rows with false are made at
// the base size.
const BakeOutputPageRow kBakeOutputPageRows[13] = {
    {BakeOutputKind::NormalTangentSpace, "NormalTangentSpace", PageType::NormalMapTangentSpace, Component::UInt16, Pixel::RGB, true},
    {BakeOutputKind::NormalObjectSpace, "NormalObjectSpace", PageType::NormalMapObjectSpace, Component::UInt16, Pixel::RGB, true},
    {BakeOutputKind::Transfer, "Transfer", PageType::TransferMap, Component::UInt16, Pixel::RGB, true},
    {BakeOutputKind::Barycentric, "Barycentric", PageType::Barycentric, Component::UInt16, Pixel::RGBA, true},
    {BakeOutputKind::Opacity, "Opacity", PageType::Opacity, Component::UInt8, Pixel::RGBA, true},
    {BakeOutputKind::Curvature, "Curvature", PageType::CurvatureMap, Component::UInt16, Pixel::R, true},
    {BakeOutputKind::Position, "Position", PageType::PositionMap, Component::UInt16, Pixel::RGB, true},
    {BakeOutputKind::Displacement, "Displacement", PageType::DisplacementMap, Component::UInt16, Pixel::R, true},
    {BakeOutputKind::AmbientOcclusion, "AmbientOcclusion", PageType::AmbientOcclusion, Component::UInt8, Pixel::R, false},
    {BakeOutputKind::BentNormals, "BentNormals", PageType::BentNormals, Component::UInt16, Pixel::RGB, false},
    {BakeOutputKind::Thickness, "Thickness", PageType::ThicknessMap, Component::UInt16, Pixel::R, false},
    {BakeOutputKind::VertexColor, "VertexColor%i", PageType::Color, Component::UInt16, Pixel::RGBA, true},
    {BakeOutputKind::MeshID, "MeshID", PageType::MeshID, Component::UInt8, Pixel::RGB, true},
};

namespace {

using Vec3 = MeshvaneVector3<float>;

// Curvature alone therefore plans two pages, NormalObjectSpace and Curvature. A new kind needs a
// case here, or its row is skipped.
bool IsKindEnabled(BakeOutputKind kind, const BakeOutputSettings& s) {
  switch (kind) {
    case BakeOutputKind::NormalTangentSpace: return s.NormalTangentSpace;
    // The Curvature page is computed from the object-space normals.
    case BakeOutputKind::NormalObjectSpace: return s.NormalObjectSpace || s.Curvature;
    case BakeOutputKind::MeshID: return s.MeshID;
    case BakeOutputKind::VertexColor: return s.VertexColor;
    case BakeOutputKind::AmbientOcclusion: return s.AmbientOcclusion;
    case BakeOutputKind::BentNormals: return s.BentNormals;
    case BakeOutputKind::Thickness: return s.Thickness;
    case BakeOutputKind::Displacement: return s.Displacement;
    case BakeOutputKind::Position: return s.Position;
    case BakeOutputKind::Curvature: return s.Curvature;
    case BakeOutputKind::Transfer: return s.Transfer;
    case BakeOutputKind::Barycentric: return s.Barycentric;
    case BakeOutputKind::Opacity: return s.Opacity;
  }
  return false;
}

bool HasColorSet(const IMeshvaneMesh& mesh, uint32_t set) {
  // Starts at 0, so a call that leaves the count unwritten reads as an empty set.
  uint64_t count = 0;
  return mesh.GetWedgeColors(set, &count) && count != 0;
}

std::string VertexColorPageName(uint32_t set) {
  // The longest result is 11 letters, 10 digits and the terminator, 22 bytes, so nothing is cut
  // off.
  char name[32];
  std::snprintf(name, sizeof(name), "VertexColor%u", set);
  return name;
}

// The page the material made for a format the bake chose: its concrete class.
template <class Page>
Page* AsTyped(TexturePage* page) {
  // The cast yields null when the page is of another class, which turns a disagreement between a
  // table row and its AssignPage case into an error at creation instead of wrong pixel access
  // later.
  Page* typed = dynamic_cast<Page*>(page);
  if (!typed) RaiseFatalError(0, "%s", "bake output page has the format it was created with");
  return typed;
}

// Adds, allocates and clears one page. Null when the material refuses it or memory fails (each
// with its line).
TexturePage* AddAllocatedPage(MeshvaneMaterial& material, const char* name, TexturePageType type,
                              TexturePageComponentType componentType, TexturePagePixelType pixelType, uint32_t width,
                              uint32_t height) {
  TexturePage* page = material.AddTexturePage(name, type, componentType, pixelType);
  // A page whose allocation fails has already been added to the material and is not removed here.
  if (!page || !page->TryAllocate(width, height)) return nullptr;
  page->Clear();
  return page;
}

// Stores the created page of a kind in its member of the record.
void AssignPage(BakeOutputTexturePages& pages, BakeOutputKind kind, uint32_t colorSet, TexturePage* page) {
  switch (kind) {
    case BakeOutputKind::NormalTangentSpace: pages.NormalTangentSpace = AsTyped<TexturePageUInt16RGB>(page); break;
    case BakeOutputKind::NormalObjectSpace: pages.NormalObjectSpace = AsTyped<TexturePageUInt16RGB>(page); break;
    case BakeOutputKind::MeshID: pages.MeshID = AsTyped<TexturePageUInt8RGB>(page); break;
    // The only kind that uses colorSet. It indexes a four-entry array, so it must be below 4.
    case BakeOutputKind::VertexColor: pages.VertexColor[colorSet] = AsTyped<TexturePageUInt16RGBA>(page); break;
    case BakeOutputKind::AmbientOcclusion: pages.AmbientOcclusion = AsTyped<TexturePageUInt8R>(page); break;
    case BakeOutputKind::BentNormals: pages.BentNormals = AsTyped<TexturePageUInt16RGB>(page); break;
    case BakeOutputKind::Thickness: pages.Thickness = AsTyped<TexturePageUInt16R>(page); break;
    case BakeOutputKind::Displacement: pages.Displacement = AsTyped<TexturePageUInt16R>(page); break;
    case BakeOutputKind::Position: pages.Position = AsTyped<TexturePageUInt16RGB>(page); break;
    case BakeOutputKind::Curvature: pages.Curvature = AsTyped<TexturePageUInt16R>(page); break;
    case BakeOutputKind::Transfer: pages.Transfer = AsTyped<TexturePageUInt16RGB>(page); break;
    case BakeOutputKind::Barycentric: pages.Barycentric = AsTyped<TexturePageUInt16RGBA>(page); break;
    case BakeOutputKind::Opacity: pages.Opacity = AsTyped<TexturePageUInt8RGBA>(page); break;
  }
}

// Creates one built-in page: added (the two normal pages as Color, then given their type, so the
// material's limit of one normal map per space does not apply to them), marked as bake output
// and, except Displacement, allocated and cleared.
TexturePage* CreateBuiltInPage(const BakeOutputPageRow& row, const std::string& name, const BakeOutputPageRequest& request,
                               MeshvaneMaterial& material, BakeOutputTexturePages& pages) {
  const bool normalPage =
      row.Kind == BakeOutputKind::NormalTangentSpace || row.Kind == BakeOutputKind::NormalObjectSpace;
  uint32_t width = request.Width, height = request.Height;
  // With a Width of 4096 and a SuperSampling of 2 the base size is 4096 >> 2 = 1024. It is stored
  // first, so it stands when there is no material data.
  if (!row.BakeSize) {
    width = request.Width >> request.SuperSampling;
    height = request.Height >> request.SuperSampling;
    if (request.MaterialData) request.MaterialData->GetTexturePageSize(name.c_str(), &width, &height);
  }
  // Encoding needs the range of the whole page, known only once the surface pass is done, so the
  // values are first gathered as floats in a page outside the material. The scratch page is
  // allocated before the material's page is added: if memory fails, the material gains no
  // Displacement page.
  if (row.Kind == BakeOutputKind::Displacement) {
    auto scratch = std::make_shared<TexturePageFloat32R>(TexturePageType::DisplacementMap);
    scratch->SetName("DisplacementScratch");
    if (!scratch->TryAllocate(width, height)) return nullptr;
    scratch->Clear();
    scratch->SetBakeOutput(true);
    pages.DisplacementScratch = std::move(scratch);
    TexturePage* page = material.AddTexturePage(name.c_str(), row.Type, row.ComponentType, row.PixelType);
    if (page) page->SetBakeOutput(true);
    return page;
  }
  TexturePage* page = AddAllocatedPage(material, name.c_str(), normalPage ? TexturePageType::Color : row.Type,
                                       row.ComponentType, row.PixelType, width, height);
  if (!page) return nullptr;
  if (normalPage) page->SetType(row.Type);
  page->SetBakeOutput(true);
  return page;
}

// A built-in page a run creates: its row, its name and, for a VertexColor page, its colour set.
struct PlannedPage {
  // Points into the constant table, which outlives every plan.
  const BakeOutputPageRow* row;
  std::string name;
  uint32_t colorSet;
};

// The built-in pages of a run in creation order: each enabled kind once, VertexColor once per
// non-empty colour set of the source.
std::vector<PlannedPage> PlanBuiltInPages(const BakeOutputSettings& settings, const IMeshvaneMesh& source) {
  std::vector<PlannedPage> planned;
  for (const BakeOutputPageRow& row : kBakeOutputPageRows) {
    if (!IsKindEnabled(row.Kind, settings)) continue;
    if (row.Kind != BakeOutputKind::VertexColor) {
      planned.push_back(PlannedPage{&row, row.Name, 0});
      continue;
    }
    // The page number is the set's own number and not a running count: with only sets 0 and 2
    // filled, the pages are VertexColor0 and VertexColor2. The row's "VertexColor%i" is not used
    // as a page name.
    for (uint32_t set = 0; set < MESHVANE_MAX_MESH_COLORS; ++set)
      if (HasColorSet(source, set)) planned.push_back(PlannedPage{&row, VertexColorPageName(set), set});
  }
  return planned;
}

}  // namespace

// Works from the plan alone, without a material, so names can be known before a page exists. Pages
// from output specifications are not among them.
std::vector<std::string> CollectBakeOutputPageNames(const BakeOutputSettings& settings, const IMeshvaneMesh& source) {
  std::vector<std::string> names;
  for (const PlannedPage& page : PlanBuiltInPages(settings, source)) names.push_back(page.name);
  return names;
}

bool CreateBakeOutputPages(const BakeOutputPageRequest& request, MeshvaneMaterial& material,
                           BakeOutputTexturePages& pages, std::vector<TexturePage*>& createdPages,
                           MaterialDataOutputPageList& specificationPages) {
  // Settings and Source are dereferenced without a check and must be set. On a false return, the
  // pages made so far stay in the material and in the lists.
  const BakeOutputSettings& settings = *request.Settings;
  if (request.MaterialData && settings.UseMaterialDataOutputPages) {
    for (const NamedOutputTexturePageSpecification& entry : request.MaterialData->GetOutputTexturePageSpecifications()) {
      const OutputTexturePageSpecification& spec = entry.Specification;
      // Specification pages take the full bake size; the base-size rule of the built-in rows does
      // not apply to them.
      TexturePage* page = AddAllocatedPage(material, entry.Name.c_str(), spec.Type, spec.ComponentType, spec.PixelType,
                                           request.Width, request.Height);
      if (!page) return false;
      specificationPages.emplace_back(entry.Name, page);
    }
  }
  for (const PlannedPage& planned : PlanBuiltInPages(settings, *request.Source)) {
    TexturePage* page = CreateBuiltInPage(*planned.row, planned.name, request, material, pages);
    if (!page) return false;
    AssignPage(pages, planned.row->Kind, planned.colorSet, page);
    createdPages.push_back(page);
  }
  // Runs after the loop because the MeshID pointer is set there; without that page the identifiers
  // and colours are left as they were.
  if (pages.MeshID) BuildMeshIdColors(*request.Source, settings.MeshIDBySubmesh, pages);
  return true;
}

void BuildMeshIdColors(const IMeshvaneMesh& source, bool bySubmesh, BakeOutputTexturePages& pages) {
  const MeshvaneMesh& mesh = *MeshvaneMesh::Cast(&source);
  const uint32_t faceCount = mesh.GetFaceCount();
  // A reference into the record, so each branch below writes the face identifiers in place.
  std::vector<uint32_t>& ids = pages.MeshIDFaceIds;
  // The identifier count in 64 bits: a sub-mesh id of 0xFFFFFFFF gives 2^32, not 0.
  uint64_t count = 1;
  if (!bySubmesh) {
    std::vector<uint32_t> componentFaceCounts;
    mesh.GetFaceComponentsByPosition(ids, componentFaceCounts, 0.0f);
    count = componentFaceCounts.size();
  } else if (mesh.FaceSubMeshIndices.size() == faceCount && faceCount != 0) {
    // Used only when there is one id for every face. The test for zero faces keeps max_element
    // from returning the end of an empty range, which must not be dereferenced. Ids {0, 5} give a
    // count of 6.
    ids = mesh.FaceSubMeshIndices;
    count = uint64_t(*std::max_element(ids.begin(), ids.end())) + 1;
  } else {
    // All faces share identifier 0 and count stays 1, so the single colour is unturned red.
    ids.assign(faceCount, 0);
  }
  // Colours only for the identifiers that occur: ids are host data, and one colour for every
  // value below the largest would be billions of entries for an id near 2^32.
  std::vector<uint32_t> present;
  // The flag table costs one bit per possible identifier, so it is used only while that is at most
  // one more than the faces; it needs every id to be below count. Two faces with ids {0, 1} give
  // count 2 and take this branch; ids {0, 5} give 6, above 3, and are sorted instead. Both
  // branches leave the identifiers ascending and without duplicates.
  if (count <= uint64_t(faceCount) + 1) {
    std::vector<bool> seen(count, false);
    for (uint32_t id : ids) seen[id] = true;
    for (uint64_t u = 0; u < count; ++u)
      if (seen[u]) present.push_back(uint32_t(u));
  } else {
    // A copy, because sorting ids itself would break its match with the faces.
    present = ids;
    std::sort(present.begin(), present.end());
    present.erase(std::unique(present.begin(), present.end()), present.end());
  }
  pages.MeshIDColors.clear();
  pages.MeshIDColors.reserve(present.size());
  const MeshvaneColorRGBA<float> red(1.0f, 0.0f, 0.0f, 1.0f);
  for (uint32_t u : present) {
    // The divisor is the identifier count, not the number that occur: with ids {0, 5}, identifier
    // 5 gets 5 / 6 x 360 = 300 degrees. Adding a larger id therefore changes the colours of the
    // others, except 0.
    const float share = float(u) / float(count);
    pages.MeshIDColors[u] = ColorToUInt8RGB(RotateHue(red, share * 360.0f));
  }
}

// Needs both displacement pages set, and DisplacementMin and DisplacementMax final for the whole
// surface pass. If allocation fails, the scratch page is kept.
bool EncodeDisplacementPage(BakeOutputTexturePages& pages, bool normalize) {
  const TexturePageFloat32R& scratch = *pages.DisplacementScratch;
  TexturePageUInt16R& page = *pages.Displacement;
  if (!page.TryAllocate(scratch.GetWidth(), scratch.GetHeight())) return false;
  const float minimum = pages.DisplacementMin, maximum = pages.DisplacementMax;
  // The signed encoding uses one scale for both directions: a range of -0.2 to 0.5 gives magnitude
  // 0.5, while normalize uses the ends themselves.
  const float magnitude = std::max(std::fabs(minimum), std::fabs(maximum));
  // Avoids encoding with a scale of zero. A constant 0.3 is flat with normalize, since its range
  // is 0, but not without it, since its magnitude is 0.3.
  const bool flat = normalize ? maximum - minimum == 0.0f : magnitude == 0.0f;
  if (flat) {
    page.Clear();
  } else {
    const auto* values = scratch.GetPixels();
    auto* out = page.GetPixels();
    const uint64_t width = page.GetWidth();
    // Each band covers the texels from firstRow up to but not including endRow, so bands with
    // separate rows write separate texels.
    ForEachRowBand(page.GetHeight(), [&](uint64_t firstRow, uint64_t endRow) {
      for (uint64_t t = firstRow * width; t < endRow * width; ++t) {
        const float v = values[t][0];
        out[t][0] = normalize ? EncodeNormalizedDisplacement(v, minimum, maximum) : EncodeSignedDisplacement(v, magnitude);
      }
    });
  }
  // After this the pointer is null, so the page cannot be encoded a second time from the same
  // scratch.
  pages.DisplacementScratch.reset();
  return true;
}

void ComputeCurvaturePage(BakeOutputTexturePages& pages, const BakeContext& context, float curvatureScale) {
  if (pages.NormalObjectSpace == nullptr) RaiseFatalError(0, "%s", "outputTexturePages.NormalObjectSpace != nullptr");
  // The sizes must match because the neighbour lookup indexes the normals with the curvature
  // page's width. The context's face and weight pages are read with the same texel index.
  if (pages.NormalObjectSpace->GetWidth() != pages.Curvature->GetWidth())
    RaiseFatalError(0, "%s", "outputTexturePages.NormalObjectSpace->GetWidth() == outputTexturePages.Curvature->GetWidth()");
  if (pages.NormalObjectSpace->GetHeight() != pages.Curvature->GetHeight())
    RaiseFatalError(0, "%s",
                    "outputTexturePages.NormalObjectSpace->GetHeight() == outputTexturePages.Curvature->GetHeight()");
  const TexturePageUInt16RGB& normals = *pages.NormalObjectSpace;
  TexturePageUInt16R& curvature = *pages.Curvature;
  const uint32_t width = curvature.GetWidth(), height = curvature.GetHeight();
  const MeshvaneMesh& target = *MeshvaneMesh::Cast(context.TargetMesh);
  // The frame arrays are indexed by face corner, so the target needs a tangent, binormal and
  // normal for each one.
  const Vec3* tangents = target.WedgeTangents.data();
  const Vec3* binormals = target.WedgeBinormals.data();
  const Vec3* wedgeNormals = target.WedgeNormals.data();
  const auto* faces = context.TexelFaces.GetPixels();
  const Vec3* weights = context.TexelBarycentrics.GetPixels();

  // A neighbour's normal: each component decoded as 2c - 1, then normalised (zero stays zero).
  const auto neighbour = [&](uint32_t x, uint32_t y) {
    // Stored 0 decodes to -1 and 65535 to 1; 32767 gives about -0.00002, so a stored zero
    // component is only nearly zero.
    const auto& stored = normals.GetPixels()[uint64_t(y) * width + x];
    Vec3 n(2.0f * (float(stored[0]) / 65535.0f) - 1.0f, 2.0f * (float(stored[1]) / 65535.0f) - 1.0f,
           2.0f * (float(stored[2]) / 65535.0f) - 1.0f);
    n.Normalize();
    return n;
  };
  ForEachRowBand(height, [&](uint64_t firstRow, uint64_t endRow) {
    for (uint32_t y = uint32_t(firstRow); y < uint32_t(endRow); ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const uint64_t texel = uint64_t(y) * width + x;
        auto& out = curvature.GetPixels()[texel][0];
        if (!context.IsCovered(texel)) {
          out = 32767;
          continue;
        }
        // The left neighbour of column 0 is the last column, the upper neighbour of row 0 the last
        // row; the right and lower neighbours of the last column and row are the texel's own.
        const Vec3 left = neighbour(x == 0 ? width - 1 : x - 1, y);
        // Neighbours are read whether covered or not, so what the normal page holds just outside
        // the covered area affects the curvature along its edge.
        const Vec3 right = neighbour(std::min(x + 1, width - 1), y);
        const Vec3 up = neighbour(x, y == 0 ? height - 1 : y - 1);
        const Vec3 down = neighbour(x, std::min(y + 1, height - 1));
        // The target's frame at the texel, not normalised; rows T, B, N.
        const uint64_t corner = 3 * uint64_t(faces[texel][0]);
        const Vec3& b = weights[texel];
        // Face 7 has corners 21, 22 and 23; the texel's barycentric weights blend their tangents,
        // then their binormals and normals.
        const Vec3 t = tangents[corner] * b.x + tangents[corner + 1] * b.y + tangents[corner + 2] * b.z;
        const Vec3 bn = binormals[corner] * b.x + binormals[corner + 1] * b.y + binormals[corner + 2] * b.z;
        const Vec3 n = wedgeNormals[corner] * b.x + wedgeNormals[corner + 1] * b.y + wedgeNormals[corner + 2] * b.z;
        // The inverse takes object-space normals to coordinates along T, B and N, so the result
        // follows the surface's texture directions and not the object's axes.
        const MeshvaneMatrix3 inverse = MeshvaneMatrix3{{t.x, t.y, t.z, bn.x, bn.y, bn.z, n.x, n.y, n.z}}.Inverse();
        // Transform multiplies the row vector by the matrix: n' = n M^-1.
        const Vec3 a = inverse.Transform(left).Cross(inverse.Transform(right));
        const Vec3 c = inverse.Transform(up).Cross(inverse.Transform(down));
        // Equal neighbours have zero cross products and give 0.5. In an identity frame, left
        // (-0.6, 0, 0.8) and right (0.6, 0, 0.8) give a = (0, 0.96, 0); with up and down equal,
        // value is -0.96, and a scale of 0.25 gives 0.5 + 0.24 = 0.74. Normals that lean apart
        // thus raise the result for a positive scale.
        const float value = a.x - c.x - a.y - c.y;
        out = EncodeUnitIntervalToUInt16(0.5f - value * curvatureScale);
      }
    }
  });
}

std::pair<uint32_t, uint32_t> GetFinalPageSize(const MeshvaneMaterialData* materialData, const char* pageName) {
  uint32_t width = 1024, height = 1024;
  if (materialData) materialData->GetTexturePageSize(pageName, &width, &height);
  return {width, height};
}

bool ResizeToFinalSizes(const std::vector<TexturePage*>& createdPages, const MaterialDataOutputPageList& specificationPages,
                        const BakeOutputTexturePages& pages, const MeshvaneMaterialData* materialData) {
  const auto resize = [&](TexturePage* page) {
    const auto [width, height] = GetFinalPageSize(materialData, page->GetName());
    // A page already at its final size keeps its pixels untouched.
    if (page->GetWidth() == width && page->GetHeight() == height) return true;
    // Compared by pointer, so only the built-in Barycentric page takes this path; a specification
    // page of the same type goes through Resize.
    if (page == pages.Barycentric) return ResizeByNearestTexel(*pages.Barycentric, width, height);
    return page->Resize(width, height);
  };
  // MeshID keeps its working size. The first failure ends the work, with earlier pages already at
  // their final sizes.
  for (TexturePage* page : createdPages)
    if (page != pages.MeshID && !resize(page)) return false;
  for (const auto& [name, page] : specificationPages)
    if (!resize(page)) return false;
  return true;
}

bool ResizeByNearestTexel(TexturePageUInt16RGBA& page, uint32_t width, uint32_t height) {
  TexturePageUInt16RGBA resized(page.GetType());
  resized.SetName(page.GetName());
  // The new pixels are built in a separate page, so a failure here leaves the old ones intact.
  if (!resized.TryAllocate(width, height)) return false;
  const uint64_t oldWidth = page.GetWidth(), oldHeight = page.GetHeight();
  const auto* in = page.GetPixels();
  auto* out = resized.GetPixels();
  // The centre of new texel X lies at (X + 1/2) / width of the page, in old texel (2X + 1) x oldWidth
  // / (2 width), taken whole.
  std::vector<uint64_t> columns(width);
  // Worked out once, since every row uses the same columns. Reducing 4 columns to 2 takes 1 x 4 /
  // 4 = 1 and 3 x 4 / 4 = 3; enlarging 2 to 4 takes 0, 0, 1, 1.
  for (uint64_t x = 0; x < width; ++x) columns[x] = std::min(oldWidth - 1, (2 * x + 1) * oldWidth / (2 * uint64_t(width)));
  for (uint64_t y = 0; y < height; ++y) {
    const uint64_t row = std::min(oldHeight - 1, (2 * y + 1) * oldHeight / (2 * uint64_t(height)));
    // All four components come from one old texel, so weights and face index stay together.
    for (uint64_t x = 0; x < width; ++x) out[y * width + x] = in[row * oldWidth + columns[x]];
  }
  // Exchanges the pixels and keeps the page object, so pointers to it held by the material and the
  // record stay valid.
  page.SwapPixels(resized);
  return true;
}

void FlipGreenChannel(TexturePageUInt16RGB& page) {
  auto* pixels = page.GetPixels();
  const uint64_t count = page.GetPixelCount();
  // Stays within 0 to 65535 and undoes itself when applied twice: 32767 becomes 32768 and then
  // 32767 again.
  for (uint64_t t = 0; t < count; ++t) pixels[t][1] = uint16_t(65535 - pixels[t][1]);
}

}  // namespace Meshvane
