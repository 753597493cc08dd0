// The six writers of a texture page, CreateConvertedTexturePage and the PNG writer body.
//
// Each format holds only some component types, so a writer first brings the page to one the
// format takes, through a converted copy; the page itself is only read. Files go through a
// temporary file that replaces the target only when complete (core/platform/TemporaryFile.h).
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/ArrayData.h"
#include "core/MessageLog.h"
#include "core/platform/TemporaryFile.h"
#include "material/ImageFiles.h"
#include "material/StbImage.h"

namespace Meshvane {
namespace {

// UInt8 below UInt16 below Float32: the order in which a conversion narrows.
int ComponentRank(TexturePageComponentType componentType) {
  switch (componentType) {
    case TexturePageComponentType::UInt8: return 0;
    case TexturePageComponentType::UInt16: return 1;
    case TexturePageComponentType::Float32: return 2;
    case TexturePageComponentType::UInt32: return 3;
  }
  return 3;
}

// PNG colour type by pixel type: grey, grey with alpha, RGB, RGB with alpha.
bool PNGColorType(TexturePagePixelType pixelType, uint32_t& colorType) {
  switch (pixelType) {
    case TexturePagePixelType::R: colorType = 0; return true;
    case TexturePagePixelType::RG: colorType = 4; return true;
    case TexturePagePixelType::RGB: colorType = 2; return true;
    case TexturePagePixelType::RGBA: colorType = 6; return true;
  }
  return false;
}

bool IsWritable(const TexturePage& page, const char* path) { return path != nullptr && page.IsValid(); }

// Opens the temporary file, lets `write` fill it and commits it; false, with the line, when any
// step failed. A target that must not be replaced has been reported by the temporary file.
template <class Write>
bool WriteThroughTemporaryFile(const char* path, Write&& write) {
  TemporaryFile file;
  const TemporaryFile::Status created = file.Create(path);
  if (created == TemporaryFile::Status::Refused) return false;
  const bool written = created == TemporaryFile::Status::Created && write(file.Stream()) && file.Commit();
  if (!written) LogError("Meshvane failed to write file \"%s\"", path);
  return written;
}

// A page too large for the stb writer's format is refused before anything is converted or created.
bool IsWithinStbWriter(const TexturePage& page, const char* path, StbImageFormat format) {
  if (StbImageWriterTakes(format, page.GetWidth(), page.GetHeight(), page.GetComponentCount())) return true;
  LogError("Meshvane failed to write file \"%s\": the page is too large for the format", path);
  return false;
}

// BMP and TGA take 8-bit components.
bool WriteEightBitPage(const TexturePage& page, const char* path, bool dither, StbImageFormat format) {
  if (!IsWritable(page, path) || !IsWithinStbWriter(page, path, format)) return false;
  if (page.GetComponentType() != TexturePageComponentType::UInt8) {
    const std::shared_ptr<TexturePage> converted =
        CreateConvertedTexturePage(page, TexturePageComponentType::UInt8, dither);
    return converted && WriteEightBitPage(*converted, path, false, format);
  }
  const uint32_t width = page.GetWidth(), height = page.GetHeight();
  uint32_t components = page.GetComponentCount();
  const auto* pixels = static_cast<const uint8_t*>(page.GetData());
  // Given four components the BMP writer stores 32 bits a pixel; the file is the 24-bit BMP of
  // the colour, with alpha dropped (not composited).
  std::vector<uint8_t> colour;
  if (format == StbImageFormat::BMP && components == 4) {
    const uint64_t pixelCount = uint64_t(width) * height;
    if (!RunUnlessOutOfMemory([&] { colour.resize(pixelCount * 3); })) {
      LogError("Meshvane failed to write file \"%s\"", path);
      return false;
    }
    for (uint64_t i = 0; i < pixelCount; ++i) std::memcpy(&colour[i * 3], pixels + i * 4, 3);
    pixels = colour.data();
    components = 3;
  }
  return WriteThroughTemporaryFile(
      path, [&](FILE* file) { return WriteStbImage(format, file, width, height, components, pixels); });
}

// The largest component RGBE stores: a mantissa of 255 with the largest exponent.
constexpr float kLargestRgbeValue = 0x1.fep126f;

bool IsRgbeValue(float v) { return v >= 0.0f && v <= kLargestRgbeValue; }
float ToRgbeValue(float v) {
  if (!(v > 0.0f)) return 0.0f;  // negative, zero or NaN
  return v < kLargestRgbeValue ? v : kLargestRgbeValue;
}

template <class Component>
void WidenComponents(const Component* data, uint64_t count, float scale, std::vector<float>& out) {
  for (uint64_t i = 0; i < count; ++i) out[i] = float(data[i]) / scale;
}

}  // namespace

std::shared_ptr<TexturePage> CreateConvertedTexturePage(const TexturePage& page, TexturePageComponentType componentType,
                                                        bool dither) {
  std::shared_ptr<TexturePage> converted;
  std::shared_ptr<TexturePage> quantised;
  // Only a narrowing has rounding error to spread; the quantised copy keeps the page's own format.
  const bool narrowing = ComponentRank(componentType) < ComponentRank(page.GetComponentType());
  bool made = RunUnlessOutOfMemory([&] {
    converted = CreateTexturePage(page.GetType(), componentType, page.GetPixelType());
    if (dither && narrowing) {
      quantised = CreateTexturePage(page.GetType(), page.GetComponentType(), page.GetPixelType());
      quantised->CopyFrom(&page);
    }
  });
  const uint32_t width = page.GetWidth(), height = page.GetHeight();
  made = made && converted->TryAllocate(width, height);
  if (!made) {
    LogError("Failed to convert texture page with name=\"%s\": out of memory", page.GetName());
    return nullptr;
  }
  const TexturePage* source = &page;
  if (quantised) {
    quantised->ConvertComponentType(componentType);
    source = quantised.get();
  }
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) converted->SetPixel(x, y, source->GetPixel(x, y));
  return converted;
}

