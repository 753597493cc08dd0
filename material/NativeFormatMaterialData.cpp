// The material data chunk of the native format: the header record, the material data's default
// colours, output specifications and page sizes by page name, then one block per material with its
// own default colours and its pages, pixels included.
//
// Two properties of the format that files rely on: materials are taken by ID 0, 1, 2, ... up to
// the first ID without one, and an output specification is stored as the formats of the page of
// that name. Settings by name for names that no written page carries are not stored.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/MessageLog.h"
#include "material/MeshvaneMaterialData.h"
#include "material/NativeFormat.h"
#include "material/NativeFormatRecords.h"
#include "material/TexturePageFormats.h"

namespace Meshvane {

using namespace NativeFormatDetail;
using Tag = SerialMeshRecordTag;

namespace {

// Header record body offsets. The counts stand as colours, sizes, specifications; the records
// follow as colours, specifications, sizes.
constexpr size_t kHeaderMaterialCount = 12;
constexpr size_t kHeaderDefaultWidth = 16;
constexpr size_t kHeaderDefaultHeight = 20;
constexpr size_t kHeaderColorCount = 24;
constexpr size_t kHeaderSizeCount = 28;
// Fills bytes 32 to 35 and so ends the 36-byte header body. A new field needs a larger RecordBody
// in both the chunk writer and the chunk reader.
constexpr size_t kHeaderSpecificationCount = 32;

// Material record body offsets.
constexpr size_t kMaterialID = 4;
constexpr size_t kMaterialPageCount = 8;
constexpr size_t kMaterialNameLength = 12;
// Tells a material without an opacity page from one whose opacity page has an empty name, since
// the name length is 0 in both cases.
constexpr size_t kMaterialOpacityFlag = 16;
constexpr size_t kMaterialOpacityNameLength = 20;
constexpr size_t kMaterialColorCount = 24;

// Texture page record body offsets.
constexpr size_t kPageType = 4;
constexpr size_t kPageComponentType = 8;
constexpr size_t kPagePixelType = 12;
constexpr size_t kPageWidth = 16;
constexpr size_t kPageHeight = 20;
constexpr size_t kPageClampModeU = 24;
constexpr size_t kPageClampModeV = 28;
constexpr size_t kPageSwapUV = 32;
constexpr size_t kPageOffsetU = 36;
constexpr size_t kPageOffsetV = 40;
constexpr size_t kPageRotationDegrees = 44;
constexpr size_t kPageRotationPivotU = 48;
constexpr size_t kPageRotationPivotV = 52;
constexpr size_t kPageScaleU = 56;
constexpr size_t kPageScaleV = 60;
constexpr size_t kPageScalePivotU = 64;
constexpr size_t kPageScalePivotV = 68;
constexpr size_t kPageNameLength = 72;
// A 64-bit field in bytes 76 to 83, the end of the 84-byte body. WritePage and ReadPage must both
// treat it as 64 bits wide.
constexpr size_t kPageByteCount = 76;

// Name-keyed collections in byte order (std::string compares as unsigned bytes).
using ColorsByName = std::map<std::string, MeshvaneColorRGBA<float>>;
using SizesByName = std::map<std::string, std::pair<uint32_t, uint32_t>>;
using SpecificationsByName = std::map<std::string, OutputTexturePageSpecification>;

// Writes the bytes without a terminator. The length stands in a record written earlier, so a
// reader must take that record first; an empty name adds nothing to the file.
void WriteName(ByteWriter& output, const std::string& name) { output.Write(name.data(), name.size()); }

// A default colour record (tag 5) and its name.
void WriteDefaultColors(ByteWriter& output, const ColorsByName& colors) {
  for (const auto& [name, color] : colors) {
    // The number of colours has already been written in an earlier record, so stopping here leaves
    // fewer colour records than announced.
    if (!FitsLengthField(output, name.size())) return;
    RecordBody<24> body;
    body.Set<float>(4, color.r);
    body.Set<float>(8, color.g);
    body.Set<float>(12, color.b);
    body.Set<float>(16, color.a);
    body.Set<uint32_t>(20, uint32_t(name.size()));
    WriteRecord(output, Tag::DefaultColor, body);
    WriteName(output, name);
  }
}

// Counterpart of one round of WriteDefaultColors. The name is overwritten in place, so callers can
// reuse one string; the colour is assigned only once both the record and the name have been read.
bool ReadDefaultColor(ByteReader& input, std::string& name, MeshvaneColorRGBA<float>& color) {
  RecordBody<24> body;
  if (!ReadRecord(input, Tag::DefaultColor, body) || !input.ReadString(name, body.U32(20))) return false;
  color = MeshvaneColorRGBA<float>(body.Get<float>(4), body.Get<float>(8), body.Get<float>(12), body.Get<float>(16));
  return true;
}

// Formats from a file reach the page factory, whose answer to anything but the twelve formats is a
// fatal error; they are checked here first.
const TexturePageFormat* FormatOf(uint32_t componentType, uint32_t pixelType) {
  // Serves both directions: WritePage asks whether a page can be stored, the readers whether
  // stored numbers are usable. Null means no. The readers then pass on the enum values of the
  // entry found, not the raw numbers.
  return FindCreatableTexturePageFormat(static_cast<TexturePageComponentType>(componentType),
                                        static_cast<TexturePagePixelType>(pixelType));
}

// Writes the record, the name and then the pixels, the order in which ReadPage takes them. Both
// checks come before the first write, so a page turned down here leaves no partial record behind.
void WritePage(ByteWriter& output, const TexturePage& page) {
  const std::string name = page.GetName();
  uint64_t byteCount = 0;
  const void* pixels = page.GetData(&byteCount);
  if (!FitsLengthField(output, name.size())) return;
  // ReadPage applies the same test, so a page stored in another format would make the whole chunk
  // unreadable.
  if (!FormatOf(uint32_t(page.GetComponentType()), uint32_t(page.GetPixelType()))) {
    output.Fail(kPageFormatNotStorable);
    return;
  }
  const TexturePageUVTransform transform = page.GetUVTransform();
  RecordBody<84> body;
  body.Set<uint32_t>(kPageType, uint32_t(page.GetType()));
  body.Set<uint32_t>(kPageComponentType, uint32_t(page.GetComponentType()));
  body.Set<uint32_t>(kPagePixelType, uint32_t(page.GetPixelType()));
  // A page without pixels is stored as 0 x 0 whatever size it was given.
  body.Set<uint32_t>(kPageWidth, byteCount ? page.GetWidth() : 0);
  body.Set<uint32_t>(kPageHeight, byteCount ? page.GetHeight() : 0);
  body.Set<uint32_t>(kPageClampModeU, transform.ClampModeU);
  body.Set<uint32_t>(kPageClampModeV, transform.ClampModeV);
  body.Set<uint32_t>(kPageSwapUV, transform.SwapUV ? 1u : 0u);
  body.Set<float>(kPageOffsetU, transform.OffsetU);
  body.Set<float>(kPageOffsetV, transform.OffsetV);
  body.Set<float>(kPageRotationDegrees, transform.RotationDegrees);
  body.Set<float>(kPageRotationPivotU, transform.RotationPivotU);
  body.Set<float>(kPageRotationPivotV, transform.RotationPivotV);
  body.Set<float>(kPageScaleU, transform.ScaleU);
  body.Set<float>(kPageScaleV, transform.ScaleV);
  body.Set<float>(kPageScalePivotU, transform.ScalePivotU);
  body.Set<float>(kPageScalePivotV, transform.ScalePivotV);
  body.Set<uint32_t>(kPageNameLength, uint32_t(name.size()));
  body.Set<uint64_t>(kPageByteCount, byteCount);
  WriteRecord(output, Tag::TexturePage, body);
  WriteName(output, name);
  // For a page without pixels byteCount is 0, and the next record follows the name directly.
  output.Write(pixels, byteCount);
}

// One page record: the format and size are checked, and the pixel bytes found in the file, before
// the page is made or given pixels.
bool ReadPage(ByteReader& input, MeshvaneMaterial& material, const std::string* opacityName, SerialPagePixels pixels,
              std::string& name) {
  RecordBody<84> body;
  if (!ReadRecord(input, Tag::TexturePage, body) || !input.ReadString(name, body.U32(kPageNameLength))) return false;
  const uint32_t width = body.U32(kPageWidth);
  const uint32_t height = body.U32(kPageHeight);
  const uint64_t byteCount = body.Get<uint64_t>(kPageByteCount);
  const TexturePageFormat* format = FormatOf(body.U32(kPageComponentType), body.U32(kPagePixelType));
  if (!format) return input.Fail(kInvalidPageFormat);
  // Width and height can each be close to 2^32, so the product can pass 64 bits. At 4 bytes per
  // pixel, 2^31 x 2^31 gives 2^64, which would wrap to 0 and match a byte count of 0. A plain
  // case: 4 x 2 pixels of 4 bytes need a byte count of 32.
  if (static_cast<unsigned __int128>(width) * height * format->BytesPerPixel != byteCount)
    return input.Fail(kPixelByteCountMismatch);
  // With an element size of 1 the count is a number of bytes. The test applies whether the pixels
  // are kept or skipped, and it stops a tiny file from causing a huge allocation.
  if (!input.CheckCount(byteCount, 1)) return false;

  TexturePage* page = material.AddTexturePage(name.c_str(), static_cast<TexturePageType>(body.U32(kPageType)),
                                              format->ComponentType, format->PixelType);
  if (!page) return input.Fail(kPageRefused);
  // A page with either side 0 has a byte count of 0 and is never allocated; it still gets its
  // name, type, format and transform.
  if (byteCount != 0) {
    // When pixels are not kept, their bytes must still be passed over, or the next record would be
    // read from the middle of the image. Such a page exists in the material but is given no
    // storage here.
    if (pixels == SerialPagePixels::Keep) {
      if (!page->TryAllocate(width, height)) return input.Fail(kOutOfMemory);
      uint64_t allocated = 0;
      void* storage = page->GetData(&allocated);
      // The page works out its own storage size. Comparing it with the file's count before reading
      // keeps the read from running past the storage should the two ever disagree.
      if (storage == nullptr || allocated != byteCount) return input.Fail(kPixelByteCountMismatch);
      if (!input.Read(storage, byteCount)) return false;
    } else if (!input.Skip(byteCount)) {
      return false;
    }
  }
  // The material refuses (with its own line) a page that cannot serve as opacity; the read goes on.
  if (opacityName != nullptr && name == *opacityName) material.SetOpacityTexturePage(page);

  TexturePageUVTransform transform;
  transform.ClampModeU = body.U32(kPageClampModeU);
  transform.ClampModeV = body.U32(kPageClampModeV);
  // Any non-zero value counts as true, though the writer stores just 0 or 1.
  transform.SwapUV = body.U32(kPageSwapUV) != 0;
  transform.OffsetU = body.Get<float>(kPageOffsetU);
  transform.OffsetV = body.Get<float>(kPageOffsetV);
  transform.RotationDegrees = body.Get<float>(kPageRotationDegrees);
  transform.RotationPivotU = body.Get<float>(kPageRotationPivotU);
  transform.RotationPivotV = body.Get<float>(kPageRotationPivotV);
  transform.ScaleU = body.Get<float>(kPageScaleU);
  transform.ScaleV = body.Get<float>(kPageScaleV);
  transform.ScalePivotU = body.Get<float>(kPageScalePivotU);
  transform.ScalePivotV = body.Get<float>(kPageScalePivotV);
  page->SetUVTransform(transform);
  return true;
}

// Takes the material record, its name, the opacity name if there is one, the colours and the
// pages, in that order. The caller's string first holds the material name and is then overwritten
// by each colour and page name, so the opacity name needs a string of its own.
bool ReadMaterial(ByteReader& input, MeshvaneMaterialData& materialData, SerialPagePixels pixels, std::string& name) {
  RecordBody<28> body;
  if (!ReadRecord(input, Tag::Material, body) || !input.ReadString(name, body.U32(kMaterialNameLength))) return false;
  // The ID comes from the record, not from the caller's loop index. The cast turns a stored
  // 0xFFFFFFFF into -1; an ID or name that AddMaterial answers with null ends the read.
  MeshvaneMaterial* material = materialData.AddMaterial(name.c_str(), static_cast<int32_t>(body.U32(kMaterialID)));
  if (!material) return input.Fail(kMaterialRefused);
  std::string opacityName;
  // The flag decides, not the name length. With any value other than 1 no opacity name is read,
  // and ReadPage gets a null pointer, so a page with an empty name is not taken for the opacity
  // page.
  const bool hasOpacity = body.U32(kMaterialOpacityFlag) == 1;
  if (hasOpacity && !input.ReadString(opacityName, body.U32(kMaterialOpacityNameLength))) return false;
  MeshvaneColorRGBA<float> color;
  for (uint32_t i = 0, n = body.U32(kMaterialColorCount); i < n; ++i) {
    if (!ReadDefaultColor(input, name, color)) return false;
    material->SetDefaultColor(name.c_str(), color);
  }
  for (uint32_t i = 0, n = body.U32(kMaterialPageCount); i < n; ++i)
    if (!ReadPage(input, *material, hasOpacity ? &opacityName : nullptr, pixels, name)) return false;
  return true;
}

}  // namespace

// Works in two rounds over the materials: the first collects the settings by page name, because
// the header needs their counts before any of them is written; the second writes the materials
// themselves. The result is false if anything failed along the way, and the output may then hold
// part of the chunk.
bool WriteSerialMaterialDataChunk(const MeshvaneMaterialData& materialData, ByteWriter& output) {
  WriteChunkHeader(output);
  // The chunk size is measured from here, so this must be taken right after the chunk header.
  // PatchChunkSize gets it once everything is written.
  const uint64_t afterChunkHeader = output.Position();

  const std::vector<std::shared_ptr<MeshvaneMaterial>>& all = materialData.GetMaterials();
  // Counts up from ID 0 while a material answers to the ID. With materials 0, 1 and 3 it stops at
  // 2: IDs 0 and 1 are written and ID 3 is logged as left out. The size test bounds the search.
  uint32_t materialCount = 0;
  while (materialCount < all.size() && materialData.GetMaterialWithID(int32_t(materialCount))) ++materialCount;
  // The format ends the materials at the first unused ID; what comes after is lost, so say so.
  std::vector<int32_t> leftOut;
  for (const auto& material : all)
    if (material->GetID() >= int32_t(materialCount)) leftOut.push_back(material->GetID());
  // Sorted so that the warnings come in rising ID order, however the materials are stored.
  std::sort(leftOut.begin(), leftOut.end());
  for (int32_t id : leftOut)
    LogWarning("Material ID %d is not written: material IDs must run 0, 1, 2, ... without a gap.", id);

  // Maps, because pages in several materials can share a name: each name then gives one record,
  // and the records come out in the same order whatever the order of the pages.
  ColorsByName colors;
  SizesByName sizes;
  SpecificationsByName specifications;
  for (uint32_t id = 0; id < materialCount; ++id) {
    for (const auto& entry : materialData.GetMaterialWithID(int32_t(id))->GetTexturePages()) {
      const TexturePage& page = *entry.second;
      const char* name = page.GetName();
      MeshvaneColorRGBA<float> color;
      if (materialData.GetDefaultColor(name, color)) colors[name] = color;
      uint32_t width = 0;
      uint32_t height = 0;
      if (materialData.GetTexturePageSize(name, &width, &height)) sizes[name] = {width, height};
      // The stored formats come from the page, not from the specification itself. If pages of one
      // name differ between materials, the later one overwrites the earlier: the formats in
      // material 1 win over those in material 0.
      if (materialData.HasOutputTexturePageSpecification(name))
        specifications[name] = {page.GetType(), page.GetComponentType(), page.GetPixelType()};
    }
  }

  uint32_t defaultWidth = 0;
  uint32_t defaultHeight = 0;
  materialData.GetDefaultTexturePageSize(&defaultWidth, &defaultHeight);
  RecordBody<36> header;
  header.Set<uint32_t>(kHeaderMaterialCount, materialCount);
  header.Set<uint32_t>(kHeaderDefaultWidth, defaultWidth);
  header.Set<uint32_t>(kHeaderDefaultHeight, defaultHeight);
  // These counts drive the loops of the reader, so each must equal the number of records written
  // below. Taking them from the finished maps keeps them equal.
  header.Set<uint32_t>(kHeaderColorCount, uint32_t(colors.size()));
  header.Set<uint32_t>(kHeaderSizeCount, uint32_t(sizes.size()));
  header.Set<uint32_t>(kHeaderSpecificationCount, uint32_t(specifications.size()));
  WriteRecord(output, Tag::MaterialDataHeader, header);

  WriteDefaultColors(output, colors);
  for (const auto& [name, specification] : specifications) {
    if (!FitsLengthField(output, name.size())) break;
    RecordBody<20> body;
    body.Set<uint32_t>(4, uint32_t(specification.Type));
    body.Set<uint32_t>(8, uint32_t(specification.ComponentType));
    body.Set<uint32_t>(12, uint32_t(specification.PixelType));
    body.Set<uint32_t>(16, uint32_t(name.size()));
    WriteRecord(output, Tag::OutputTexturePageSpecification, body);
    WriteName(output, name);
  }
  for (const auto& [name, size] : sizes) {
    if (!FitsLengthField(output, name.size())) break;
    RecordBody<16> body;
    body.Set<uint32_t>(4, size.first);
    body.Set<uint32_t>(8, size.second);
    body.Set<uint32_t>(12, uint32_t(name.size()));
    WriteRecord(output, Tag::TexturePageSize, body);
    WriteName(output, name);
  }

  // Testing the output each round ends the work at the first failure instead of running through
  // the pixels of the remaining materials.
  for (uint32_t id = 0; id < materialCount && output.Good(); ++id) {
    const MeshvaneMaterial& material = *materialData.GetMaterialWithID(int32_t(id));
    // Gathered before the material record because that record states their number. As with the
    // shared settings, a colour is found by asking for the names of the pages, so one set for a
    // name without a page in this material is not written.
    ColorsByName ownColors;
    for (const auto& entry : material.GetTexturePages()) {
      MeshvaneColorRGBA<float> color;
      if (material.GetDefaultColor(entry.second->GetName(), color)) ownColors[entry.second->GetName()] = color;
    }
    const std::string name = material.GetName();
    const TexturePage* opacity = material.GetOpacityTexturePage();
    // The link to the opacity page is stored as its name; ReadPage restores it when it meets the
    // page of that name.
    const std::string opacityName = opacity ? opacity->GetName() : "";
    if (!FitsLengthField(output, name.size()) || !FitsLengthField(output, opacityName.size())) break;
    RecordBody<28> body;
    body.Set<uint32_t>(kMaterialID, id);
    // Must equal the number of pages the loop at the end of this block writes, or ReadMaterial
    // would stop early or take the next material for a page.
    body.Set<uint32_t>(kMaterialPageCount, material.GetTexturePageCount());
    body.Set<uint32_t>(kMaterialNameLength, uint32_t(name.size()));
    body.Set<uint32_t>(kMaterialOpacityFlag, opacity ? 1u : 0u);
    body.Set<uint32_t>(kMaterialOpacityNameLength, uint32_t(opacityName.size()));
    body.Set<uint32_t>(kMaterialColorCount, uint32_t(ownColors.size()));
    WriteRecord(output, Tag::Material, body);
    WriteName(output, name);
    WriteName(output, opacityName);
    // Colours must precede pages, since ReadMaterial expects exactly the announced number of
    // colour records before the first page record.
    WriteDefaultColors(output, ownColors);
    for (const auto& entry : material.GetTexturePages()) WritePage(output, *entry.second);
  }
  // The size is known only now, so it is filled in afterwards. The last test catches failures in
  // the helpers above, which return nothing.
  return PatchChunkSize(output, afterChunkHeader) && output.Good();
}

// Applies each record as soon as it is read and clears nothing beforehand. A false result
// therefore leaves materialData with the settings, materials and pages that came before the
// failure.
bool ReadSerialMaterialDataChunk(MeshvaneMaterialData& materialData, ByteReader& input, SerialPagePixels pixels) {
  RecordBody<36> header;
  if (!ReadChunkHeader(input) || !ReadRecord(input, Tag::MaterialDataHeader, header)) return false;
  materialData.SetDefaultTexturePageSize(header.U32(kHeaderDefaultWidth), header.U32(kHeaderDefaultHeight));

  // One buffer for the names of all records below; each setter is called before the next read
  // overwrites it.
  std::string name;
  MeshvaneColorRGBA<float> color;
  for (uint32_t i = 0, n = header.U32(kHeaderColorCount); i < n; ++i) {
    if (!ReadDefaultColor(input, name, color)) return false;
    materialData.SetDefaultColor(name.c_str(), color);
  }
  for (uint32_t i = 0, n = header.U32(kHeaderSpecificationCount); i < n; ++i) {
    RecordBody<20> body;
    if (!ReadRecord(input, Tag::OutputTexturePageSpecification, body) || !input.ReadString(name, body.U32(16)))
      return false;
    // The operations that create pages from a specification call the page factory with it.
    const TexturePageFormat* format = FormatOf(body.U32(8), body.U32(12));
    if (!format) return input.Fail(kInvalidPageFormat);
    materialData.SetOutputTexturePageSpecification(name.c_str(), static_cast<TexturePageType>(body.U32(4)),
                                                   format->ComponentType, format->PixelType);
  }
  // Sizes are read after specifications although their count stands first in the header; this
  // follows the order of the writer's loops.
  for (uint32_t i = 0, n = header.U32(kHeaderSizeCount); i < n; ++i) {
    RecordBody<16> body;
    if (!ReadRecord(input, Tag::TexturePageSize, body) || !input.ReadString(name, body.U32(12))) return false;
    materialData.SetTexturePageSize(name.c_str(), body.U32(4), body.U32(8));
  }
  for (uint32_t i = 0, n = header.U32(kHeaderMaterialCount); i < n; ++i)
    if (!ReadMaterial(input, materialData, pixels, name)) return false;
  return input.Good();
}

}  // namespace Meshvane
