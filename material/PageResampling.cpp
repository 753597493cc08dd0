// Resize and ResampleFrom, and the resampler under them: stb_image_resize 0.97, compiled here as
// static functions so that none of its symbols leaves the library.
#include "material/PageResampling.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "core/MessageLog.h"
#include "material/TexturePage.h"
#include "material/TypedPageDispatch.h"

namespace Meshvane {
namespace {

std::atomic<bool> gScratchAllocationsFail{false};

void* AllocateResamplerScratch(size_t size) {
  if (gScratchAllocationsFail.load(std::memory_order_relaxed)) return nullptr;
  return std::malloc(size);
}

}  // namespace
}  // namespace Meshvane

#define STBIR_MALLOC(size, context) ((void)(context), ::Meshvane::AllocateResamplerScratch(size))
#define STBIR_FREE(pointer, context) ((void)(context), std::free(pointer))
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include "material/StbImageResize.h"

namespace Meshvane {
namespace {

stbir_datatype ResamplerDataType(TexturePageComponentType componentType) {
  switch (componentType) {
    case TexturePageComponentType::UInt8: return STBIR_TYPE_UINT8;
    case TexturePageComponentType::UInt16: return STBIR_TYPE_UINT16;
    case TexturePageComponentType::Float32: return STBIR_TYPE_FLOAT;
    default: break;
  }
  RaiseFatalError(FatalErrorNotImplemented, "%s", "");
}

uint64_t ComponentBytes(TexturePageComponentType componentType) {
  return componentType == TexturePageComponentType::UInt8    ? 1
         : componentType == TexturePageComponentType::UInt16 ? 2
                                                             : 4;
}

// What the resampler works out for one axis, with its own helpers, in 64 bits.
struct AxisFilter {
  int64_t filterWidth;       // input samples that reach one output sample
  int64_t margin;            // samples read beyond each edge
  int64_t coefficientWidth;  // weights kept per contributor
  int64_t contributors;
};

// Its helpers convert float widths to int; this keeps them below 2^30 (the default filters reach
// two samples each side, so a reduction by r needs some 4r samples).
bool AxisRatioFits(uint32_t in, uint32_t out) { return 4.0 * double(in) / double(out) + 8.0 < double(1 << 30); }

AxisFilter FilterOfAxis(uint32_t in, uint32_t out) {
  // The resampler's own scale: (float)out / in over a whole-image region of width 1.
  const float scale = (float(int(out)) / float(int(in))) / 1.0f;
  const stbir_filter filter =
      stbir__use_upsampling(scale) ? STBIR_DEFAULT_FILTER_UPSAMPLE : STBIR_DEFAULT_FILTER_DOWNSAMPLE;
  AxisFilter axis;
  axis.filterWidth = stbir__get_filter_pixel_width(filter, scale);
  axis.margin = stbir__get_filter_pixel_margin(filter, scale);
  axis.coefficientWidth = stbir__get_coefficient_width(filter, scale);
  axis.contributors = stbir__use_upsampling(scale) ? int64_t(out) : int64_t(in) + 2 * axis.margin;
  return axis;
}

// The scratch the resampler allocates, buffer by buffer as it sizes them (each an int, their sum
// 32 bits); false when one of them would not fit.
bool ScratchFits(const PixelResampling& r) {
  if (!AxisRatioFits(r.InWidth, r.OutWidth) || !AxisRatioFits(r.InHeight, r.OutHeight)) return false;
  const AxisFilter horizontal = FilterOfAxis(r.InWidth, r.OutWidth);
  const AxisFilter vertical = FilterOfAxis(r.InHeight, r.OutHeight);
  const int64_t channels = r.Channels;
  const int64_t outputRow = int64_t(r.OutWidth) * channels * int64_t(sizeof(float));
  const int64_t buffers[] = {
      horizontal.contributors * int64_t(sizeof(stbir__contributors)),
      horizontal.contributors * horizontal.coefficientWidth * int64_t(sizeof(float)),
      vertical.contributors * int64_t(sizeof(stbir__contributors)),
      vertical.contributors * vertical.coefficientWidth * int64_t(sizeof(float)),
      (int64_t(r.InWidth) + 2 * horizontal.margin) * channels * int64_t(sizeof(float)),  // decoded input row
      outputRow * (vertical.filterWidth + 1),                                            // ring of rows
      outputRow,  // the horizontal or the encode buffer, one of the two
  };
  int64_t total = 0;
  for (int64_t bytes : buffers) {
    if (bytes > INT_MAX) return false;
    total += bytes;
  }
  return total <= INT_MAX;
}

const char* SizeRefusal(const PixelResampling& r) {
  if (r.InWidth == 0 || r.InHeight == 0 || r.OutWidth == 0 || r.OutHeight == 0) return "a side of 0 pixels";
  if (r.InWidth > INT_MAX || r.InHeight > INT_MAX || r.OutWidth > INT_MAX || r.OutHeight > INT_MAX)
    return "a side beyond 2147483647 pixels";
  const uint64_t pixelBytes = r.Channels * ComponentBytes(r.ComponentType);
  const uint64_t inStride = r.InWidth * pixelBytes;
  const uint64_t outStride = r.OutWidth * pixelBytes;
  if (inStride > INT_MAX || outStride > INT_MAX) return "a row beyond 2147483647 bytes";
  // It addresses output rows by an int offset from the first.
  if ((r.OutHeight - 1) * outStride > INT_MAX) return "an output beyond 2 GiB";
  if (!ScratchFits(r)) return "working memory beyond 2 GiB";
  return nullptr;
}

}  // namespace

bool CanResample(const char* operation, const PixelResampling& resampling) {
  ResamplerDataType(resampling.ComponentType);
  const char* refusal = SizeRefusal(resampling);
  if (!refusal) return true;
  LogError("%s: cannot resample %u x %u pixels to %u x %u (%s).", operation, resampling.InWidth, resampling.InHeight,
           resampling.OutWidth, resampling.OutHeight, refusal);
  return false;
}

bool ResamplePixels(const char* operation, const PixelResampling& resampling, const void* input, void* output) {
  if (!CanResample(operation, resampling)) return false;
  const int result =
      stbir_resize(input, int(resampling.InWidth), int(resampling.InHeight), 0, output, int(resampling.OutWidth),
                   int(resampling.OutHeight), 0, ResamplerDataType(resampling.ComponentType), int(resampling.Channels),
                   STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT,
                   STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR, nullptr);
  if (result) return true;
  LogError("%s: resampling %u x %u pixels to %u x %u failed.", operation, resampling.InWidth, resampling.InHeight,
           resampling.OutWidth, resampling.OutHeight);
  return false;
}

namespace PageResamplingTesting {
void SetScratchAllocationsFail(bool fail) { gScratchAllocationsFail.store(fail); }
}  // namespace PageResamplingTesting

// ------------------------------------------------------------------------------------------------

bool TexturePage::Resize(uint32_t width, uint32_t height) {
  if (width == Width && height == Height) return true;
  if (width == 0 || height == 0) {
    LogError("Resize: a size of %u x %u holds no pixels.", width, height);
    return false;
  }
  if (!IsValid()) {
    LogError("Resize: the page holds no pixels.");
    return false;
  }
  const PixelResampling resampling{
      GetComponentType(), GetComponentCount(), uint32_t(Width), uint32_t(Height), width, height};
  if (!CanResample("Resize", resampling)) return false;
  // The new pixels go to a page of this format first and replace this page's only when complete,
  // so every failure leaves the page as it was. A new page that cannot get its pixels says so.
  const bool resampled = VisitTypedTexturePage(*this, [&](auto& page) {
    std::remove_reference_t<decltype(page)> resized(Type);
    if (!resized.TryAllocate(width, height)) return false;
    if (!ResamplePixels("Resize", resampling, page.GetPixels(), resized.GetPixels())) return false;
    page.SwapPixels(resized);
    return true;
  });
  if (!resampled) return false;
  // As a new page's: the default transform, disabled. The name, type and bake flag stay.
  SetUVTransform(TexturePageUVTransform());
  return true;
}

bool TexturePage::ResampleFrom(const IMeshvaneTexturePage* source, uint32_t x, uint32_t y, uint32_t width,
                               uint32_t height) {
  if (!source) {
    LogError("ResampleFrom: the source page is null.");
    return false;
  }
  const uint64_t bytesPerPixel = GetBytesPerPixel();
  if (source->GetBytesPerComponent() != GetBytesPerComponent() || source->GetBytesPerPixel() != bytesPerPixel ||
      source->GetComponentCount() != GetComponentCount()) {
    LogError("ResampleFrom: the source page's pixels are laid out differently.");
    return false;
  }
  uint32_t sourceWidth = 0, sourceHeight = 0;
  source->GetDimensions(&sourceWidth, &sourceHeight);
  uint64_t sourceByteCount = 0;
  const void* sourceBytes = source->GetData(&sourceByteCount);
  if (!sourceBytes || sourceWidth == 0 || sourceHeight == 0 ||
      sourceByteCount < uint64_t(sourceWidth) * sourceHeight * bytesPerPixel) {
    LogError("ResampleFrom: the source page holds no pixels.");
    return false;
  }
  if (uint64_t(x) + width > Width || uint64_t(y) + height > Height) {
    LogError("ResampleFrom: the rectangle at (%u, %u) of %u x %u pixels does not fit a %u x %u page.", x, y, width,
             height, uint32_t(Width), uint32_t(Height));
    return false;
  }
  if (width == 0 || height == 0) return true;

  const uint8_t* bytes = static_cast<const uint8_t*>(sourceBytes);
  std::unique_ptr<uint8_t[]> resampled;
  if (width != sourceWidth || height != sourceHeight) {
    // Selected by this page's component type; the layout check makes the source's the same size.
    const PixelResampling resampling{GetComponentType(), GetComponentCount(), sourceWidth, sourceHeight, width, height};
    if (!CanResample("ResampleFrom", resampling)) return false;
    const uint64_t byteCount = uint64_t(width) * height * bytesPerPixel;
    resampled.reset(new (std::nothrow) uint8_t[byteCount]);
    if (!resampled) {
      LogError("ResampleFrom: not enough memory for %u x %u pixels.", width, height);
      return false;
    }
    if (!ResamplePixels("ResampleFrom", resampling, sourceBytes, resampled.get())) return false;
    bytes = resampled.get();
  }
  // memmove: the source may be this page.
  uint8_t* target = static_cast<uint8_t*>(GetData(nullptr));
  const uint64_t rowBytes = uint64_t(width) * bytesPerPixel;
  for (uint64_t row = 0; row < height; ++row)
    std::memmove(target + ((y + row) * Width + x) * bytesPerPixel, bytes + row * rowBytes, rowBytes);
  return true;
}

}  // namespace Meshvane
