/*
 * Runs a table of library file names through IsSkippedPluginLibrary, pairing names that must be
 * skipped with near misses that must not.
 */
#include <gtest/gtest.h>

#include "sdk/PluginSkipList.h"

using namespace Meshvane;

TEST(PluginSkipList, MatchesEachRuleKindAndNothingElse) {
  // A row's extension can decide: libtbb.dylib is skipped, libtbb.so is not.
  const struct {
    const char* name;
    bool skipped;
  } cases[] = {
      {"libMeshvane.so", true},
      {"LIBMESHVANE.SO", true},
      {"Meshvane.dll", true},
      {"libMeshvane.so.1", false},  // equality rows do not match longer names
      {"libfbxsdk.so", true},
      {"libMeshvanePluginRuntime.so", true},
      {"qt5core.dll", true},
      {"libRadeonProRender64.dylib", true},
      {"libOpenImageDenoise.so.1", true},  // containment rows match anywhere, any case
      {"x_radeonml_y.so", true},
      {"libtbb.dylib", true},
      {"libtbb.so", false},
      {"mvdep_anything.so", true},
      {"MVDEP_anything.so", false},  // the prefix row is case-sensitive
      {"mvdep.so", false},
      {"libAlphaImport.so", false},
      {"", false},
  };
  // EXPECT_EQ carries on after a mismatch, so the streamed name tells which rows failed.
  for (const auto& c : cases) EXPECT_EQ(IsSkippedPluginLibrary(c.name), c.skipped) << c.name;
  // Null must be accepted and, like the empty name, not skipped.
  EXPECT_FALSE(IsSkippedPluginLibrary(nullptr));
}
