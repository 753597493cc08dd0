// The chart engine object: one mesh, its base data and its charts behind the engine's operations.
// Charts reach it through their engine pointer for what the engine decides for all of them, such
// as the options word given at set-up.
#pragma once

#include "uv/charts/ChartBaseMesh.h"

namespace Meshvane {

class ChartPartitionEngine {
 public:
  // The options word stored at set-up (ChartEngineOptions); 0 at construction.
  ChartEngineOptions options = 0;
};

}  // namespace Meshvane
