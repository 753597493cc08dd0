// What the native-format tests share, written from the format's byte tables and sharing no code
// with the library's reader and writer: a little-endian byte builder, the golden file (the objects
// and the bytes they must write, composed here field by field) and a strict parser of whole files.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "material/MeshvaneMaterialData.h"
#include "mesh/MeshvaneMesh.h"

namespace nativetest {

using Meshvane::MeshvaneColorRGBA;
using Meshvane::MeshvaneJointWeight;
using Meshvane::MeshvaneVector2;
using Meshvane::MeshvaneVector3;
using Color = MeshvaneColorRGBA<float>;

// Copying the four bytes keeps the bit pattern, where a numeric cast would convert the integer's
// value instead.
inline float FloatFromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}
inline uint32_t BitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}
// A quiet NaN with a payload, which must survive a round trip bit for bit.
inline const float kNaNWithPayload = FloatFromBits(0x7FC01234u);
// Exponent bits all ones, top mantissa bit clear and mantissa not zero: a signalling NaN, here
// with the sign bit set as well. Arithmetic on it would set the quiet bit and change its bytes, so
// it may only be copied.
inline const float kSignallingNaN = FloatFromBits(0xFF800001u);

// ------------------------------------------------------------------------------------------------
// Little-endian bytes, one field at a time.

// A u32 count or length in a composed file: where it stands and the size of one unit of what it
// counts (1 for names and bytes, the element size for arrays, 0 for a number of records).
struct CountField {
  // Index of the field's first byte from the start of the composed bytes, not from the start of
  // its chunk.
  size_t Offset;
  uint32_t Unit;
  // Labels may repeat: the golden file has two "specification name length" fields, told apart by
  // their order in Counts.
  std::string Label;
};

class LittleEndian {
 public:
  LittleEndian& U32(uint32_t value) {
    // Lowest byte first: 504 is 0x1F8 and becomes F8 01 00 00.
    for (int i = 0; i < 4; ++i) Bytes.push_back(char((value >> (8 * i)) & 0xFF));
    return *this;
  }
  LittleEndian& U64(uint64_t value) {
    for (int i = 0; i < 8; ++i) Bytes.push_back(char((value >> (8 * i)) & 0xFF));
    return *this;
  }
  // The conversion to unsigned wraps modulo 2^32, so -1 is stored as FF FF FF FF.
  LittleEndian& I32(int32_t value) { return U32(uint32_t(value)); }
  // Goes through the bit pattern, so NaN payloads and the sign of -0.0 reach the file unchanged.
  LittleEndian& F32(float value) { return U32(BitsOf(value)); }
  // Appends the bytes as they are, with no length and no terminator. The caller writes the length
  // first, through Count.
  LittleEndian& Raw(std::string_view bytes) {
    Bytes.append(bytes);
    return *this;
  }
  // A count or length the reader trusts, recorded for the hostile variants.
  LittleEndian& Count(uint32_t value, uint32_t unit, std::string label) {
    // The offset is taken before U32 appends, so it points at the count itself. In the golden file
    // the material count stands at 32: 12 bytes of chunk header, then tag 8, reserved field 4 and
    // chunk size 8.
    Counts.push_back({Bytes.size(), unit, std::move(label)});
    return U32(value);
  }
  // Overwrites eight bytes that were appended earlier and never grows the buffer, so offset + 8
  // must not pass Size(). The indexing is unchecked.
  void PutU64(size_t offset, uint64_t value) {
    for (int i = 0; i < 8; ++i) Bytes[offset + i] = char((value >> (8 * i)) & 0xFF);
  }
  size_t Size() const { return Bytes.size(); }

  std::string Bytes;
  std::vector<CountField> Counts;
};

// Edits a finished file in place. The length stays the same, so offsets recorded in CountField
// remain valid after a patch; the four bytes must already exist.
inline void PatchU32(std::string& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = char((value >> (8 * i)) & 0xFF);
}
inline void PatchU64(std::string& bytes, size_t offset, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[offset + i] = char((value >> (8 * i)) & 0xFF);
}
inline uint32_t ReadU32(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  // Runs from the highest byte down, shifting as it goes. The uint8_t cast matters where char is
  // signed: a byte FF would otherwise extend to FFFFFFFF and overwrite the bits already read. at()
  // throws std::out_of_range past the end.
  for (int i = 3; i >= 0; --i) value = (value << 8) | uint8_t(bytes.at(offset + i));
  return value;
}
inline uint64_t ReadU64(const std::string& bytes, size_t offset) {
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  return uint64_t(ReadU32(bytes, offset)) | (uint64_t(ReadU32(bytes, offset + 4)) << 32);
}

// Bytes per pixel by the format's codes: components 1, 2, 4 bytes (UInt8, UInt16, Float32) times
// 1 to 4 channels (R, RG, RGB, RGBA); 0 for any other code.
inline uint32_t BytesPerPixel(uint32_t componentType, uint32_t pixelType) {
  static const uint32_t kComponentBytes[3] = {1, 2, 4};
  // Must come before the table lookup, which has three entries. Float32 RGBA is codes 2 and 3 and
  // gives 4 * (3 + 1) = 16; UInt16 RGB is codes 1 and 2 and gives 2 * 3 = 6.
  if (componentType > 2 || pixelType > 3) return 0;
  return kComponentBytes[componentType] * (pixelType + 1);
}

