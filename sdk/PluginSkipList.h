// Libraries that sit beside plugins in a plugin directory without being plugins: this library
// itself and the runtimes that plugins ship with. The loader passes over them without loading.
#pragma once

namespace Meshvane {

// True when a file name (without directory) names a library the plugin loader must not load.
bool IsSkippedPluginLibrary(const char* fileName);

}  // namespace Meshvane
