// The registry of plugin factories of one main object.
#pragma once

#include <set>

#include "Meshvane.h"

namespace Meshvane {

struct PluginFactoryRecord {
  IMeshvanePluginFactory* factory = nullptr;
  void* module = nullptr;  // dlopen handle of the library the factory came from, or null

  // Records are ordered and identified by the factory's address.
  bool operator<(const PluginFactoryRecord& other) const { return factory < other.factory; }
};

using PluginRegistry = std::set<PluginFactoryRecord>;

}  // namespace Meshvane