// ------------------------------------------------------------------------------------------------
// The golden file: material data of two written materials (IDs 0 and 1) and one after a gap (ID 3),
// pages of six formats (one of width 0), every UV transform field set, an opacity page, default
// colours at both levels, a page size and output specifications; one mesh with every array, colour
// sets 0 and 2, texture channels 0, 1 and 7, channel names and a skin of three influences.

struct GoldenPage {
  std::string Name;
  // The enums are held as raw codes, so the composer writes them directly and the builder casts
  // them back to the library's types.
  uint32_t Type, ComponentType, PixelType, Width, Height;
  Meshvane::TexturePageUVTransform Transform;
  // The stored bytes of the page. The size must equal Width x Height x bytes per pixel, since the
  // builder copies this many bytes into a page allocated from Width and Height.
  std::string Pixels;
};

struct GoldenMaterial {
  int32_t ID;
  std::string Name;
  std::string OpacityPage;  // empty: none
  std::vector<std::pair<std::string, Color>> Colors;           // written, in name order
  std::vector<std::pair<std::string, Color>> UnwrittenColors;  // for names no page of the material carries
  std::vector<GoldenPage> Pages;                               // in name order
};

// Lays floats out as a page stores them, four little-endian bytes each, with NaN bits kept.
inline std::string FloatBytes(std::initializer_list<float> values) {
  LittleEndian bytes;
  for (float value : values) bytes.F32(value);
  return bytes.Bytes;
}

// The one source for both the objects and the expected bytes, so a value changed here changes both
// sides. The composer writes the first two entries, which makes the order of the returned vector
// significant.
inline std::vector<GoldenMaterial> GoldenMaterials() {
  using T = Meshvane::TexturePageType;
  // Fields that stand next to each other in the page record hold different values, so writing two
  // neighbours in the wrong order changes the bytes.
  Meshvane::TexturePageUVTransform everyField;
  everyField.ClampModeU = 1;
  everyField.ClampModeV = 2;
  everyField.SwapUV = true;
  everyField.OffsetU = 0.125f;
  everyField.OffsetV = -0.25f;
  everyField.RotationDegrees = 30.0f;
  everyField.RotationPivotU = 0.5f;
  everyField.RotationPivotV = 0.25f;
  everyField.ScaleU = 2.0f;
  everyField.ScaleV = 0.5f;
  everyField.ScalePivotU = 0.75f;
  everyField.ScalePivotV = 0.1f;
  // Sets one field and leaves the others at the type's defaults, which the composer reads from the
  // same object.
  Meshvane::TexturePageUVTransform plain;
  plain.OffsetU = -1.5f;

  GoldenMaterial body{0, "Body", "Opacity", {{"Roughness", Color(0.5f, 0.25f, 0.125f, 1.0f)}},
                      {{"Nothing", Color(1, 0, 0, 1)}}, {}};
  // The explicit length is needed because the pixels contain zero bytes, at which a plain C string
  // would end. 3 x 2 pixels of 4 bytes make 24.
  const std::string colorPixels("\x01\x02\x03\xFF\x10\x20\x30\x80\x00\x00\x00\x00"
                                "\xFE\xFD\xFC\xFB\x7F\x80\x81\x82\x11\x22\x33\x44", 24);
  body.Pages.push_back({"Color", uint32_t(T::Color), 0, 3, 3, 2, everyField, colorPixels});
  body.Pages.push_back({"Opacity", uint32_t(T::Opacity), 0, 0, 2, 2, {}, std::string("\x00\x40\x80\xFF", 4)});
  // Two Float32 values of one channel: a NaN payload and a negative zero, both of which a
  // comparison by value would fail to check.
  body.Pages.push_back({"Roughness", uint32_t(T::Roughness), 2, 0, 2, 1, plain, FloatBytes({kNaNWithPayload, -0.0f})});
  GoldenMaterial trim{1, "Trim", "", {}, {}, {}};
  trim.Pages.push_back({"Color", uint32_t(T::Color), 2, 3, 1, 1, {},
                        FloatBytes({1.0f, -2.5f, std::numeric_limits<float>::infinity(), kSignallingNaN})});
  // No pixels and no bytes, yet the page still gets a record, with width, height and byte count 0.
  trim.Pages.push_back({"Empty", uint32_t(T::Mask), 1, 1, 0, 0, {}, ""});
  // 1 x 2 pixels of three UInt16 channels, 12 bytes. The components read 1, 2, 3, 65535, 32768 and
  // 0x1234, low byte first.
  trim.Pages.push_back({"Normals", uint32_t(T::NormalMapTangentSpace), 1, 2, 1, 2, {},
                        std::string("\x01\x00\x02\x00\x03\x00\xFF\xFF\x00\x80\x34\x12", 12)});
  // ID 2 is not used, so this material lies past the gap and the composed file has no record of
  // it.
  GoldenMaterial orphan{3, "Orphan", "", {}, {}, {}};
  orphan.Pages.push_back({"Lost", uint32_t(T::Color), 0, 0, 1, 1, {}, std::string("\x07", 1)});
  return {body, trim, orphan};
}

