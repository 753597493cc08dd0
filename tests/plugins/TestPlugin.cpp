// A small plugin library for the plugin-loader tests. Compile definitions pick its variant:
//   TEST_FACTORY_NAME     the factory's name (its plugins are "<name>Reader", "<name>Importer"
//                         and "<name>Writer")
//   TEST_PLUGIN_SDK       the plugin SDK version it was built for; the entry point refuses others
//   TEST_NO_ENTRY_POINT   leaves the entry point out
//   TEST_NULL_FACTORY     the entry point accepts but stores no factory
#include "TestPluginFactory.h"

#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

using Meshvane::IMeshvane;
using Meshvane::MeshvanePluginType;

namespace {

plugintest::TestFactory gFactory(TEST_FACTORY_NAME,
                                 {{TEST_FACTORY_NAME "Reader", MeshvanePluginType::FileImport},
                                  {TEST_FACTORY_NAME "Importer", MeshvanePluginType::FileImport},
                                  {TEST_FACTORY_NAME "Writer", MeshvanePluginType::FileExport}},
                                 TEST_PLUGIN_SDK);

}  // namespace

// How many plugins of this library are alive, so tests can see that a plugin was destroyed.
TEST_EXPORT int MeshvaneTestPluginLiveCount() { return gFactory.live; }

#ifndef TEST_NO_ENTRY_POINT
TEST_EXPORT int GetMeshvanePluginFactory(int version, IMeshvane*, Meshvane::IMeshvanePluginFactory** outFactory) {
  if (version != TEST_PLUGIN_SDK || outFactory == nullptr) return 0;
#ifdef TEST_NULL_FACTORY
  *outFactory = nullptr;
#else
  *outFactory = &gFactory;
#endif
  return 1;
}
#endif
