// Files the library writes from a table of random meshes and material data, checked field by field
// by the strict parser written from the tables, and read back by the library identical to what was
// written, floats bit for bit (NaN payloads included).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "MessageLogCapture.h"
#include "NativeFormatFixtures.h"
#include "ScratchFolder.h"
#include "material/NativeFormat.h"
#include "material/TexturePageFormats.h"

using namespace Meshvane;
using namespace nativetest;

namespace {

// One std::mt19937 feeds all the draws, and its sequence is fixed by the C++ standard. A seed
// therefore stands for one sequence of numbers, and adding, removing or reordering a draw changes
// what comes after it for the same seed.
class Random {
 public:
  explicit Random(uint32_t seed) : _engine(seed) {}
  // Gives 0 to n - 1. n must not be 0, since the remainder by zero is undefined; callers that pass
  // a container's size make sure first that it holds something.
  uint32_t Below(uint32_t n) { return uint32_t(_engine() % n); }
  // Below(100) gives 0 to 99, so Chance(30) holds for the thirty values 0 to 29.
  bool Chance(uint32_t percent) { return Below(100) < percent; }
  uint32_t Bits() { return uint32_t(_engine()); }
  // Any 32-bit pattern: NaNs with payloads, infinities, denormals and negative zero among them.
  float AnyFloat() { return FloatFromBits(Bits()); }
  // The length runs from 0 to maximumLength inclusive, so empty names occur. The bytes run from 1
  // to 255: a zero byte would cut the name short where it is passed on through c_str(), while
  // bytes above 127 stay in play.
  std::string Name(uint32_t maximumLength) {
    std::string name(Below(maximumLength + 1), '\0');
    for (char& c : name) c = char(1 + Below(255));
    return name;
  }
  template <class T, class Make>
  std::vector<T> Elements(size_t count, Make&& make) {
    // make runs once per element, in index order, so an array of n elements uses up n times the
    // draws of one element.
    std::vector<T> elements(count);
    for (T& element : elements) element = make();
    return elements;
  }