// Settings by page name of the golden material data. Only names a written page carries reach the
// file: "Unused" and "Ghost" do not; the specification of "Color" is stored as the formats of the
// last "Color" page (material 1's Float32 RGBA), not as what was set.
inline constexpr uint32_t kGoldenDefaultWidth = 500, kGoldenDefaultHeight = 250;  // stored as 504 x 256
// Shared by the builder and the composer, so the object and its expected record cannot drift
// apart.
inline const Color kGoldenColorDefault = Color(0.25f, 0.5f, 0.75f, 1.0f);

inline std::unique_ptr<Meshvane::MeshvaneMaterialData> BuildGoldenMaterialData() {
  using namespace Meshvane;
  auto data = std::make_unique<MeshvaneMaterialData>();
  // The composed chunk expects 504 and 256, the next multiples of 8: 63 x 8 and 32 x 8.
  data->SetDefaultTexturePageSize(kGoldenDefaultWidth, kGoldenDefaultHeight);
  data->SetDefaultColor("Color", kGoldenColorDefault);
  data->SetDefaultColor("Unused", Color(0, 1, 0, 1));
  data->SetTexturePageSize("Roughness", 100, 60);  // stored as 104 x 64
  data->SetTexturePageSize("Ghost", 32, 32);
  data->SetOutputTexturePageSpecification("Color", TexturePageType::Roughness, TexturePageComponentType::UInt16,
                                          TexturePagePixelType::R);
  // Differs on purpose from the page that carries the name: the expected record for "Opacity"
  // holds that page's own type with UInt8 and R, codes 4, 0 and 0.
  data->SetOutputTexturePageSpecification("Opacity", TexturePageType::Color, TexturePageComponentType::Float32,
                                          TexturePagePixelType::RGBA);
  data->SetOutputTexturePageSpecification("Ghost", TexturePageType::Color, TexturePageComponentType::UInt8,
                                          TexturePagePixelType::R);
  // Added out of ID order: the file takes them by ID.
  const std::vector<GoldenMaterial> materials = GoldenMaterials();
  // Adds IDs 3, 1 and 0 in turn.
  for (size_t m : {size_t(2), size_t(1), size_t(0)}) {
    const GoldenMaterial& g = materials[m];
    MeshvaneMaterial* material = data->AddMaterial(g.Name.c_str(), g.ID);
    // Pages go in backwards, "Roughness" before "Opacity" before "Color" for the first material.
    // The expected bytes have them in name order, so a writer that kept insertion order would not
    // match.
    for (auto it = g.Pages.rbegin(); it != g.Pages.rend(); ++it) {
      TexturePage* page =
          material->AddTexturePage(it->Name.c_str(), TexturePageType(it->Type), TexturePageComponentType(it->ComponentType),
                                   TexturePagePixelType(it->PixelType));
      // The page named "Empty" is not allocated and is expected in the file with width and height
      // 0.
      if (it->Width && it->Height) {
        page->Allocate(it->Width, it->Height);
        std::memcpy(page->GetData(), it->Pixels.data(), it->Pixels.size());
      }
      page->SetUVTransform(it->Transform);
    }
    // Has to follow the page loop, because the opacity page is looked up by name among the pages
    // just added.
    if (!g.OpacityPage.empty()) material->SetOpacityTexturePage(material->GetTexturePage(g.OpacityPage.c_str()));
    for (const auto& [name, color] : g.Colors) material->SetDefaultColor(name.c_str(), color);
    // The object carries these colours but the expected bytes do not: "Body" has two default
    // colours set here and a colour count of 1 in the file.
    for (const auto& [name, color] : g.UnwrittenColors) material->SetDefaultColor(name.c_str(), color);
  }
  return data;
}

