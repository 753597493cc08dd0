// The resampler behind Resize and ResampleFrom.
//
// It is the resize routine of stb_image_resize 0.97, compiled privately into PageResampling.cpp,
// called with every channel filtered on its own (no alpha, no premultiplication), clamped edges,
// its default filters (Catmull-Rom where an axis grows, Mitchell where it shrinks or keeps its
// size) and linear colour space.
#pragma once

#include <cstdint>

#include "Meshvane.h"

namespace Meshvane {

// A resampling of packed rows: inWidth x inHeight pixels of channels components of componentType
// to outWidth x outHeight. Only UInt8, UInt16 and Float32 components resample; any other type is a
// fatal error with code 1 and an empty text.
struct PixelResampling {
  TexturePageComponentType ComponentType;
  uint32_t Channels;
  uint32_t InWidth;
  uint32_t InHeight;
  uint32_t OutWidth;
  uint32_t OutHeight;
};

// True when the resampler can take these sizes: it keeps sides, row strides, output row offsets and
// its scratch sizes in int. Otherwise false with an error line that starts with operation.
bool CanResample(const char* operation, const PixelResampling& resampling);

// Resamples input into output (OutWidth x OutHeight pixels). False with an error line when
// CanResample refuses the sizes or the resampler fails (its scratch memory cannot be allocated);
// output may then hold anything.
bool ResamplePixels(const char* operation, const PixelResampling& resampling, const void* input, void* output);

namespace PageResamplingTesting {
// While set, every scratch allocation of the resampler fails, as when memory runs out.
void SetScratchAllocationsFail(bool fail);
}  // namespace PageResamplingTesting

}  // namespace Meshvane
