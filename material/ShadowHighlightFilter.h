// The shadow and highlight filter's settings as numbers.
#pragma once

#include <cstdint>

namespace Meshvane {

// BlurSize as the filter's whole number of texels: truncated toward zero, values beyond the 32-bit
// range saturated, a NaN 0 (no blur).
int32_t TruncateBlurSize(float blurSize);

// The centres and the transition width of the level tables; a level outside 0..5 gives 0.
float HighlightCentreOfLevel(int32_t level);
float ShadowCentreOfLevel(int32_t level);
float TransitionWidthOfLevel(int32_t level);

}  // namespace Meshvane