// A quad of two triangles: 2 faces, 4 vertices and 6 wedges, three to a face. The array lengths
// must agree with these numbers. Builder and composer each make their own instance and get equal
// values.
struct GoldenMeshArrays {
  std::vector<int32_t> FaceMaterialIndices{0, 1};
  // The second group uses the top bit, which would turn negative if it were handled as a signed
  // number.
  std::vector<uint32_t> FaceSmoothingGroups{1, 0x80000000u};
  std::vector<uint32_t> FaceSubMeshIndices{0, 7};
  // The last z is a negative zero. It compares equal to 0 but its bytes differ, so only a
  // comparison of bits notices its loss.
  std::vector<MeshvaneVector3<float>> VertexPositions{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, -0.0f}};
  std::vector<float> VertexOptimizerWeights{1.0f, 0.5f, 0.25f, kNaNWithPayload};
  std::vector<uint32_t> WedgeIndices{0, 1, 2, 0, 2, 3};
  // One vector for each of the six wedges. The base tells tangents, binormals and normals apart:
  // base 3 at i = 2 gives (5, 1, 6).
  std::vector<MeshvaneVector3<float>> Frame(float base) const {
    std::vector<MeshvaneVector3<float>> v;
    for (int i = 0; i < 6; ++i) v.push_back({base + i, base - i, base * i});
    return v;
  }
  // Within a set only green changes from wedge to wedge; the base separates the sets in red and
  // blue.
  std::vector<Color> Colors(float base) const {
    std::vector<Color> v;
    for (int i = 0; i < 6; ++i) v.push_back(Color(base, base + 0.1f * i, 1.0f - base, 0.5f));
    return v;
  }
  // Steps and bases are exact in binary: base 7 at i = 1 gives (7.25, 6.875).
  std::vector<MeshvaneVector2<float>> TexCoords(float base) const {
    std::vector<MeshvaneVector2<float>> v;
    for (int i = 0; i < 6; ++i) v.push_back({base + 0.25f * i, base - 0.125f * i});
    return v;
  }
  // Twelve entries, the three of one vertex side by side. Vertex 2 gets joints 2 and 3 at 0.5 each
  // and a third entry of joint -1 with weight 0, so the weights of a vertex add up to 1.
  std::vector<MeshvaneJointWeight> Skin() const {
    std::vector<MeshvaneJointWeight> v;
    for (int vertex = 0; vertex < 4; ++vertex)
      for (int k = 0; k < 3; ++k) v.push_back({k == 2 ? -1 : vertex + k, k == 2 ? 0.0f : 0.5f});
    return v;
  }
};
// Colour set 3 and channel 5 have names but no elements: names are stored on their own.
inline const std::map<uint32_t, std::string> kGoldenColorNames{{0, "Paint"}, {2, "Dirt"}, {3, "Spare"}};
// Index 7 is the last of the eight channel slots the parser accepts.
inline const std::map<uint32_t, std::string> kGoldenTexCoordNames{{0, "UV"}, {1, "Lightmap"}, {5, "Unused"}, {7, "Detail"}};

inline Meshvane::MeshvaneMesh BuildGoldenMesh() {
  const GoldenMeshArrays g;
  Meshvane::MeshvaneMesh mesh;
  mesh.FrontFaceWindingOrder = 0;
  mesh.MeshFormatType = 1;
  mesh.FaceMaterialIndices = g.FaceMaterialIndices;
  mesh.FaceSmoothingGroups = g.FaceSmoothingGroups;
  mesh.FaceSubMeshIndices = g.FaceSubMeshIndices;
  mesh.VertexPositions = g.VertexPositions;
  mesh.VertexOptimizerWeights = g.VertexOptimizerWeights;
  mesh.WedgeIndices = g.WedgeIndices;
  mesh.WedgeTangents = g.Frame(1.0f);
  mesh.WedgeBinormals = g.Frame(2.0f);
  mesh.WedgeNormals = g.Frame(3.0f);
  mesh.WedgeColors[0] = g.Colors(0.0f);
  // Set 1 stays empty. The file then holds records for sets 0 and 2 only, so the index in a record
  // cannot be replaced by the record's position.
  mesh.WedgeColors[2] = g.Colors(0.5f);
  mesh.WedgeTexCoords[0] = g.TexCoords(0.0f);
  mesh.WedgeTexCoords[1] = g.TexCoords(1.0f);
  mesh.WedgeTexCoords[7] = g.TexCoords(7.0f);
  for (const auto& [c, name] : kGoldenColorNames) mesh.WedgeColorsNames[c] = name;
  for (const auto& [c, name] : kGoldenTexCoordNames) mesh.WedgeTexCoordsNames[c] = name;
  // Must come before the copy below, which needs room for 4 x 3 entries. The raw copy relies on
  // the entries being stored vertex by vertex, as Skin() lists them.
  mesh.SkinnedVertexData.Resize(4, 3);
  const std::vector<MeshvaneJointWeight> skin = g.Skin();
  std::memcpy(mesh.SkinnedVertexData.GetData(), skin.data(), skin.size() * sizeof(MeshvaneJointWeight));
  return mesh;
}

// --- The golden bytes, from the tables. ---

inline void ComposeChunkHeader(LittleEndian& out) { out.Raw("MVMF").U64(1); }
// The chunk size at offset 12 of the header record's body... counted from the end of the chunk header.
inline void ComposeChunkSize(LittleEndian& out, size_t afterChunkHeader) {
  // Fills in the size that was written as 0 when the record began, so it must run after the
  // chunk's last record. The 12 bytes skipped are the tag (8) and the reserved field (4). The size
  // counts from that tag and leaves out the 12-byte chunk header.
  out.PutU64(afterChunkHeader + 12, out.Size() - afterChunkHeader);
}

// Tag, reserved field, four channels and name length take 32 bytes before the name, so the record
// for "Color" is 37 bytes. The same record serves the material data and the single materials.
inline void ComposeColorRecord(LittleEndian& out, const std::string& name, const Color& c, const std::string& label) {
  out.U64(5).U32(0).F32(c.r).F32(c.g).F32(c.b).F32(c.a).Count(uint32_t(name.size()), 1, label + " name length").Raw(name);
}