bool WriteTexturePagePNG(const TexturePage& page, const char* path, const PNGWriteRequest& request, bool dither) {
  if (!IsWritable(page, path)) return false;
  const TexturePageComponentType componentType = page.GetComponentType();
  if (componentType != TexturePageComponentType::UInt8 && componentType != TexturePageComponentType::UInt16 &&
      componentType != TexturePageComponentType::Float32)
    return false;
  uint32_t colorType = 0;
  if (!PNGColorType(page.GetPixelType(), colorType)) return false;
  if (request.Convert) {
    if (request.ComponentType == TexturePageComponentType::Float32) {
      LogError("Cannot upsample PNG to Float32.");
      return false;
    }
    if (ComponentRank(request.ComponentType) < ComponentRank(componentType)) {
      const std::shared_ptr<TexturePage> converted = CreateConvertedTexturePage(page, request.ComponentType, dither);
      return converted && WriteTexturePagePNG(*converted, path, {request.ComponentType, false}, false);
    }
  }
  // A page is written at its own depth: a UInt8 page asked for 16 bits gives an 8-bit file.
  if (componentType == TexturePageComponentType::Float32) return false;
  const uint32_t bitDepth = componentType == TexturePageComponentType::UInt8 ? 8 : 16;
  return WritePNGFile(path, page.GetWidth(), page.GetHeight(), bitDepth, colorType, page.GetData()) == 0;
}

bool TexturePage::WritePNG(const char* path, uint32_t bitsPerComponent, bool dither) {
  // PNG holds 8 or 16 bits per component; any other depth is refused without a word.
  if (bitsPerComponent != 8 && bitsPerComponent != 16) return false;
  const TexturePageComponentType requested =
      bitsPerComponent == 8 ? TexturePageComponentType::UInt8 : TexturePageComponentType::UInt16;
  return WriteTexturePagePNG(*this, path, {requested, true}, dither);
}

