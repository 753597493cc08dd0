// The texture page: what every format shares, and the factory.
//
// TexturePage holds the state and the operations that have one body for every format; the
// template TypedTexturePage (TypedTexturePage.h) adds the pixel array and everything that depends
// on the element type. Library code keeps pages as std::shared_ptr<TexturePage> (or a concrete
// TypedTexturePage when it knows the format) and reaches the operations below, which hosts never
// see; IMeshvaneTexturePage is the host's view of the same object.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "Meshvane.h"

namespace Meshvane {

class TexturePage : public IMeshvaneTexturePage {
 public:
  explicit TexturePage(TexturePageType type) : Type(type) {}
  ~TexturePage() override = default;

  TexturePage(const TexturePage&) = delete;
  TexturePage& operator=(const TexturePage&) = delete;

  uint32_t GetBitsPerComponent() const override { return 8 * GetBytesPerComponent(); }
  TexturePageType GetType() const override { return Type; }
  bool HasAlphaChannel() const override;
  const char* GetName() const override { return Name.c_str(); }
  void GetDimensions(uint32_t* width, uint32_t* height) const override;
  uint32_t GetWidth() const override { return uint32_t(Width); }
  uint32_t GetHeight() const override { return uint32_t(Height); }
  bool IsBakeOutput() const override { return BakeOutput; }
  void SetUVTransform(const TexturePageUVTransform& transform) override;
  TexturePageUVTransform GetUVTransform() const override { return UVTransform; }

  // Operations whose engines live in their own files.
  bool DilateOpaquePixels() override;
  bool WritePNG(const char* path, uint32_t bitsPerComponent, bool dither) override;
  bool WriteBMP(const char* path, bool dither) override;
  bool WriteTGA(const char* path, bool dither) override;
  bool WriteHDR(const char* path) override;
  bool WriteEXR(const char* path, uint32_t bitsPerComponent) override;
  bool WriteTIFF(const char* path, TexturePageComponentType componentType, TIFFCompressionType compression,
                 bool associatedAlpha, bool dither) override;
  bool ResampleFrom(const IMeshvaneTexturePage* source, uint32_t x, uint32_t y, uint32_t width,
                    uint32_t height) override;
  bool Resize(uint32_t width, uint32_t height) override;
  bool ConvertComponentType(TexturePageComponentType componentType) override;
  bool RemoveShadowsAndHighlights(const RemoveShadowsAndHighlightsSettings& settings) override;

  // --- The library's own operations, in table order after the host's. ---

