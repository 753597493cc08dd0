// The texture page of one pixel format: the pixel array and every operation that depends on the
// element type.
//
// Each format is its own compiled instance (TexturePageUInt8.cpp and its siblings), so element
// size and conversion are fixed at compile time and SetPixel, GetPixel and the samplers are a few
// inline instructions with no bounds check, lock, allocation or call through the table. Library
// code that knows a page's format can hold the concrete type: the class is final, so its calls
// bind directly.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/ArrayData.h"
#include "core/MessageLog.h"
#include "material/PixelConversion.h"
#include "material/TexturePage.h"
#include "material/TexturePageFormats.h"
#include "material/TextureSampling.h"
#include "material/ZeroedAllocator.h"

namespace Meshvane {

template <class Format>
class TypedTexturePage final : public TexturePage {
 public:
  using Storage = typename Format::Storage;
  using Component = typename Format::Component;
  using Element = typename Format::Element;
  static constexpr unsigned kComponents = Format::kComponents;

  explicit TypedTexturePage(TexturePageType type) : TexturePage(type) {}

  // True when this instance is the format of a row of the format table.
  static constexpr bool IsDescribedBy(const TexturePageFormat& row) {
    return row.ComponentType == Storage::kComponentType && row.PixelType == Format::kPixelType &&
           row.BytesPerComponent == sizeof(Component) && row.ComponentCount == kComponents &&
           row.BytesPerPixel == sizeof(Element);
  }

  uint32_t GetBytesPerComponent() const override { return sizeof(Component); }
  uint32_t GetBytesPerPixel() const override { return sizeof(Element); }
  uint32_t GetComponentCount() const override { return kComponents; }
  TexturePageComponentType GetComponentType() const override { return Storage::kComponentType; }
  TexturePagePixelType GetPixelType() const override { return Format::kPixelType; }
  bool IsValid() const override { return Width != 0 && Height != 0 && Width * Height == Data.size(); }

  void* GetData(uint64_t* byteCount) override { return DataStart(byteCount); }
  const void* GetData(uint64_t* byteCount) const override { return DataStart(byteCount); }

  void Allocate(uint32_t width, uint32_t height) override { TryAllocate(width, height); }

  bool TryAllocate(uint32_t width, uint32_t height) override {
    const uint64_t pixelCount = uint64_t(width) * height;
    if (pixelCount == 0) RaiseFatalError(0, "pixelCount > 0");
    const uint64_t oldCount = Data.size();
    // Growing inside storage the array used before (after a shrink) finds old pixels there;
    // fresh storage comes zeroed. reserve fails before anything has changed, and hosts call this
    // directly: a size memory cannot hold is refused with a line, not an exception.
    const bool reusesStorage = Data.capacity() >= pixelCount;
    if (!reusesStorage && !RunUnlessOutOfMemory([&] { Data.reserve(pixelCount); })) {
      LogError("Failed to allocate %u x %u pixels for texture page with name=\"%s\": out of memory; the page is "
               "left as it was",
               width, height, Name.c_str());
      return false;
    }
    Data.resize(pixelCount);
    if (reusesStorage && pixelCount > oldCount)
      std::memset(static_cast<void*>(Data.data() + oldCount), 0, (pixelCount - oldCount) * sizeof(Element));
    Width = width;
    Height = height;
    return true;
  }

  void SetPixel(uint32_t x, uint32_t y, const MeshvaneColorRGBA<float>& color) override {
    Data[Address(x, y)] = StoreColor<Format>(color);
  }
  MeshvaneColorRGBA<float> GetPixel(uint32_t x, uint32_t y) const override {
    return LoadColor<Format>(Data[Address(x, y)]);
  }

  MeshvaneColorRGBA<float> SampleNearest(const MeshvaneVector2<float>& texCoord, bool flipV) const override {
    return LoadColor<Format>(NearestTexel(texCoord, flipV));
  }
  MeshvaneColorRGBA<float> SampleBilinear(const MeshvaneVector2<float>& texCoord, bool flipV) const override {
    return LoadColor<Format>(BilinearTexel(texCoord, flipV));
  }
  MeshvaneColorRGBA<float> SampleBicubic(const MeshvaneVector2<float>& texCoord, bool flipV) const override {
    return LoadColor<Format>(BicubicTexel(texCoord, flipV));
  }
  MeshvaneColorRGBA<float> Sample(TexturePageFilterType filter, const MeshvaneVector2<float>& texCoord,
                                  bool flipV) const override {
    switch (filter) {
      case TexturePageFilterType::Nearest: return SampleNearest(texCoord, flipV);
      case TexturePageFilterType::Bilinear: return SampleBilinear(texCoord, flipV);
      case TexturePageFilterType::Bicubic: return SampleBicubic(texCoord, flipV);
    }
    ReportInvalidFilter(filter);
    return SampleNearest(texCoord, flipV);
  }