bool TexturePage::WriteBMP(const char* path, bool dither) {
  return WriteEightBitPage(*this, path, dither, StbImageFormat::BMP);
}

bool TexturePage::WriteTGA(const char* path, bool dither) {
  return WriteEightBitPage(*this, path, dither, StbImageFormat::TGA);
}

bool TexturePage::WriteHDR(const char* path) {
  if (!IsWritable(*this, path) || !IsWithinStbWriter(*this, path, StbImageFormat::HDR)) return false;
  const uint64_t count = uint64_t(GetWidth()) * GetHeight() * GetComponentCount();
  const void* floats = GetData();
  std::vector<float> widened;
  auto reserve = [&] { return RunUnlessOutOfMemory([&] { widened.resize(count); }); };
  switch (GetComponentType()) {
    case TexturePageComponentType::Float32: {
      // RGBE holds neither a negative nor a non-finite component: the encoder would turn them into
      // an undefined conversion and stray bytes. Only a page that has such values is copied.
      const float* values = static_cast<const float*>(floats);
      const bool representable = std::all_of(values, values + count, [](float v) { return IsRgbeValue(v); });
      if (representable) break;
      if (!reserve()) {
        LogError("Meshvane failed to write file \"%s\"", path);
        return false;
      }
      std::transform(values, values + count, widened.begin(), ToRgbeValue);
      floats = widened.data();
      break;
    }
    case TexturePageComponentType::UInt8:
    case TexturePageComponentType::UInt16:
      if (!reserve()) {
        LogError("Meshvane failed to write file \"%s\"", path);
        return false;
      }
      if (GetComponentType() == TexturePageComponentType::UInt8)
        WidenComponents(static_cast<const uint8_t*>(GetData()), count, 255.0f, widened);
      else
        WidenComponents(static_cast<const uint16_t*>(GetData()), count, 65535.0f, widened);
      floats = widened.data();
      break;
    default: return false;
  }
  return WriteThroughTemporaryFile(path, [&](FILE* file) {
    return WriteStbImage(StbImageFormat::HDR, file, GetWidth(), GetHeight(), GetComponentCount(), floats);
  });
}

bool TexturePage::WriteEXR(const char* path, uint32_t bitsPerComponent) {
  if (!IsWritable(*this, path)) return false;
  const uint32_t width = GetWidth(), height = GetHeight(), components = GetComponentCount();
  const void* pixels = GetData();
  switch (GetComponentType()) {
    case TexturePageComponentType::UInt8:
      return WriteEXRFile(static_cast<const uint8_t*>(pixels), width, height, components, path, bitsPerComponent) == 0;
    case TexturePageComponentType::UInt16:
      return WriteEXRFile(static_cast<const uint16_t*>(pixels), width, height, components, path, bitsPerComponent) ==
             0;
    case TexturePageComponentType::Float32:
      return WriteEXRFile(static_cast<const float*>(pixels), width, height, components, path, bitsPerComponent) == 0;
    default: return false;
  }
}

bool TexturePage::WriteTIFF(const char* path, TexturePageComponentType componentType, TIFFCompressionType compression,
                            bool associatedAlpha, bool dither) {
  if (!IsWritable(*this, path)) return false;
  if (componentType == GetComponentType()) return WriteTIFFFile(this, path, compression, associatedAlpha);
  // The file's component type comes from the host: only the page formats can be written.
  if (!IsCreatableTexturePageFormat(componentType, GetPixelType())) {
    LogError("Cannot write TIFF with component type=%u.", uint32_t(componentType));
    return false;
  }
  // Widening goes through GetPixel and SetPixel as well.
  const std::shared_ptr<TexturePage> converted = CreateConvertedTexturePage(*this, componentType, dither);
  return converted && converted->WriteTIFF(path, componentType, compression, associatedAlpha, dither);
}

}  // namespace Meshvane