 private:
  std::mt19937 _engine;
};

// Braces evaluate their elements from left to right, so x, y and z take three consecutive draws in
// that order.
MeshvaneVector3<float> AnyVector3(Random& r) { return {r.AnyFloat(), r.AnyFloat(), r.AnyFloat()}; }

MeshvaneMesh RandomMesh(Random& r) {
  MeshvaneMesh mesh;
  // The counts are at least 1, so an array that gets filled is never empty, and an empty one means
  // it was left out. Wedges are three to a face: 7 faces make 21 wedges.
  const size_t faces = 1 + r.Below(30), vertices = 1 + r.Below(40), wedges = 3 * faces;
  mesh.FrontFaceWindingOrder = int32_t(r.Bits());
  mesh.MeshFormatType = int32_t(r.Bits());
  // Each array is decided by a draw of its own, so the meshes mix present and absent arrays
  // freely, and the element type is deduced from the array. At 60 percent, both cases turn up
  // often over the seeds.
  const auto maybe = [&](auto& array, size_t count, auto make) {
    if (r.Chance(60)) array = r.Elements<typename std::decay_t<decltype(array)>::value_type>(count, make);
  };
  maybe(mesh.FaceMaterialIndices, faces, [&] { return int32_t(r.Bits()); });
  maybe(mesh.FaceSmoothingGroups, faces, [&] { return r.Bits(); });
  maybe(mesh.FaceSubMeshIndices, faces, [&] { return r.Bits(); });
  maybe(mesh.VertexPositions, vertices, [&] { return AnyVector3(r); });
  maybe(mesh.VertexOptimizerWeights, vertices, [&] { return r.AnyFloat(); });
  // Indices stay below the vertex count drawn above, even when the vertex positions themselves
  // were left out.
  maybe(mesh.WedgeIndices, wedges, [&] { return r.Below(uint32_t(vertices)); });
  maybe(mesh.WedgeTangents, wedges, [&] { return AnyVector3(r); });
  maybe(mesh.WedgeBinormals, wedges, [&] { return AnyVector3(r); });
  maybe(mesh.WedgeNormals, wedges, [&] { return AnyVector3(r); });
  // Each set is drawn separately, so there can be holes, such as set 0 empty and set 2 filled. The
  // file has to keep a set's number and not just its order.
  for (auto& set : mesh.WedgeColors)
    maybe(set, wedges, [&] { return Color(r.AnyFloat(), r.AnyFloat(), r.AnyFloat(), r.AnyFloat()); });
  for (auto& channel : mesh.WedgeTexCoords)
    maybe(channel, wedges, [&] { return MeshvaneVector2<float>(r.AnyFloat(), r.AnyFloat()); });
  // Names are drawn independently of the arrays: a set without colours can have a name, and a
  // filled set can lack one.
  for (std::string& name : mesh.WedgeColorsNames)
    if (r.Chance(40)) name = r.Name(12);
  for (std::string& name : mesh.WedgeTexCoordsNames)
    if (r.Chance(40)) name = r.Name(12);
  if (r.Chance(50)) {
    // Resize has to come first, because the loop below fills the entries that exist by then. Each
    // vertex gets 1 to 6 influences, and joint indices may be any 32-bit value, negative ones
    // included.
    mesh.SkinnedVertexData.Resize(uint32_t(vertices), 1 + r.Below(6));
    for (MeshvaneJointWeight& entry : mesh.SkinnedVertexData.JointWeights)
      entry = {int32_t(r.Bits()), r.AnyFloat()};
  }
  return mesh;
}

// Material data with `materials` materials (IDs 0, 1, ...) whose pages run through the twelve formats
// starting at `firstFormat`, with random pixels, transforms and settings by name, some of them for
// names no page carries.
std::unique_ptr<MeshvaneMaterialData> RandomMaterialData(Random& r, uint32_t materials, uint32_t& nextFormat) {
  auto data = std::make_unique<MeshvaneMaterialData>();
  data->SetDefaultTexturePageSize(r.Bits(), r.Bits());
  // Names of the pages added so far, across all materials. It serves to repeat a name on a later
  // material and, at the end, to pick names for the settings.
  std::vector<std::string> names;
  for (uint32_t id = 0; id < materials; ++id) {
    MeshvaneMaterial* material = data->AddMaterial(r.Name(10).c_str(), int32_t(id));
    const uint32_t pages = r.Below(5);
    for (uint32_t p = 0; p < pages; ++p) {
      // nextFormat belongs to the caller and is never reset, so the next call goes on where this
      // one stopped. A count of 13 picks format 1, because 13 % 12 is 1. The count also moves on
      // when the page is refused below.
      const TexturePageFormat& format = kTexturePageFormats[nextFormat++ % 12];
      // The empty() check keeps Below from being called with 0. A repeated name may come from
      // another material, which gives two pages of one name in the file, or from this one, in
      // which case the page is refused.
      const std::string name = r.Chance(30) && !names.empty() ? names[r.Below(uint32_t(names.size()))] : r.Name(8);
      TexturePage* page = material->AddTexturePage(name.c_str(), TexturePageType(r.Below(18)), format.ComponentType,
                                                   format.PixelType);
      if (!page) continue;  // a name or normal map the material already has
      names.push_back(name);
      // About a fifth of the pages are never allocated, so pages without pixels are written too.
      // The others are 1 to 9 pixels on a side, odd sizes included.
      if (r.Chance(80)) {
        page->Allocate(1 + r.Below(9), 1 + r.Below(9));
        uint64_t bytes = 0;
        // GetData sets bytes, which bounds the loop below, so it must follow Allocate. Filling raw
        // bytes gives float pages arbitrary bit patterns as well.
        auto* pixels = static_cast<uint8_t*>(page->GetData(&bytes));
        for (uint64_t i = 0; i < bytes; ++i) pixels[i] = uint8_t(r.Bits());
      }
      TexturePageUVTransform transform;
      transform.ClampModeU = r.Below(3);
      transform.ClampModeV = r.Bits();
      transform.SwapUV = r.Chance(50);
      // The nine floats are drawn through pointers in a fixed order. They may be NaN, which is why
      // ExpectParsedMaterialData compares their bits.
      for (float* field : {&transform.OffsetU, &transform.OffsetV, &transform.RotationDegrees, &transform.RotationPivotU,
                           &transform.RotationPivotV, &transform.ScaleU, &transform.ScaleV, &transform.ScalePivotU,
                           &transform.ScalePivotV})
        *field = r.AnyFloat();
      page->SetUVTransform(transform);
      if (r.Chance(30)) material->SetDefaultColor(name.c_str(), Color(r.AnyFloat(), r.AnyFloat(), r.AnyFloat(), 1));
      if (page->HasAlphaChannel() && r.Chance(50)) material->SetOpacityTexturePage(page);
    }
    if (r.Chance(30)) material->SetDefaultColor(r.Name(6).c_str(), Color(0, 0, 0, 0));
  }
  // This name has 15 characters and random page names have at most 8, so no page can carry it. It
  // also keeps names from being empty when there are no materials, which Below needs.
  names.push_back("not a page name");
  // The same name can be picked in more than one round. The pointer from c_str() stays good
  // because names no longer changes.
  for (int i = 0; i < 4; ++i) {
    const char* name = names[r.Below(uint32_t(names.size()))].c_str();
    data->SetDefaultColor(name, Color(r.AnyFloat(), r.AnyFloat(), r.AnyFloat(), r.AnyFloat()));
    data->SetTexturePageSize(name, 1 + r.Below(5000), 1 + r.Below(5000));
    // The type and format are random and need not agree with the page of that name, so a writer
    // that stored these values instead of the page's would be caught.
    data->SetOutputTexturePageSpecification(name, TexturePageType(r.Below(18)), TexturePageComponentType(r.Below(3)),
                                            TexturePagePixelType(r.Below(4)));
  }
  return data;
}

// Colours are compared as bytes because a NaN is not equal to itself and -0 equals 0 under ==.
// ParsedColorBits gives the parsed side the same form.
std::string ColorBits(const Color& c) { return FloatBytes({c.r, c.g, c.b, c.a}); }
std::string ParsedColorBits(const ParsedColor& c) {
  LittleEndian bytes;
  for (uint32_t bits : c.Bits) bytes.U32(bits);
  return bytes.Bytes;
}

// What the file must say about the material data: the materials 0, 1, ... with their pages in
// name order, and settings by name only for names a page of those materials carries.
void ExpectParsedMaterialData(const MeshvaneMaterialData& data, const ParsedMaterialData& parsed) {
  uint32_t width = 0, height = 0;
  data.GetDefaultTexturePageSize(&width, &height);
  EXPECT_EQ(parsed.DefaultWidth, width);
  EXPECT_EQ(parsed.DefaultHeight, height);
  // The map sorts by name, the order expected of the settings in the file. Materials are walked by
  // rising ID and later ones overwrite, so if materials 0 and 2 both have a page of one name, the
  // page of material 2 stands for it.
  std::map<std::string, const TexturePage*> lastPageOfName;
  // Stops at the first unused ID: with IDs 0, 1 and 3, just the pages of 0 and 1 count.
  for (int32_t id = 0; data.GetMaterialWithID(id); ++id)
    for (const auto& entry : data.GetMaterialWithID(id)->GetTexturePages()) lastPageOfName[entry.first] = entry.second.get();
  std::vector<std::pair<std::string, std::string>> colors;  // name, stored bits
  std::vector<ParsedSpecification> specifications;
  std::vector<ParsedSize> sizes;
  for (const auto& [name, page] : lastPageOfName) {
    Color color;
    if (data.GetDefaultColor(name.c_str(), color)) colors.push_back({name, ColorBits(color)});
    // The data decides whether a specification is expected, but its type, component type and pixel
    // type are taken from the page and not from the stored specification.
    if (data.HasOutputTexturePageSpecification(name.c_str()))
      specifications.push_back({name, uint32_t(page->GetType()), uint32_t(page->GetComponentType()),
                                uint32_t(page->GetPixelType())});
    if (data.GetTexturePageSize(name.c_str(), &width, &height)) sizes.push_back({name, width, height});
  }
  std::vector<std::pair<std::string, std::string>> parsedColors;
  for (const ParsedColor& c : parsed.Colors) parsedColors.push_back({c.Name, ParsedColorBits(c)});
  EXPECT_EQ(parsedColors, colors);
  // The ASSERT returns from this function on a mismatch, which keeps the index loops below within
  // both lists.
  ASSERT_EQ(parsed.Specifications.size(), specifications.size());
  for (size_t i = 0; i < specifications.size(); ++i) {
    EXPECT_EQ(parsed.Specifications[i].Name, specifications[i].Name);
    EXPECT_EQ(parsed.Specifications[i].Type, specifications[i].Type);
    EXPECT_EQ(parsed.Specifications[i].ComponentType, specifications[i].ComponentType);
    EXPECT_EQ(parsed.Specifications[i].PixelType, specifications[i].PixelType);
  }
  ASSERT_EQ(parsed.Sizes.size(), sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(parsed.Sizes[i].Name, sizes[i].Name);
    EXPECT_EQ(parsed.Sizes[i].Width, sizes[i].Width);
    EXPECT_EQ(parsed.Sizes[i].Height, sizes[i].Height);
  }
  ASSERT_EQ(parsed.Materials.size(), data.GetMaterials().size());
  for (const ParsedMaterial& pm : parsed.Materials) {
    const MeshvaneMaterial& material = *data.GetMaterialWithID(int32_t(pm.ID));
    EXPECT_EQ(pm.Name, material.GetName());
    const TexturePage* opacity = material.GetOpacityTexturePage();
    EXPECT_EQ(pm.OpacityFlag, opacity ? 1u : 0u);
    EXPECT_EQ(pm.OpacityName, opacity ? opacity->GetName() : "");
    // Walks the file's colours in step with the material's pages, skipping pages without a colour.
    // With pages A, B and C and colours for A and C, entry 0 must be A and entry 1 must be C.
    size_t color = 0;
    for (const auto& entry : material.GetTexturePages()) {
      Color c;
      if (!material.GetDefaultColor(entry.first.c_str(), c)) continue;
      ASSERT_LT(color, pm.Colors.size());
      EXPECT_EQ(pm.Colors[color].Name, entry.first);
      EXPECT_EQ(ParsedColorBits(pm.Colors[color++]), ColorBits(c));
    }
    // Any entry left over would be a colour for a name that none of the material's pages carries.
    EXPECT_EQ(color, pm.Colors.size());
    ASSERT_EQ(pm.Pages.size(), material.GetTexturePageCount());
    for (uint32_t i = 0; i < pm.Pages.size(); ++i) {
      const ParsedPage& pp = pm.Pages[i];
      const TexturePage& page = *material.GetTexturePageAtIndex(i);
      EXPECT_EQ(pp.Name, page.GetName());
      EXPECT_EQ(pp.Type, uint32_t(page.GetType()));
      EXPECT_EQ(pp.ComponentType, uint32_t(page.GetComponentType()));
      EXPECT_EQ(pp.PixelType, uint32_t(page.GetPixelType()));
      EXPECT_EQ(pp.Width, page.GetWidth());
      EXPECT_EQ(pp.Height, page.GetHeight());
      const TexturePageUVTransform t = page.GetUVTransform();
      EXPECT_EQ(pp.ClampModeU, t.ClampModeU);
      EXPECT_EQ(pp.ClampModeV, t.ClampModeV);
      EXPECT_EQ(pp.SwapUV, t.SwapUV ? 1u : 0u);
      const float fields[] = {t.OffsetU, t.OffsetV, t.RotationDegrees, t.RotationPivotU, t.RotationPivotV,
                              t.ScaleU,  t.ScaleV,  t.ScalePivotU,     t.ScalePivotV};
      for (int f = 0; f < 9; ++f) EXPECT_EQ(pp.TransformBits[f], BitsOf(fields[f]));
      uint64_t bytes = 0;
      const void* pixels = page.GetData(&bytes);
      EXPECT_EQ(pp.Pixels, std::string(static_cast<const char*>(pixels), bytes));
    }
  }
}

void ExpectParsedMesh(const MeshvaneMesh& mesh, const ParsedMesh& parsed) {
  EXPECT_EQ(parsed.Winding, mesh.FrontFaceWindingOrder);
  EXPECT_EQ(parsed.FormatType, mesh.MeshFormatType);
  // The order is that of the record tags: index i has tag 8 + i and presence bit i. Vertex
  // positions, at index 3, have tag 11 and bit 0x8. Moving an entry would pair it with the wrong
  // tag.
  const std::string arrays[9] = {ElementBytes(mesh.FaceMaterialIndices), ElementBytes(mesh.FaceSmoothingGroups),
                                 ElementBytes(mesh.FaceSubMeshIndices),  ElementBytes(mesh.VertexPositions),
                                 ElementBytes(mesh.VertexOptimizerWeights), ElementBytes(mesh.WedgeIndices),
                                 ElementBytes(mesh.WedgeTangents),       ElementBytes(mesh.WedgeBinormals),
                                 ElementBytes(mesh.WedgeNormals)};
  for (uint32_t i = 0; i < 9; ++i) {
    EXPECT_EQ((parsed.Presence >> i) & 1, arrays[i].empty() ? 0u : 1u) << "array of tag " << 8 + i;
    // An absent record counts as an empty string, so an array that was left out matches.
    EXPECT_EQ(parsed.Arrays.count(8 + i) ? parsed.Arrays.at(8 + i) : "", arrays[i]) << "array of tag " << 8 + i;
  }
  // Goes through each channel number the mesh can hold, not just those in the file, so a channel
  // that was filled but not written shows up as a difference.
  const auto channels = [](const std::map<uint32_t, std::string>& parsedChannels, auto& source, auto bytesOf) {
    for (uint32_t c = 0; c < std::size(source); ++c)
      EXPECT_EQ(parsedChannels.count(c) ? parsedChannels.at(c) : "", bytesOf(source[c])) << "channel " << c;
  };
  channels(parsed.ColorSets, mesh.WedgeColors, [](const auto& a) { return ElementBytes(a); });
  channels(parsed.TexCoords, mesh.WedgeTexCoords, [](const auto& a) { return ElementBytes(a); });
  channels(parsed.ColorNames, mesh.WedgeColorsNames, [](const std::string& s) { return s; });
  channels(parsed.TexCoordNames, mesh.WedgeTexCoordsNames, [](const std::string& s) { return s; });
  const MeshvaneSkinnedVertexData& skin = mesh.SkinnedVertexData;
  EXPECT_EQ(parsed.HasSkin, skin.IsInitialized());
  // The skin's presence bit is bit 9, 0x200, right after the nine array bits.
  EXPECT_EQ((parsed.Presence >> 9) & 1, skin.IsInitialized() ? 1u : 0u);
  if (skin.IsInitialized()) {
    EXPECT_EQ(parsed.Influences, skin.InfluencesPerVertex);
    EXPECT_EQ(parsed.SkinVertices, skin.VertexCount);
    EXPECT_EQ(parsed.SkinEntries, ElementBytes(skin.JointWeights));
  }
}

// The library's reading of what it wrote: the same objects, checked through what the file holds.
void ExpectSameMaterialData(const MeshvaneMaterialData& written, const MeshvaneMaterialData& read,
                            const ParsedMaterialData& parsed) {
  // Reading the writer's objects and the reader's objects must say the same about the file.
  ExpectParsedMaterialData(read, parsed);
  // The call above ties the objects read to the parsed file, and the caller has already tied the
  // objects written to the same parse. What remains is that each written ID exists again with as
  // many pages.
  ASSERT_EQ(read.GetMaterials().size(), written.GetMaterials().size());
  for (const auto& material : written.GetMaterials()) {
    const MeshvaneMaterial* other = read.GetMaterialWithID(material->GetID());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->GetTexturePageCount(), material->GetTexturePageCount());
  }
}

