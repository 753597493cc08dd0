/*
 * Checks the plugin factory of the native mesh format from outside: its texts, the import and
 * export plugin it hands out and takes back, and how it copies plugin names into a caller's
 * buffer. Each factory test builds its own factory on a placeholder host, so no state passes
 * between tests. A last test compares the default material properties, read as a flat row of
 * floats, with a table.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "material/NativeFormatPlugins.h"

using namespace Meshvane;

namespace {

constexpr MeshvanePluginType kImport = MeshvanePluginType::FileImport;
constexpr MeshvanePluginType kExport = MeshvanePluginType::FileExport;

// No object lives at this address. The tests only compare the pointer, so code they reach must
// store and return the host without calling through it.
IMeshvane* FakeHost() { return reinterpret_cast<IMeshvane*>(uintptr_t(0x1000)); }

}  // namespace

TEST(NativeFormatFactory, IdentityTexts) {
  MeshvaneSerialMeshFileFormatFactory factory(FakeHost());
  EXPECT_STREQ(factory.GetName(), "MeshvaneSerialMeshFileFormatFactory");
  EXPECT_STREQ(factory.GetDisplayName(), "MeshvaneSerialMeshFileFormatFactory");
  EXPECT_STREQ(factory.GetTypeName(), "Factory");
  EXPECT_STREQ(factory.GetDescription(),
               "Factory that creates the file import- and export plugins for the native Meshvane mesh file format.");
  EXPECT_EQ(factory.GetPluginSDKVersion(), 65544);
  EXPECT_EQ(factory.GetType(), MeshvanePluginType::Factory);
  EXPECT_EQ(std::string(factory.GetVersion()).rfind("1.0 (build ", 0), 0u);
  // The suffix is 9 characters long, counting its leading space and closing bracket.
  EXPECT_EQ(std::string(factory.GetVersion()).substr(std::strlen(factory.GetVersion()) - 9), " RELEASE)");
  for (const char* text : {factory.GetLegalText(), factory.GetVendor(), factory.GetURL()}) {
    ASSERT_NE(text, nullptr);
    EXPECT_GT(std::strlen(text), 0u);
  }
}

TEST(NativeFormatFactory, MakesExactlyItsTwoPluginsWithItsHostAndTexts) {
  MeshvaneSerialMeshFileFormatFactory factory(FakeHost());
  EXPECT_EQ(factory.GetPluginCount(kImport), 1u);
  EXPECT_EQ(factory.GetPluginCount(kExport), 1u);
  EXPECT_EQ(factory.GetPluginCount(MeshvanePluginType::Factory), 0u);

  IMeshvanePlugin* import = factory.AllocPlugin("MeshvaneMeshImport", kImport);
  IMeshvanePlugin* exporter = factory.AllocPlugin("MeshvaneMeshExport", kExport);
  ASSERT_NE(import, nullptr);
  ASSERT_NE(exporter, nullptr);
  // The cast is unchecked: it relies on the factory matching class to name and type, and on the
  // null checks above.
  EXPECT_EQ(static_cast<MeshvaneMeshImport*>(import)->GetHost(), FakeHost());
  EXPECT_EQ(static_cast<MeshvaneMeshExport*>(exporter)->GetHost(), FakeHost());
  for (IMeshvanePlugin* plugin : {import, exporter}) {
    EXPECT_STREQ(plugin->GetVersion(), factory.GetVersion());
    EXPECT_STREQ(plugin->GetLegalText(), factory.GetLegalText());
    EXPECT_STREQ(plugin->GetVendor(), factory.GetVendor());
    EXPECT_STREQ(plugin->GetURL(), factory.GetURL());
    EXPECT_STREQ(plugin->GetDisplayName(), plugin->GetName());
  }
  EXPECT_TRUE(factory.DeallocPlugin(import));
  EXPECT_TRUE(factory.DeallocPlugin(exporter));

  // Name and type must match together, the comparison is case-sensitive, and a null name finds
  // nothing.
  EXPECT_EQ(factory.AllocPlugin("MeshvaneMeshImport", kExport), nullptr);
  EXPECT_EQ(factory.AllocPlugin("MeshvaneMeshExport", kImport), nullptr);
  EXPECT_EQ(factory.AllocPlugin("meshvanemeshimport", kImport), nullptr);
  EXPECT_EQ(factory.AllocPlugin(nullptr, kImport), nullptr);
  EXPECT_TRUE(factory.HasPlugin("MeshvaneMeshImport", kImport));
  EXPECT_FALSE(factory.HasPlugin("MeshvaneMeshImport", kExport));
  EXPECT_FALSE(factory.HasPlugin(nullptr, kImport));
}

TEST(NativeFormatFactory, DeallocPluginRefusesPluginsItDidNotMake) {
  MeshvaneSerialMeshFileFormatFactory factory(FakeHost());
  EXPECT_FALSE(factory.DeallocPlugin(nullptr));
  // A factory is a plugin too, but not one of this factory's plugins.
  MeshvaneSerialMeshFileFormatFactory other(FakeHost());
  // This one lives on the stack, so the factory has to refuse it without deleting it.
  EXPECT_FALSE(factory.DeallocPlugin(&other));
}

TEST(NativeFormatFactory, GetPluginNameTruncatesWithATerminatorAndReturnsTheFullLength) {
  MeshvaneSerialMeshFileFormatFactory factory(FakeHost());
  char buffer[32];
  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(factory.GetPluginName(kExport, 0, buffer, sizeof buffer), 18u);
  EXPECT_STREQ(buffer, "MeshvaneMeshExport");

  memset(buffer, 'x', sizeof buffer);
  // A size of 5 leaves room for four letters and the terminator, yet the result is still the full
  // 18, which tells a caller how large a buffer to bring. The byte after the fifth must stay
  // untouched.
  EXPECT_EQ(factory.GetPluginName(kImport, 0, buffer, 5), 18u);
  EXPECT_STREQ(buffer, "Mesh");
  EXPECT_EQ(buffer[5], 'x');

  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(factory.GetPluginName(kImport, 0, buffer, 0), 18u);
  EXPECT_EQ(factory.GetPluginName(kImport, 0, nullptr, 100), 18u);
  EXPECT_EQ(factory.GetPluginName(kImport, 1, buffer, sizeof buffer), 0u);
  EXPECT_EQ(factory.GetPluginName(MeshvanePluginType::Factory, 0, buffer, sizeof buffer), 0u);
  // Still the fill value, so neither the zero size nor the two lookups that found no plugin wrote
  // anything.
  EXPECT_EQ(buffer[0], 'x');
}

TEST(NativeFormatPlugins, MaterialPropertiesStartAtTheirDefaults) {
  // Guarantees that the copy below fills the array exactly; adding or removing a field stops the
  // build until the table is updated.
  static_assert(sizeof(PluginMaterialProperties) == 39 * sizeof(float));
  // Values follow the declaration order of the fields, so reordering them can fail the test even
  // with unchanged defaults.
  const float expected[39] = {0.5f, 0.5f, 0.5f, 1.0f, 0.5f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0, 0, 1,    1,
                              1,    1,    1,    1,    1,    0,    1,    0,    0,    0,    0.5f, 1, 1, 1,
                              1,    0,    0.01f, 1.5f, 0,   1,    1,    1,    1,    0,    1.5f};
  const PluginMaterialProperties properties;
  float fields[39];
  std::memcpy(fields, &properties, sizeof fields);
  for (int i = 0; i < 39; ++i) EXPECT_EQ(fields[i], expected[i]) << "field " << i;
}