inline void ComposePage(LittleEndian& out, const GoldenPage& p, const std::string& label) {
  // The fixed part is 92 bytes, with both lengths ahead of both variable parts. The first "Color"
  // page therefore takes 92 + 5 + 24 = 121 bytes.
  const auto& t = p.Transform;
  out.U64(4).U32(0).U32(p.Type).U32(p.ComponentType).U32(p.PixelType).U32(p.Width).U32(p.Height);
  out.U32(t.ClampModeU).U32(t.ClampModeV).U32(t.SwapUV ? 1 : 0);
  out.F32(t.OffsetU).F32(t.OffsetV).F32(t.RotationDegrees).F32(t.RotationPivotU).F32(t.RotationPivotV);
  out.F32(t.ScaleU).F32(t.ScaleV).F32(t.ScalePivotU).F32(t.ScalePivotV);
  out.Count(uint32_t(p.Name.size()), 1, label + " name length");
  // Only the low half of the 64-bit byte count is recorded as a count field, so patching that
  // field as a u32 leaves the high half 0.
  out.Count(uint32_t(p.Pixels.size()), 1, label + " pixel byte count").U32(0);  // the u64's high half
  out.Raw(p.Name).Raw(p.Pixels);
}

inline void ComposeGoldenMaterialChunk(LittleEndian& out) {
  const std::vector<GoldenMaterial> materials = GoldenMaterials();
  ComposeChunkHeader(out);
  // Start of the header record, kept for ComposeChunkSize at the end.
  const size_t afterHeader = out.Size();
  // The U64(0) holds the place of the chunk size. The material count is 2 although the data holds
  // three materials, because the one with ID 3 is not written.
  out.U64(2).U32(0).U64(0).Count(2, 0, "material count").U32(504).U32(256);
  out.Count(1, 0, "default colour count").Count(1, 0, "page size count").Count(2, 0, "specification count");
  ComposeColorRecord(out, "Color", kGoldenColorDefault, "default colour");
  // Specifications follow the colours, before the sizes; each carries its page's own formats.
  out.U64(7).U32(0).U32(0).U32(2).U32(3).Count(5, 1, "specification name length").Raw("Color");
  out.U64(7).U32(0).U32(4).U32(0).U32(0).Count(7, 1, "specification name length").Raw("Opacity");
  out.U64(6).U32(0).U32(104).U32(64).Count(9, 1, "page size name length").Raw("Roughness");
  // Stops before the third material, in line with the count of 2 above.
  for (size_t m = 0; m < 2; ++m) {
    const GoldenMaterial& g = materials[m];
    const std::string label = "material " + std::to_string(m);
    out.U64(3).U32(0).U32(uint32_t(g.ID)).Count(uint32_t(g.Pages.size()), 0, label + " page count");
    out.Count(uint32_t(g.Name.size()), 1, label + " name length").U32(g.OpacityPage.empty() ? 0 : 1);
    if (g.OpacityPage.empty())
      out.U32(0);  // not read without the flag
    else
      out.Count(uint32_t(g.OpacityPage.size()), 1, label + " opacity name length");
    out.Count(uint32_t(g.Colors.size()), 0, label + " colour count");
    // The names follow the whole block of counts, material name first. Without an opacity page the
    // second Raw appends nothing.
    out.Raw(g.Name).Raw(g.OpacityPage);
    for (const auto& [name, color] : g.Colors) ComposeColorRecord(out, name, color, label + " colour");
    for (const GoldenPage& page : g.Pages) ComposePage(out, page, label + " page " + page.Name);
  }
  ComposeChunkSize(out, afterHeader);
}

// Appends the elements as they lie in memory. That equals the file layout on a little-endian
// machine with element types that have no padding, such as the 12-byte vectors and 16-byte colours
// used here.
template <class T>
void ComposeElements(LittleEndian& out, const std::vector<T>& elements) {
  out.Raw(std::string_view(reinterpret_cast<const char*>(elements.data()), elements.size() * sizeof(T)));
}

