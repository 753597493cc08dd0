// A main object with an optimizer debug hook registered, for operations constructed with a host
// in unit tests (the hook must outlive it).
#pragma once

#include <memory>

#include "Meshvane.h"

namespace meshtest {

struct HookHost {
  std::unique_ptr<Meshvane::IMeshvane, void (*)(Meshvane::IMeshvane*)> sdk{nullptr,
                                                                           [](Meshvane::IMeshvane* s) { s->Release(); }};
  explicit HookHost(Meshvane::IOptimizerDebugHook* hook) {
    Meshvane::IMeshvane* created = nullptr;
    GetMeshvane(MESHVANE_API_VERSION, &created);
    sdk.reset(created);
    sdk->SetOptimizerDebugHook(hook);
  }
  Meshvane::IMeshvane* get() const { return sdk.get(); }
};

}  // namespace meshtest