  void FillComponent(uint32_t index, const MeshvaneColorRGBA<float>& color) override {
    if (index >= GetComponentCount()) RaiseFatalError(0, "index < GetComponentCount()");
    const Component value = StoreColor<Format>(color)[index];
    for (Element& pixel : Data) pixel[index] = value;
  }
  void Fill(const MeshvaneColorRGBA<float>& color) override {
    const Element pixel = StoreColor<Format>(color);
    FillRaw(&pixel);
  }
  void Clear() override {
    if (!IsValid()) RaiseFatalError(0, "IsValid()");
    std::memset(static_cast<void*>(Data.data()), 0, Data.size() * sizeof(Element));
  }

  bool CopyFrom(const TexturePage* source) override {
    if (source->GetPixelType() != GetPixelType()) return false;
    if (source->GetComponentType() != GetComponentType()) return false;
    if (source == this) return true;
    // Equal pixel and component types mean equal bytes per pixel, also between the two Float32
    // RGB formats, so the pixels copy as bytes.
    uint64_t byteCount = 0;
    const void* bytes = source->GetData(&byteCount);
    const uint64_t count = byteCount / sizeof(Element);
    if (count > Data.capacity()) {
      PixelArray copy;
      copy.reserve(count);  // may throw; this page is still untouched
      copy.resize(count);
      Data.swap(copy);
    } else {
      Data.resize(count);
    }
    if (count) std::memcpy(static_cast<void*>(Data.data()), bytes, count * sizeof(Element));
    CopyStateFrom(*source);
    return true;
  }

  void FillRaw(const void* pixel) override {
    Element value;
    std::memcpy(static_cast<void*>(&value), pixel, sizeof(Element));
    std::fill(Data.begin(), Data.end(), value);
  }
  void FillRectRaw(const void* pixel, uint32_t x, uint32_t y, uint32_t width, uint32_t height) override {
    Element value;
    std::memcpy(static_cast<void*>(&value), pixel, sizeof(Element));
    for (uint32_t row = 0; row < height; ++row) std::fill_n(Data.data() + Address(x, y + uint64_t(row)), width, value);
  }

  // --- Typed access for library code that knows the format. ---

  Element* GetPixels() { return Data.data(); }
  const Element* GetPixels() const { return Data.data(); }
  uint64_t GetPixelCount() const { return Data.size(); }
  // Exchanges the pixels and the sizes of two pages of this format, without copying; names, types
  // and UV transforms stay where they are.
  void SwapPixels(TypedTexturePage& other) noexcept {
    Data.swap(other.Data);
    std::swap(Width, other.Width);
    std::swap(Height, other.Height);
  }

  // The filters proper: the stored pixel that a sampler converts to a colour. A page without pixels
  // reads as its zero pixel.
  Element NearestTexel(const MeshvaneVector2<float>& texCoord, bool flipV) const {
    using namespace TextureSampling;
    if (Data.empty()) return ZeroElement();
    const MeshvaneVector2<float> p = MapTexCoordToPixel(texCoord, flipV);
    const uint64_t column = WrapIndex(RoundNonNegative(p.x), Width);
    const uint64_t row = WrapIndex(RoundNonNegative(p.y), Height);
    return Data[row * Width + column];
  }

  Element BilinearTexel(const MeshvaneVector2<float>& texCoord, bool flipV) const {
    using namespace TextureSampling;
    if (Data.empty()) return ZeroElement();
    const MeshvaneVector2<float> p = MapTexCoordToPixel(texCoord, flipV);
    const FilterOrigin o = GetFilterOrigin(p.x, p.y);
    const uint64_t c0 = WrapIndex(o.x0, Width);
    const uint64_t c1 = WrapIndex(o.x0 + 1, Width);
    const Element* row0 = Data.data() + WrapIndex(o.y0, Height) * Width;
    const Element* row1 = Data.data() + WrapIndex(o.y0 + 1, Height) * Width;
    const double gx = 1.0 - o.fx;
    const double gy = 1.0 - o.fy;
    Element out;
    for (unsigned i = 0; i < kComponents; ++i) {
      const double t00 = Storage::ToFilter(row0[c0][i]);
      const double t10 = Storage::ToFilter(row0[c1][i]);
      const double t01 = Storage::ToFilter(row1[c0][i]);
      const double t11 = Storage::ToFilter(row1[c1][i]);
      out[i] = Storage::FromFilter(gy * (gx * t00 + o.fx * t10) + o.fy * (gx * t01 + o.fx * t11));
    }
    return out;
  }