inline void ComposeGoldenMeshChunk(LittleEndian& out) {
  const GoldenMeshArrays g;
  ComposeChunkHeader(out);
  const size_t afterHeader = out.Size();
  // Winding order 0, format type 1, then the presence bits: bits 0 to 8 for the arrays with tags 8
  // to 16 and bit 9 for the skin, all set.
  out.U64(1).U32(0).U64(0).I32(0).I32(1).U32(0x3FF);
  out.Count(2, 0, "colour set count").Count(3, 0, "uv channel count");
  out.Count(3, 0, "colour name count").Count(4, 0, "uv name count");
  // The size given here is only recorded as the unit of the count; the bytes appended come from
  // sizeof the element type. The two must agree.
  const auto array = [&](uint64_t tag, const auto& elements, uint32_t size, const char* label) {
    out.U64(tag).U32(0).Count(uint32_t(elements.size()), size, label);
    ComposeElements(out, elements);
  };
  array(8, g.FaceMaterialIndices, 4, "face material count");
  array(9, g.FaceSmoothingGroups, 4, "smoothing group count");
  array(10, g.FaceSubMeshIndices, 4, "sub-mesh count");
  array(11, g.VertexPositions, 12, "position count");
  array(12, g.VertexOptimizerWeights, 4, "weight count");
  array(13, g.WedgeIndices, 4, "wedge index count");
  array(14, g.Frame(1.0f), 12, "tangent count");
  array(15, g.Frame(2.0f), 12, "binormal count");
  array(16, g.Frame(3.0f), 12, "normal count");
  // As the array record, with the channel's index between the reserved field and the count.
  const auto channel = [&](uint64_t tag, uint32_t index, const auto& elements, uint32_t size, std::string label) {
    out.U64(tag).U32(0).U32(index).Count(uint32_t(elements.size()), size, label);
    ComposeElements(out, elements);
  };
  channel(17, 0, g.Colors(0.0f), 16, "colour set 0 count");
  channel(17, 2, g.Colors(0.5f), 16, "colour set 2 count");
  channel(19, 0, g.TexCoords(0.0f), 8, "uv 0 count");
  channel(19, 1, g.TexCoords(1.0f), 8, "uv 1 count");
  channel(19, 7, g.TexCoords(7.0f), 8, "uv 7 count");
  // Names come after the elements of both kinds of channel, so tag 18 follows tag 19. Set 3 has a
  // name record here and no element record above.
  for (const auto& [c, name] : kGoldenColorNames)
    out.U64(18).U32(0).U32(c).Count(uint32_t(name.size()), 1, "colour name length").Raw(name);
  for (const auto& [c, name] : kGoldenTexCoordNames)
    out.U64(20).U32(0).U32(c).Count(uint32_t(name.size()), 1, "uv name length").Raw(name);
  // Three fields describe one array: 3 influences x 4 vertices = 12 entries. Only the entry count
  // has a unit, 8 bytes for a joint index and a weight.
  out.U64(21).U32(0).Count(3, 0, "skin influences").Count(4, 0, "skin vertex count").Count(12, 8, "skin entry count");
  ComposeElements(out, g.Skin());
  ComposeChunkSize(out, afterHeader);
}

struct GoldenFile {
  std::string Bytes;
  // Also the offset at which the mesh chunk starts, since the material chunk comes first.
  size_t MaterialChunkSize = 0;
  std::vector<CountField> Counts;
};

inline GoldenFile ComposeGoldenFile() {
  // Both chunks go into one buffer, which keeps the recorded offsets counted from the start of the
  // file.
  LittleEndian out;
  ComposeGoldenMaterialChunk(out);
  const size_t materialChunk = out.Size();
  ComposeGoldenMeshChunk(out);
  return {out.Bytes, materialChunk, out.Counts};
}

// Where the `occurrence`th count field of the golden file with this label stands; the index of a
// channel record stands 4 bytes before its count or name length.
inline size_t CountOffset(const GoldenFile& golden, const std::string& label, int occurrence = 0) {
  // The occurrence is counted down only when the label matches, because && stops at the first
  // false operand. With "specification name length" and 1, the first match lowers it to 0 and the
  // second, for "Opacity", is returned.
  for (const CountField& field : golden.Counts)
    if (field.Label == label && occurrence-- == 0) return field.Offset;
  // A mistyped label stops the test here instead of handing back some offset that would then be
  // patched.
  throw std::logic_error("the golden file has no count " + label);
}

// ------------------------------------------------------------------------------------------------
// A strict parser of whole files: every reserved field 0, every tag and chunk size exact, records
// in the order and sizes of the tables. Throws std::runtime_error at the first departure.

struct ParsedColor {
  std::string Name;
  uint32_t Bits[4];  // r, g, b, a as stored
};
struct ParsedSpecification {
  std::string Name;
  uint32_t Type, ComponentType, PixelType;
};
struct ParsedSize {
  std::string Name;
  uint32_t Width, Height;
};
struct ParsedPage {
  std::string Name;
  uint32_t Type, ComponentType, PixelType, Width, Height, ClampModeU, ClampModeV, SwapUV;
  uint32_t TransformBits[9];  // offset u, v, rotation, rotation pivot u, v, scale u, v, scale pivot u, v
  std::string Pixels;
};
struct ParsedMaterial {
  uint32_t ID;
  std::string Name;
  // 0 or 1; the parser rejects other values. With 0 the opacity name is empty.
  uint32_t OpacityFlag;
  std::string OpacityName;
  std::vector<ParsedColor> Colors;
  std::vector<ParsedPage> Pages;
};
struct ParsedMaterialData {
  uint32_t DefaultWidth, DefaultHeight;
  std::vector<ParsedColor> Colors;
  std::vector<ParsedSpecification> Specifications;
  std::vector<ParsedSize> Sizes;
  std::vector<ParsedMaterial> Materials;
};
struct ParsedMesh {
  int32_t Winding, FormatType;
  uint32_t Presence;
  // An array whose presence bit is clear has no entry here, and an entry is never an empty string.
  std::map<uint32_t, std::string> Arrays;  // by tag 8 to 16: the element bytes
  std::map<uint32_t, std::string> ColorSets, TexCoords, ColorNames, TexCoordNames;
  bool HasSkin = false;
  uint32_t Influences = 0, SkinVertices = 0;
  std::string SkinEntries;
};
struct ParsedFile {
  ParsedMaterialData MaterialData;
  std::vector<ParsedMesh> Meshes;
};

class StrictParser {
 public:
  explicit StrictParser(const std::string& bytes) : _bytes(bytes) {}

