// A main object with one material data holding one material, "Stone" (ID 0), for host tests of
// materials and their pages.
#pragma once

#include <string>

#include "HostLibrary.h"

namespace hosttest {

class MaterialHostTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    data = sdk->AllocMaterialData();
    ASSERT_NE(data, nullptr);
    material = data->AddMaterial("Stone", 0);
    ASSERT_NE(material, nullptr);
  }
  void TearDown() override {
    if (sdk) sdk->DeallocMaterialData(data);
    HostTest::TearDown();
  }
  // The log since the last call.
  std::string TakeLog() {
    std::string text = Log();
    sdk->ClearLog();
    return text;
  }
  Meshvane::IMeshvaneTexturePage* AddColor(Meshvane::IMeshvaneMaterial* m, const char* name) {
    return m->AddTexturePage(name, Meshvane::TexturePageType::Color, Meshvane::TexturePageComponentType::UInt8,
                             Meshvane::TexturePagePixelType::RGBA);
  }

  Meshvane::IMeshvaneMaterialData* data = nullptr;
  Meshvane::IMeshvaneMaterial* material = nullptr;
};

}  // namespace hosttest