TEST(NativeFormatRoundTrip, RandomMeshesAndMaterialDataOfEveryPageFormat) {
  meshtest::ScratchFolder folder;
  Meshvane::SetLogEchoEnabled(false);
  // Lives outside the loop so that the formats go on from seed to seed instead of starting again
  // at the first.
  uint32_t nextFormat = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Random r(seed);
    const std::unique_ptr<MeshvaneMaterialData> data = RandomMaterialData(r, r.Below(4), nextFormat);
    std::vector<MeshvaneMesh> meshes;
    // n is drawn once in the initialiser; in the condition it would be drawn anew on each pass.
    // With 0 meshes, the file holds material data alone.
    for (uint32_t i = 0, n = r.Below(4); i < n; ++i) meshes.push_back(RandomMesh(r));
    // The pointers are taken after the last push_back, because a growing vector moves its meshes
    // and would leave earlier pointers dangling.
    std::vector<const IMeshvaneMesh*> pointers;
    for (const MeshvaneMesh& mesh : meshes) pointers.push_back(&mesh);

    const std::string path = folder / "random.mvme";
    ASSERT_TRUE(SerialMeshFileFormat().WriteMeshes(pointers.data(), uint32_t(pointers.size()), data.get(), path.c_str()));
    const std::string bytes = meshtest::ReadBytes(path);
    ParsedFile parsed;
    // The parser reports a refusal by throwing. Catching it here keeps the seed's trace with the
    // message and ends the test at that seed.
    try {
      parsed = ParseNativeFile(bytes);
    } catch (const std::exception& error) {
      FAIL() << "the strict parser refuses the file: " << error.what();
    }
    ExpectParsedMaterialData(*data, parsed.MaterialData);
    ASSERT_EQ(parsed.Meshes.size(), meshes.size());
    for (size_t i = 0; i < meshes.size(); ++i) ExpectParsedMesh(meshes[i], parsed.Meshes[i]);

    const std::unique_ptr<MeshvaneMaterialData> readData(SerialMeshFileFormat().ReadMaterialData(path.c_str()));
    ASSERT_NE(readData, nullptr) << Meshvane::JoinLogLines();
    ExpectSameMaterialData(*data, *readData, parsed.MaterialData);
    for (uint32_t i = 0; i < meshes.size(); ++i) {
      const std::unique_ptr<MeshvaneMesh> read(SerialMeshFileFormat().ReadMesh(path.c_str(), i));
      ASSERT_NE(read, nullptr) << Meshvane::JoinLogLines();
      // The mesh read is held against the parse, which already matched the mesh written, so bit
      // equality follows without comparing floats by ==.
      ExpectParsedMesh(*read, parsed.Meshes[i]);
      // Names the file has no record for read back empty, as they were written.
      for (uint32_t c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c)
        EXPECT_EQ(read->WedgeTexCoordsNames[c], meshes[i].WedgeTexCoordsNames[c]);
    }
  }
  // nextFormat counts page attempts, and 24 is two rounds of the twelve formats.
  EXPECT_GE(nextFormat, 24u) << "every format at least twice";
  Meshvane::ClearLogLines();
  Meshvane::SetLogEchoEnabled(true);
}

}  // namespace
