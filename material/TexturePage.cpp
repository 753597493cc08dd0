/*
 * Creates texture pages of the class that matches a component type and pixel type, and keeps the
 * state pages share: size, type and UV transform. Creation looks the pair up in the format table
 * and uses the row's position to pick a maker function, so the makers must stand in the table's
 * order. Setting a UV transform also derives a flag for non-default settings, the swap flag and
 * the rotation's sine and cosine. These derived values have to change together with the transform,
 * whether it is set or copied from another page.
 */
#include "material/TexturePage.h"

#include <cmath>
#include <cstring>

#include "core/Angles.h"
#include "core/MessageLog.h"
#include "material/TypedTexturePage.h"

namespace Meshvane {
namespace {

using PageMaker = std::shared_ptr<TexturePage> (*)(TexturePageType);

// Gives every page class a function of the same signature, so that one array can hold them all.
template <class Page>
std::shared_ptr<TexturePage> MakePage(TexturePageType type) {
  return std::make_shared<Page>(type);
}

// One maker per row of the format table, each checked against its row.
constexpr PageMaker kPageMakers[kTexturePageFormatCount] = {
    &MakePage<TexturePageUInt8R>,    &MakePage<TexturePageUInt8RG>,    &MakePage<TexturePageUInt8RGB>,
    &MakePage<TexturePageUInt8RGBA>, &MakePage<TexturePageUInt16R>,    &MakePage<TexturePageUInt16RG>,
    &MakePage<TexturePageUInt16RGB>, &MakePage<TexturePageUInt16RGBA>, &MakePage<TexturePageFloat32R>,
    &MakePage<TexturePageFloat32RG>, &MakePage<TexturePageFloat32RGB>, &MakePage<TexturePageFloat32RGBA>,
    &MakePage<TexturePageUInt32R>,   &MakePage<TexturePageFloat32Vector3>,
};
// The assertions name the classes again and do not read kPageMakers, so a new or moved row needs
// the same change in both lists. A format count raised without a new maker still compiles and
// leaves a null pointer at the end of the array.
static_assert(TexturePageUInt8R::IsDescribedBy(kTexturePageFormats[0]));
static_assert(TexturePageUInt8RG::IsDescribedBy(kTexturePageFormats[1]));
static_assert(TexturePageUInt8RGB::IsDescribedBy(kTexturePageFormats[2]));
static_assert(TexturePageUInt8RGBA::IsDescribedBy(kTexturePageFormats[3]));
static_assert(TexturePageUInt16R::IsDescribedBy(kTexturePageFormats[4]));
static_assert(TexturePageUInt16RG::IsDescribedBy(kTexturePageFormats[5]));
static_assert(TexturePageUInt16RGB::IsDescribedBy(kTexturePageFormats[6]));
static_assert(TexturePageUInt16RGBA::IsDescribedBy(kTexturePageFormats[7]));
static_assert(TexturePageFloat32R::IsDescribedBy(kTexturePageFormats[8]));
static_assert(TexturePageFloat32RG::IsDescribedBy(kTexturePageFormats[9]));
static_assert(TexturePageFloat32RGB::IsDescribedBy(kTexturePageFormats[10]));
static_assert(TexturePageFloat32RGBA::IsDescribedBy(kTexturePageFormats[11]));
static_assert(TexturePageUInt32R::IsDescribedBy(kTexturePageFormats[12]));
static_assert(TexturePageFloat32Vector3::IsDescribedBy(kTexturePageFormats[kTexturePageVector3FormatRow]));

}  // namespace

std::shared_ptr<TexturePage> CreateTexturePage(TexturePageType type, TexturePageComponentType componentType,
                                               TexturePagePixelType pixelType) {
  const TexturePageFormat* row = FindCreatableTexturePageFormat(componentType, pixelType);
  if (!row) RaiseFatalError(FatalErrorNotImplemented, "%s", "");
  // The row's distance from the start of the table is the maker's index: a pointer to
  // kTexturePageFormats[4] picks the TexturePageUInt16R maker.
  return kPageMakers[row - kTexturePageFormats](type);
}

bool IsCreatableTexturePageFormat(TexturePageComponentType componentType, TexturePagePixelType pixelType) {
  return FindCreatableTexturePageFormat(componentType, pixelType) != nullptr;
}

// Two-component pages count as having alpha, as RGBA pages do.
bool TexturePage::HasAlphaChannel() const {
  const TexturePagePixelType pixelType = GetPixelType();
  return pixelType == TexturePagePixelType::RGBA || pixelType == TexturePagePixelType::RG;
}

// Either pointer may be null when the caller wants one side only.
void TexturePage::GetDimensions(uint32_t* width, uint32_t* height) const {
  if (width) *width = uint32_t(Width);
  if (height) *height = uint32_t(Height);
}

void TexturePage::SetUVTransform(const TexturePageUVTransform& transform) {
  // The flag is one byte; any value but 0 swaps, so read the byte rather than a bool.
  uint8_t swapByte = 0;
  // A byte of 2, for example, sets _swapUV to true.
  std::memcpy(&swapByte, &transform.SwapUV, 1);
  const TexturePageUVTransform defaults;
  // != treats -0.0 as 0.0 and a NaN as different from every default.
  UVTransformEnabled = transform.ClampModeU != defaults.ClampModeU || transform.ClampModeV != defaults.ClampModeV ||
                       swapByte != 0 || transform.OffsetU != defaults.OffsetU ||
                       transform.OffsetV != defaults.OffsetV || transform.RotationDegrees != defaults.RotationDegrees ||
                       transform.RotationPivotU != defaults.RotationPivotU ||
                       transform.RotationPivotV != defaults.RotationPivotV || transform.ScaleU != defaults.ScaleU ||
                       transform.ScaleV != defaults.ScaleV || transform.ScalePivotU != defaults.ScalePivotU ||
                       transform.ScalePivotV != defaults.ScalePivotV;
  UVTransform = transform;
  _swapUV = swapByte != 0;
  // Computed once per change, so a direct write to UVTransform would leave the old sine and cosine
  // in place. 90 degrees gives a sine of 1 and a cosine near 0.
  const float angle = DegreesToRadians(transform.RotationDegrees);
  _rotationSin = std::sin(angle);
  _rotationCos = std::cos(angle);
}

void TexturePage::SetName(const char* name) { Name = name; }

// Takes the derived rotation and swap values as they are instead of computing them again. Name
// stays as it was, and no pixel storage is touched here even though the size changes.
void TexturePage::CopyStateFrom(const TexturePage& source) {
  UVTransform = source.UVTransform;
  UVTransformEnabled = source.UVTransformEnabled;
  Width = source.Width;
  Height = source.Height;
  Type = source.Type;
  _rotationSin = source._rotationSin;
  _rotationCos = source._rotationCos;
  _swapUV = source._swapUV;
}

// Only logs and then returns, so the caller goes on and must settle its own result.
void TexturePage::ReportInvalidFilter(TexturePageFilterType filter) {
  LogError("Invalid filter type=%i", int(filter));
}

}  // namespace Meshvane
