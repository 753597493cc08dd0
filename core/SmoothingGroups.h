// Smoothing groups are bit masks: two faces smooth together when their masks share a bit or are
// equal, so group 0 joins only group 0.
#pragma once

#include <cstdint>

namespace Meshvane {

inline bool AreSmoothingGroupsCompatible(uint32_t a, uint32_t b) { return (a & b) != 0 || a == b; }

}  // namespace Meshvane