  ParsedFile ParseFile() {
    ParsedFile file;
    // A file is one material chunk and then mesh chunks up to the last byte, possibly none. Stray
    // bytes at the end are taken for the start of a mesh chunk and fail there.
    file.MaterialData = ParseMaterialChunk();
    while (_at < _bytes.size()) file.Meshes.push_back(ParseMeshChunk());
    return file;
  }

 private:
  // The position is where reading stands, which for a bad value is usually just past the field.
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error(what + " at byte " + std::to_string(_at));
  }
  void Need(uint64_t n) const {
    // _at never passes the end, so the subtraction cannot wrap. Adding n to _at instead could wrap
    // for a huge length and let it through.
    if (n > _bytes.size() - _at) Fail("file ends early");
  }
  uint32_t U32() {
    Need(4);
    const uint32_t v = ReadU32(_bytes, _at);
    _at += 4;
    return v;
  }
  uint64_t U64() {
    Need(8);
    const uint64_t v = ReadU64(_bytes, _at);
    _at += 8;
    return v;
  }
  std::string Take(uint64_t n) {
    // Runs before the substring is made, so an oversized length fails without an attempt to
    // allocate it.
    Need(n);
    std::string s = _bytes.substr(_at, size_t(n));
    _at += size_t(n);
    return s;
  }
  // Consumes 12 bytes: the 64-bit tag and the 32-bit reserved field that open each record.
  void Tag(uint64_t expected) {
    const uint64_t tag = U64();
    if (tag != expected) Fail("tag " + std::to_string(tag) + " where " + std::to_string(expected) + " belongs");
    if (U32() != 0) Fail("reserved field not 0");
  }
  // The chunk header and the header record's tag, reserved field and size; the size's end.
  size_t ChunkStart(uint64_t tag) {
    if (Take(4) != "MVMF") Fail("no magic");
    if (U64() != 1) Fail("version not 1");
    const size_t afterHeader = _at;
    Tag(tag);
    const uint64_t size = U64();
    // Compared with what is left before it is added, so the returned end lies within the file. The
    // caller checks the end against _at once its records are read.
    if (size > _bytes.size() - afterHeader) Fail("chunk size past the end");
    return afterHeader + size_t(size);
  }
  ParsedColor Color() {
    Tag(5);
    ParsedColor c;
    for (uint32_t& bits : c.Bits) bits = U32();
    // The length is read first, as the argument, and Take then starts at the name right behind it.
    c.Name = Take(U32());
    return c;
  }
  static void InNameOrder(const std::vector<std::string>& names, const char* what) {
    // The comparison is strict, so a repeated name fails as well as a wrong order. Lists of one
    // name or none pass.
    for (size_t i = 1; i < names.size(); ++i)
      if (!(names[i - 1] < names[i])) throw std::runtime_error(std::string(what) + " not in name order");
  }
  template <class T>
  static std::vector<std::string> Names(const std::vector<T>& items) {
    std::vector<std::string> names;
    for (const T& item : items) names.push_back(item.Name);
    return names;
  }

  ParsedMaterialData ParseMaterialChunk() {
    const size_t end = ChunkStart(2);
    ParsedMaterialData data;
    const uint32_t materialCount = U32();
    data.DefaultWidth = U32();
    data.DefaultHeight = U32();
    // Separate initialisers in one declaration run from left to right, so the fields are read in
    // file order; as arguments of one call their order would not be fixed.
    const uint32_t colorCount = U32(), sizeCount = U32(), specificationCount = U32();
    for (uint32_t i = 0; i < colorCount; ++i) data.Colors.push_back(Color());
    // Specifications are read before sizes although their count comes last in the header.
    for (uint32_t i = 0; i < specificationCount; ++i) {
      Tag(7);
      ParsedSpecification s;
      s.Type = U32();
      s.ComponentType = U32();
      s.PixelType = U32();
      s.Name = Take(U32());
      data.Specifications.push_back(s);
    }
    for (uint32_t i = 0; i < sizeCount; ++i) {
      Tag(6);
      ParsedSize s;
      s.Width = U32();
      s.Height = U32();
      s.Name = Take(U32());
      data.Sizes.push_back(s);
    }
    InNameOrder(Names(data.Colors), "default colours");
    InNameOrder(Names(data.Specifications), "specifications");
    InNameOrder(Names(data.Sizes), "page sizes");
    for (uint32_t m = 0; m < materialCount; ++m) {
      Tag(3);
      ParsedMaterial material;
      material.ID = U32();
      // The stored ID must equal the record's position, so a gap or a repeated ID fails.
      if (material.ID != m) Fail("material IDs not 0, 1, 2, ...");
      const uint32_t pageCount = U32();
      const uint32_t nameLength = U32();
      material.OpacityFlag = U32();
      const uint32_t opacityLength = U32();
      const uint32_t colors = U32();
      // Without the flag the length field is still present and must be 0.
      if (material.OpacityFlag > 1 || (material.OpacityFlag == 0 && opacityLength != 0)) Fail("bad opacity fields");
      material.Name = Take(nameLength);
      material.OpacityName = Take(opacityLength);
      for (uint32_t i = 0; i < colors; ++i) material.Colors.push_back(Color());
      InNameOrder(Names(material.Colors), "material colours");
      for (uint32_t i = 0; i < pageCount; ++i) {
        Tag(4);
        ParsedPage p;
        p.Type = U32();
        p.ComponentType = U32();
        p.PixelType = U32();
        p.Width = U32();
        p.Height = U32();
        p.ClampModeU = U32();
        p.ClampModeV = U32();
        p.SwapUV = U32();
        if (p.SwapUV > 1) Fail("SwapUV written as neither 0 nor 1");
        for (uint32_t& bits : p.TransformBits) bits = U32();
        const uint32_t nameLength = U32();
        const uint64_t byteCount = U64();
        const uint32_t bpp = BytesPerPixel(p.ComponentType, p.PixelType);
        if (bpp == 0) Fail("page format outside the twelve");
        // Widening the width makes the product 64 bits wide; in 32 bits, 65536 x 65536 would come
        // out as 0. A 3 x 2 page of UInt8 RGBA needs 24 bytes, and a page with width or height 0
        // needs a count of 0.
        if (uint64_t(p.Width) * p.Height * bpp != byteCount) Fail("pixel byte count is not width x height x bpp");
        p.Name = Take(nameLength);
        p.Pixels = Take(byteCount);
        material.Pages.push_back(p);
      }
      InNameOrder(Names(material.Pages), "pages");
      data.Materials.push_back(material);
    }
    // Catches a chunk size that is wrong in either direction, even though each record was read
    // correctly.
    if (_at != end) Fail("material data chunk size does not match its records");
    return data;
  }

  ParsedMesh ParseMeshChunk() {
    const size_t end = ChunkStart(1);
    ParsedMesh mesh;
    mesh.Winding = int32_t(U32());
    mesh.FormatType = int32_t(U32());
    mesh.Presence = U32();
    if (mesh.Presence & ~0x3FFu) Fail("unknown presence bit");
    const uint32_t colorSets = U32(), texCoords = U32(), colorNames = U32(), texCoordNames = U32();
    // Indexed by presence bit, not by tag: bit 3 is tag 11, positions of 12 bytes.
    static const uint32_t kElementSize[9] = {4, 4, 4, 12, 4, 4, 12, 12, 12};
    for (uint32_t bit = 0; bit < 9; ++bit) {
      if ((mesh.Presence & (1u << bit)) == 0) continue;
      Tag(8 + bit);
      const uint32_t count = U32();
      // An empty array has to be left out by clearing its bit, so there is only one way to store
      // it.
      if (count == 0) Fail("array record of an empty array");
      // The multiplication is done in 64 bits; a count of 0x40000000 with 4-byte elements would
      // otherwise wrap to 0 and pass as no bytes.
      mesh.Arrays[8 + bit] = Take(uint64_t(count) * kElementSize[bit]);
    }
    // Reads a run of indexed records into a map. For names the element size is 1 and the count is
    // the length of the name.
    const auto channels = [&](uint64_t tag, uint32_t records, uint32_t slots, uint32_t size,
                              std::map<uint32_t, std::string>& out) {
      for (uint32_t i = 0; i < records; ++i) {
        Tag(tag);
        const uint32_t index = U32();
        const uint32_t count = U32();
        // Indexes must rise but may leave gaps: 0, 1, 7 passes, while 2 after 7 or a second 1
        // fails. The test for an empty map guards rbegin(), which has no element to refer to
        // before the first record.
        if (index >= slots || out.count(index) || (!out.empty() && index < out.rbegin()->first))
          Fail("channel index out of range or out of order");
        if (count == 0) Fail("record of an empty channel");
        out[index] = Take(uint64_t(count) * size);
      }
    };
    // The calls stand in file order, elements of both kinds before names. Colours have 4 slots and
    // texture coordinates 8.
    channels(17, colorSets, 4, 16, mesh.ColorSets);
    channels(19, texCoords, 8, 8, mesh.TexCoords);
    channels(18, colorNames, 4, 1, mesh.ColorNames);
    channels(20, texCoordNames, 8, 1, mesh.TexCoordNames);
    if (mesh.Presence & 0x200) {
      Tag(21);
      mesh.HasSkin = true;
      mesh.Influences = U32();
      mesh.SkinVertices = U32();
      const uint32_t entries = U32();
      // Rules out an empty skin as well: with no influences or no vertices the product is 0, and
      // an entry count of 0 fails.
      if (uint64_t(mesh.Influences) * mesh.SkinVertices != entries || entries == 0) Fail("skin entry count");
      mesh.SkinEntries = Take(uint64_t(entries) * 8);
    }
    if (_at != end) Fail("mesh chunk size does not match its records");
    return mesh;
  }

  // A reference, not a copy: the string must outlive the parser. ParseNativeFile creates and uses
  // the parser within a single expression.
  const std::string& _bytes;
  size_t _at = 0;
};

inline ParsedFile ParseNativeFile(const std::string& bytes) { return StrictParser(bytes).ParseFile(); }

// The bytes of an array as the file stores them.
template <class T>
std::string ElementBytes(const std::vector<T>& elements) {
  // Gives the same raw layout as ComposeElements, so the result can be compared directly with the
  // strings in ParsedMesh.
  return std::string(reinterpret_cast<const char*>(elements.data()), elements.size() * sizeof(T));
}

}  // namespace nativetest
