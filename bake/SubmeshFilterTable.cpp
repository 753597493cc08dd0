/*
 * Stores an entry in the vector for ids below 65536, and in the map for larger ones.
 */
#include "bake/SubmeshFilterTable.h"

namespace Meshvane {

void SubmeshFilterTable::Set(uint32_t sourceId, uint32_t targetId) {
  Cover(sourceId);
  if (sourceId < kDenseIdLimit) {
    if (sourceId >= _dense.size()) _dense.resize(size_t(sourceId) + 1, kUnrestricted);
    _dense[sourceId] = targetId;
  } else {
    _sparse[sourceId] = targetId;
  }
}

}  // namespace Meshvane
