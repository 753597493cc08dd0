#include "core/Utilities.h"

#include <thread>

namespace Meshvane {

uint32_t GetHardwareThreadCount() {
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1u : static_cast<uint32_t>(count);
}

}  // namespace Meshvane