  Element BicubicTexel(const MeshvaneVector2<float>& texCoord, bool flipV) const {
    using namespace TextureSampling;
    if (Data.empty()) return ZeroElement();
    const MeshvaneVector2<float> p = MapTexCoordToPixel(texCoord, flipV);
    const FilterOrigin o = GetFilterOrigin(p.x, p.y);
    uint64_t columns[4];
    const Element* rows[4];
    for (int k = 0; k < 4; ++k) {
      columns[k] = WrapIndex(o.x0 - 1 + k, Width);
      rows[k] = Data.data() + WrapIndex(o.y0 - 1 + k, Height) * Width;
    }
    Element out;
    for (unsigned i = 0; i < kComponents; ++i) {
      double across[4];
      for (int r = 0; r < 4; ++r) {
        const Element* row = rows[r];
        across[r] = CatmullRom(Storage::ToFilter(row[columns[0]][i]), Storage::ToFilter(row[columns[1]][i]),
                               Storage::ToFilter(row[columns[2]][i]), Storage::ToFilter(row[columns[3]][i]), o.fx);
      }
      out[i] = Storage::FromFilter(CatmullRom(across[0], across[1], across[2], across[3], o.fy));
    }
    return out;
  }

 private:
  using PixelArray = std::vector<Element, ZeroedAllocator<Element>>;

  uint64_t Address(uint64_t x, uint64_t y) const { return y * Width + x; }

  void* DataStart(uint64_t* byteCount) const {
    if (byteCount) *byteCount = Data.size() * sizeof(Element);
    return Data.empty() ? nullptr : const_cast<Element*>(Data.data());
  }

  static Element ZeroElement() {
    Element zero;
    std::memset(static_cast<void*>(&zero), 0, sizeof(Element));
    return zero;
  }

  PixelArray Data;
};

// The fourteen formats, in the order of the format table.
using TexturePageUInt8R = TypedTexturePage<PixelFormat<UInt8Storage, TexturePagePixelType::R>>;
using TexturePageUInt8RG = TypedTexturePage<PixelFormat<UInt8Storage, TexturePagePixelType::RG>>;
using TexturePageUInt8RGB = TypedTexturePage<PixelFormat<UInt8Storage, TexturePagePixelType::RGB>>;
using TexturePageUInt8RGBA = TypedTexturePage<PixelFormat<UInt8Storage, TexturePagePixelType::RGBA>>;
using TexturePageUInt16R = TypedTexturePage<PixelFormat<UInt16Storage, TexturePagePixelType::R>>;
using TexturePageUInt16RG = TypedTexturePage<PixelFormat<UInt16Storage, TexturePagePixelType::RG>>;
using TexturePageUInt16RGB = TypedTexturePage<PixelFormat<UInt16Storage, TexturePagePixelType::RGB>>;
using TexturePageUInt16RGBA = TypedTexturePage<PixelFormat<UInt16Storage, TexturePagePixelType::RGBA>>;
using TexturePageFloat32R = TypedTexturePage<PixelFormat<Float32Storage, TexturePagePixelType::R>>;
using TexturePageFloat32RG = TypedTexturePage<PixelFormat<Float32Storage, TexturePagePixelType::RG>>;
using TexturePageFloat32RGB = TypedTexturePage<PixelFormat<Float32Storage, TexturePagePixelType::RGB>>;
using TexturePageFloat32RGBA = TypedTexturePage<PixelFormat<Float32Storage, TexturePagePixelType::RGBA>>;
// The bake's working pages: raw per-texel face indices, and per-texel float triples.
using TexturePageUInt32R = TypedTexturePage<PixelFormat<UInt32Storage, TexturePagePixelType::R>>;
using TexturePageFloat32Vector3 =
    TypedTexturePage<PixelFormat<Float32Storage, TexturePagePixelType::RGB, MeshvaneVector3<float>>>;

extern template class TypedTexturePage<PixelFormat<UInt8Storage, TexturePagePixelType::R>>;
extern template class TypedTexturePage<PixelFormat<UInt8Storage, TexturePagePixelType::RG>>;
extern template class TypedTexturePage<PixelFormat<UInt8Storage, TexturePagePixelType::RGB>>;
extern template class TypedTexturePage<PixelFormat<UInt8Storage, TexturePagePixelType::RGBA>>;
extern template class TypedTexturePage<PixelFormat<UInt16Storage, TexturePagePixelType::R>>;
extern template class TypedTexturePage<PixelFormat<UInt16Storage, TexturePagePixelType::RG>>;
extern template class TypedTexturePage<PixelFormat<UInt16Storage, TexturePagePixelType::RGB>>;
extern template class TypedTexturePage<PixelFormat<UInt16Storage, TexturePagePixelType::RGBA>>;
extern template class TypedTexturePage<PixelFormat<Float32Storage, TexturePagePixelType::R>>;
extern template class TypedTexturePage<PixelFormat<Float32Storage, TexturePagePixelType::RG>>;
extern template class TypedTexturePage<PixelFormat<Float32Storage, TexturePagePixelType::RGB>>;
extern template class TypedTexturePage<PixelFormat<Float32Storage, TexturePagePixelType::RGBA>>;
extern template class TypedTexturePage<PixelFormat<UInt32Storage, TexturePagePixelType::R>>;
extern template class TypedTexturePage<PixelFormat<Float32Storage, TexturePagePixelType::RGB, MeshvaneVector3<float>>>;

}  // namespace Meshvane