  // name must not be null (the material checks it).
  virtual void SetName(const char* name);
  // Takes the pixels, size, type and UV transform of source and keeps this page's name and bake
  // flag. False, changing nothing, when the pixel type or the component type differs; the two
  // Float32 RGB formats copy to and from each other. A pixel array the memory cannot hold throws
  // std::bad_alloc and leaves this page as it was.
  virtual bool CopyFrom(const TexturePage* source) = 0;
  virtual void SetType(TexturePageType type) { Type = type; }
  // Separable Gaussian blur in place, radius max(1, size / 2), sigma the square root of the radius;
  // samples beyond an edge read the edge. False, changing nothing, for size 0 or a page without
  // pixels, and with an error line when the memory for the kernel or the copy cannot be had.
  virtual bool GaussianBlur(int32_t size);
  // GaussianBlur of a page whose pixels outside the rectangle (x, y, width, height) are all zero:
  // the same pixels, with the work limited to where they can differ from zero. False, changing
  // nothing, also for a rectangle that leaves the page.
  bool GaussianBlurRegion(int32_t size, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
  // RemoveShadowsAndHighlights with the band centres and widths as numbers (the levels mapped).
  virtual bool RemoveShadowsAndHighlightsWithLevels(int32_t blurSize, float highlightLevel,
                                                    float highlightTransition, float shadowLevel,
                                                    float shadowTransition, float strength);
  // The floating pixel position (x along a row, y down the rows) that the samplers read at.
  virtual MeshvaneVector2<float> TexCoordToPixel(const MeshvaneVector2<float>& texCoord, bool flipV) const {
    return MapTexCoordToPixel(texCoord, flipV);
  }
  // Copies one stored pixel (GetBytesPerPixel bytes) into every pixel.
  virtual void FillRaw(const void* pixel) = 0;
  // Copies one stored pixel into the rectangle; the caller keeps it inside the page.
  virtual void FillRectRaw(const void* pixel, uint32_t x, uint32_t y, uint32_t width, uint32_t height) = 0;
  // Allocate for library code that must know the outcome: false, with Allocate's error line and
  // the page as it was, when memory cannot hold the pixels (nothing is thrown). A zero side is the
  // same fatal error.
  virtual bool TryAllocate(uint32_t width, uint32_t height) = 0;

  // The bake marks the pages it creates for its output; no host call sets it.
  void SetBakeOutput(bool bakeOutput) { BakeOutput = bakeOutput; }
  bool IsUVTransformEnabled() const { return UVTransformEnabled; }

  // TexCoordToPixel without the call through the table, for the samplers of every format.
  MeshvaneVector2<float> MapTexCoordToPixel(const MeshvaneVector2<float>& texCoord, bool flipV) const;
  // The error line of an unknown filter (Sample reports it on every call; callers that sample a
  // whole page with one filter report it once and sample nearest).
  static void ReportInvalidFilter(TexturePageFilterType filter);

 protected:
  // Copies what CopyFrom takes besides the pixels.
  void CopyStateFrom(const TexturePage& source);
  std::string Name;
  bool BakeOutput = false;
  TexturePageUVTransform UVTransform;
  bool UVTransformEnabled = false;
  uint64_t Width = 0;
  uint64_t Height = 0;
  TexturePageType Type;

 private:
  // Taken from UVTransform by SetUVTransform: the rotation's sine and cosine (the same values for
  // every sample) and the swap byte as a flag.
  float _rotationSin = 0.0f;
  float _rotationCos = 1.0f;
  bool _swapUV = false;
};

// A new, empty page of one of the twelve host formats (component type UInt8, UInt16 or Float32 by
// any pixel type). Any other component or pixel type is a fatal error with code 1 and an empty
// text: callers that take the types from a host or a file check them first.
std::shared_ptr<TexturePage> CreateTexturePage(TexturePageType type, TexturePageComponentType componentType,
                                               TexturePagePixelType pixelType);

// True for the twelve formats CreateTexturePage makes.
bool IsCreatableTexturePageFormat(TexturePageComponentType componentType, TexturePagePixelType pixelType);

// ------------------------------------------------------------------------------------------------

namespace TexturePageDetail {

// t - floor(t), with a coordinate that is not finite read as 0. From 2^23 on every float is whole.
inline float FractionalPart(float t) {
  if (!std::isfinite(t)) return 0.0f;
  if (!(std::fabs(t) < 8388608.0f)) return 0.0f;
  float whole = float(int32_t(t));
  if (whole > t) whole -= 1.0f;
  return t - whole;
}

// A clamped coordinate keeps 1.0 (the last column or row); only a NaN needs mending.
inline float ClampedCoordinate(float t) { return std::isfinite(t) ? t : 0.0f; }

inline float Clamp01(float t) { return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t); }

}  // namespace TexturePageDetail

inline MeshvaneVector2<float> TexturePage::MapTexCoordToPixel(const MeshvaneVector2<float>& texCoord,
                                                              bool flipV) const {
  using namespace TexturePageDetail;
  float u = texCoord.x;
  float v = texCoord.y;
  bool clampU = false;
  bool clampV = false;
  if (UVTransformEnabled) {
    const TexturePageUVTransform& t = UVTransform;
    const float du = u - t.RotationPivotU;
    const float dv = v - t.RotationPivotV;
    u = du * _rotationCos - dv * _rotationSin + t.RotationPivotU;
    v = du * _rotationSin + dv * _rotationCos + t.RotationPivotV;
    u = (u - t.ScalePivotU) * t.ScaleU + t.ScalePivotU;
    v = (v - t.ScalePivotV) * t.ScaleV + t.ScalePivotV;
    u = u + t.OffsetU;
    v = v + t.OffsetV;
    clampU = t.ClampModeU == 1;
    clampV = t.ClampModeV == 1;
    if (clampU) u = Clamp01(u);
    if (clampV) v = Clamp01(v);
    if (_swapUV) {
      std::swap(u, v);
      std::swap(clampU, clampV);
    }
  }
  // Wrapping a clamped 1.0 would land on the opposite edge.
  u = clampU ? ClampedCoordinate(u) : FractionalPart(u);
  v = clampV ? ClampedCoordinate(v) : FractionalPart(v);
  if (flipV) v = 1.0f - v;
  const float lastColumn = Width ? float(Width - 1) : 0.0f;
  const float lastRow = Height ? float(Height - 1) : 0.0f;
  return MeshvaneVector2<float>(lastColumn * u, lastRow * v);
}

}  // namespace Meshvane
