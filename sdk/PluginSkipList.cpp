#include "sdk/PluginSkipList.h"

#include <strings.h>

#include <cstring>

namespace Meshvane {
namespace {

enum class SkipMatch {
  EqualIgnoringCase,
  ContainedIgnoringCase,
  PrefixCaseSensitive,
};

struct SkipRule {
  SkipMatch match;
  const char* name;
};

// Rows in the order they are tested. The names of other platforms stay: a directory shared
// between platforms holds them too.
constexpr SkipRule kSkipRules[] = {
    // This library itself.
    {SkipMatch::EqualIgnoringCase, "Meshvane.dll"},
    {SkipMatch::EqualIgnoringCase, "libMeshvane.dylib"},
    {SkipMatch::EqualIgnoringCase, "libMeshvane.so"},
    // FBX SDK runtime.
    {SkipMatch::EqualIgnoringCase, "libfbxsdk.dll"},
    {SkipMatch::EqualIgnoringCase, "libfbxsdk.dylib"},
    {SkipMatch::EqualIgnoringCase, "libfbxsdk.so"},
    // Runtime support library shipped beside the plugins of this library.
    {SkipMatch::EqualIgnoringCase, "MeshvanePluginRuntime.dll"},
    {SkipMatch::EqualIgnoringCase, "libMeshvanePluginRuntime.dylib"},
    {SkipMatch::EqualIgnoringCase, "libMeshvanePluginRuntime.so"},
    // Qt 5 modules.
    {SkipMatch::EqualIgnoringCase, "Qt5WinExtras.dll"},
    {SkipMatch::EqualIgnoringCase, "Qt5Widgets.dll"},
    {SkipMatch::EqualIgnoringCase, "Qt5Svg.dll"},
    {SkipMatch::EqualIgnoringCase, "Qt5Gui.dll"},
    {SkipMatch::EqualIgnoringCase, "Qt5Core.dll"},
    // OpenGL and shader-compiler runtimes.
    {SkipMatch::EqualIgnoringCase, "opengl32sw.dll"},
    {SkipMatch::EqualIgnoringCase, "libGLESV2.dll"},
    {SkipMatch::EqualIgnoringCase, "libEGL.dll"},
    {SkipMatch::EqualIgnoringCase, "D3Dcompiler_47.dll"},
    // AMD Radeon ProRender and image filters.
    {SkipMatch::EqualIgnoringCase, "RadeonImageFilters64.dll"},
    {SkipMatch::EqualIgnoringCase, "RadeonProRender64.dll"},
    {SkipMatch::EqualIgnoringCase, "RprSupport64.dll"},
    {SkipMatch::EqualIgnoringCase, "Tahoe64.dll"},
    {SkipMatch::EqualIgnoringCase, "libRadeonImageFilters64.dylib"},
    {SkipMatch::EqualIgnoringCase, "libRadeonProRender64.dylib"},
    {SkipMatch::EqualIgnoringCase, "libRprSupport64.dylib"},
    {SkipMatch::EqualIgnoringCase, "libTahoe64.dylib"},
    // AMD MIOpen.
    {SkipMatch::EqualIgnoringCase, "MIOpen.dll"},
    // Denoising and machine-learning runtimes, in any naming.
    {SkipMatch::ContainedIgnoringCase, "OpenImageDenoise"},
    {SkipMatch::ContainedIgnoringCase, "RadeonImageFilters64"},
    {SkipMatch::ContainedIgnoringCase, "RadeonML"},
    // TBB runtime.
    {SkipMatch::EqualIgnoringCase, "tbb.dll"},
    {SkipMatch::EqualIgnoringCase, "libtbb.dylib"},
    // USD runtime.
    {SkipMatch::EqualIgnoringCase, "libusd_ms.dll"},
    {SkipMatch::EqualIgnoringCase, "libusd_ms.dylib"},
    // Helper libraries of plugins, named with this prefix so that they are never taken for one.
    {SkipMatch::PrefixCaseSensitive, "mvdep_"},
};

bool Matches(const SkipRule& rule, const char* fileName) {
  switch (rule.match) {
    case SkipMatch::EqualIgnoringCase: return strcasecmp(fileName, rule.name) == 0;
    case SkipMatch::ContainedIgnoringCase: return strcasestr(fileName, rule.name) != nullptr;
    case SkipMatch::PrefixCaseSensitive: return strncmp(fileName, rule.name, strlen(rule.name)) == 0;
  }
  return false;
}

}  // namespace

bool IsSkippedPluginLibrary(const char* fileName) {
  if (fileName == nullptr) return false;
  for (const SkipRule& rule : kSkipRules) {
    if (Matches(rule, fileName)) return true;
  }
  return false;
}

}  // namespace Meshvane
