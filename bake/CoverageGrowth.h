// Coverage after rasterisation: the padding mask, and the rescaling of a 16-bit page to the range
// of its hit texels. (The growth itself and the listed-texel fill are BakeOperation passes.)
#pragma once

#include <vector>

#include "bake/BakeContext.h"
#include "bake/BakeOperation.h"
#include "bake/TexelMask.h"

namespace Meshvane {

class TexturePage;

// A mask of the context's size with the bit of every covered texel set, except the missed ones
// (texels whose rays found no hit): the texels padding keeps. Missed texels outside the context
// are ignored.
TexelMask BuildPaddingMask(const BakeContext& context, const std::vector<TexelCoordinate>& missedTexels);

// Rescales a UInt16 R page of the context's size to the range of the texels whose mask bit is
// set: every covered texel v becomes trunc(clamp((v - min) / (max - min), 0, 1) x 65535), or 0
// when that range is 0 or no bit is set. Texels that are not covered keep their values. A page of
// another size or format is a broken invariant (fatal error).
void NormalizePageToCoveredRange(TexturePage& page, const BakeContext& context, const TexelMask& mask);

}  // namespace Meshvane
