// String, path, file and system utilities.
#pragma once

#include <cstdint>

namespace Meshvane {

// The hardware thread count; never 0.
uint32_t GetHardwareThreadCount();

}  // namespace Meshvane
