// Component conversions of texture pages that the image writers need besides the page's own
// ConvertComponentType.
#pragma once

#include <cstdint>
#include <vector>

namespace Meshvane {

// Widens raw 8-bit or 16-bit components to normalised floats: out becomes width x height x
// componentCount elements in the same order, each the component divided by 255 or 65535 in single
// precision. data holds at least that many components.
void ExpandComponentsToFloat(const uint8_t* data, uint32_t width, uint32_t height, uint32_t componentCount,
                             std::vector<float>& out);
void ExpandComponentsToFloat(const uint16_t* data, uint32_t width, uint32_t height, uint32_t componentCount,
                             std::vector<float>& out);

}  // namespace Meshvane
