// The material: page order, the insertion rules (names, normal maps), handles, the opacity page,
// default colours, the colour callback and the refusals with their exact lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "MessageLogCapture.h"
#include "material/MeshvaneMaterial.h"

using namespace Meshvane;

namespace {

using Color = MeshvaneColorRGBA<float>;

class MaterialTest : public meshtest::LogTest {
 protected:
  MaterialTest() { material->SetName("Stone"); }

  TexturePage* Add(const char* name, TexturePageType type = TexturePageType::Color,
                   TexturePagePixelType pixelType = TexturePagePixelType::RGBA) {
    return material->AddTexturePage(name, type, TexturePageComponentType::UInt8, pixelType);
  }
  std::vector<std::string> PageNames() const {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < material->GetTexturePageCount(); ++i)
      names.push_back(material->GetTexturePageAtIndex(i)->GetName());
    return names;
  }

  std::shared_ptr<MeshvaneMaterial> material = std::make_shared<MeshvaneMaterial>();
};

Color Red() { return Color(1, 0, 0, 1); }

}  // namespace

TEST_F(MaterialTest, NewMaterialIsEmptyAndRefusesEveryIndex) {
  const MeshvaneMaterial& view = *material;
  EXPECT_EQ(view.GetID(), -1);
  EXPECT_STREQ(MeshvaneMaterial().GetName(), "");
  EXPECT_EQ(view.GetTexturePageCount(), 0u);
  EXPECT_EQ(material->GetTexturePageAtIndex(0), nullptr);
  EXPECT_EQ(view.GetTexturePageAtIndex(0), nullptr);
  EXPECT_EQ(material->GetTexturePageHandleAtIndex(0), nullptr);
  EXPECT_EQ(TakeLogLines(), std::vector<std::string>(3, "ERROR: index is out of range"));
  EXPECT_EQ(material->FindTexturePageByType(TexturePageType::Color), nullptr);
  EXPECT_EQ(view.GetOpacityTexturePage(), nullptr);
  EXPECT_FALSE(view.GetColorCallback());
}

TEST_F(MaterialTest, PagesAreIndexedInByteOrderOfTheirNames) {
  std::array<const char*, 3> order = {"albedo", "Normal", "Color"};
  std::sort(order.begin(), order.end());
  do {
    material = std::make_shared<MeshvaneMaterial>();
    for (const char* name : order) ASSERT_NE(Add(name), nullptr);
    EXPECT_EQ(PageNames(), (std::vector<std::string>{"Color", "Normal", "albedo"}));
    // Both overloads and the handles walk the same order; the last index is the count.
    const MeshvaneMaterial& view = *material;
    EXPECT_STREQ(view.GetTexturePageAtIndex(2)->GetName(), "albedo");
    TexturePageHandle handle = material->GetTexturePageHandleAtIndex(1);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->Page.get(), material->GetTexturePage("Normal"));
    material->ReleaseTexturePageHandle(handle);
    EXPECT_EQ(view.GetTexturePageAtIndex(3), nullptr);
    EXPECT_EQ(TakeLog(), "ERROR: index is out of range\n");
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(MaterialTest, PagesAreFoundByExactNameAndByType) {
  TexturePage* color = Add("Color");
  TexturePage* rough = Add("Rough", TexturePageType::Roughness, TexturePagePixelType::R);
  TexturePage* rough2 = Add("Another", TexturePageType::Roughness, TexturePagePixelType::R);
  EXPECT_EQ(material->GetTexturePage("Color"), color);
  EXPECT_EQ(std::as_const(*material).GetTexturePage("Rough"), rough);
  EXPECT_EQ(material->GetTexturePage("color"), nullptr);
  EXPECT_EQ(material->GetTexturePage("Colo"), nullptr);
  EXPECT_EQ(material->GetTexturePageHandle("Missing"), nullptr);
  EXPECT_EQ(TakeLog(), "");  // absence is no error
  // The first in name order: "Another" sorts before "Rough".
  EXPECT_EQ(material->FindTexturePageByType(TexturePageType::Roughness), rough2);
  EXPECT_EQ(std::as_const(*material).FindTexturePageByType(TexturePageType::Color), color);
  EXPECT_EQ(material->FindTexturePageByType(TexturePageType::Emissive), nullptr);
  EXPECT_EQ(color->GetComponentType(), TexturePageComponentType::UInt8);
  EXPECT_FALSE(color->IsValid());  // no pixels until the caller sizes it
}

TEST_F(MaterialTest, AddedPagesHaveTheRequestedFormatTypeAndName) {
  TexturePage* page = material->AddTexturePage("Height", TexturePageType::DisplacementMap,
                                               TexturePageComponentType::Float32, TexturePagePixelType::RG);
  ASSERT_NE(page, nullptr);
  EXPECT_STREQ(page->GetName(), "Height");
  EXPECT_EQ(page->GetType(), TexturePageType::DisplacementMap);
  EXPECT_EQ(page->GetComponentType(), TexturePageComponentType::Float32);
  EXPECT_EQ(page->GetPixelType(), TexturePagePixelType::RG);

  TexturePage* color = material->AddColorTexturePage("Diffuse");
  TexturePage* typed = material->AddTypedTexturePage("Glow", TexturePageType::Emissive);
  ASSERT_NE(color, nullptr);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(color->GetType(), TexturePageType::Color);
  EXPECT_EQ(typed->GetType(), TexturePageType::Emissive);
  for (const TexturePage* p : {color, typed}) {
    EXPECT_EQ(p->GetComponentType(), TexturePageComponentType::UInt8);
    EXPECT_EQ(p->GetPixelType(), TexturePagePixelType::RGBA);
  }
  EXPECT_EQ(material->GetTexturePageCount(), 3u);
}

TEST_F(MaterialTest, ASecondPageOfOneNameIsRefusedAndTheFirstStays) {
  TexturePage* first = Add("Color");
  EXPECT_EQ(Add("Color", TexturePageType::Mask, TexturePagePixelType::R), nullptr);
  EXPECT_EQ(material->AddColorTexturePage("Color"), nullptr);
  EXPECT_EQ(TakeLogLines(), std::vector<std::string>(
                                2, "ERROR: TexturePage with name=\"Color\" already added to material=\"Stone\""));
  EXPECT_EQ(material->GetTexturePage("Color"), first);
  EXPECT_EQ(first->GetType(), TexturePageType::Color);
  EXPECT_EQ(material->GetTexturePageCount(), 1u);
}

TEST_F(MaterialTest, OneNormalMapOfEachSpaceAndTheTypeRuleComesBeforeTheName) {
  ASSERT_NE(Add("Normal", TexturePageType::NormalMapTangentSpace), nullptr);
  EXPECT_EQ(Add("Normal2", TexturePageType::NormalMapTangentSpace), nullptr);
  EXPECT_EQ(Add("Normal", TexturePageType::NormalMapTangentSpace), nullptr);
  EXPECT_EQ(TakeLogLines(),
            std::vector<std::string>(
                2, "ERROR: TexturePage of type NormalMapTangentSpace already added to material=\"Stone\""));

  ASSERT_NE(Add("World", TexturePageType::NormalMapObjectSpace), nullptr);
  EXPECT_EQ(Add("World2", TexturePageType::NormalMapObjectSpace), nullptr);
  EXPECT_EQ(TakeLog(), "ERROR: TexturePage of type NormalMapObjectSpace already added to material=\"Stone\"\n");

  // The rule holds for pages that come by handle too.
  MeshvaneMaterial other;
  other.AddTexturePage("Other", TexturePageType::NormalMapTangentSpace, TexturePageComponentType::UInt8,
                       TexturePagePixelType::RGB);
  TexturePageHandle handle = other.GetTexturePageHandle("Other");
  EXPECT_EQ(material->AddTexturePageWithHandle(handle), nullptr);
  EXPECT_EQ(TakeLog(), "ERROR: TexturePage of type NormalMapTangentSpace already added to material=\"Stone\"\n");
  other.ReleaseTexturePageHandle(handle);
  EXPECT_EQ(PageNames(), (std::vector<std::string>{"Normal", "World"}));
}

TEST_F(MaterialTest, AFormatOutsideTheTwelveIsAFatalErrorThatAddsNothing) {
  const std::pair<TexturePageComponentType, TexturePagePixelType> formats[] = {
      {TexturePageComponentType::UInt32, TexturePagePixelType::R},
      {TexturePageComponentType::UInt8, TexturePagePixelType(4)},
      {TexturePageComponentType(3), TexturePagePixelType::RGBA},
  };
  for (const auto& [componentType, pixelType] : formats) {
    bool logicError = false;
    try {
      material->AddTexturePage("Page", TexturePageType::Color, componentType, pixelType);
    } catch (std::exception* error) {
      logicError = dynamic_cast<std::logic_error*>(error) != nullptr;
      EXPECT_STREQ(error->what(), "");
      delete error;
    }
    EXPECT_TRUE(logicError);
    EXPECT_EQ(material->GetTexturePageCount(), 0u);
  }
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(MaterialTest, OpacityPageNeedsAnAlphaChannelOrTheOpacityType) {
  EXPECT_TRUE(material->SetOpacityTexturePage(nullptr));  // nothing set yet: still true
  struct Case {
    const char* name;
    TexturePageType type;
    TexturePagePixelType pixelType;
    bool accepted;
  };
  const Case cases[] = {
      {"RgbOpacity", TexturePageType::Opacity, TexturePagePixelType::RGB, true},
      {"RgColor", TexturePageType::Color, TexturePagePixelType::RG, true},
      {"RgbaMask", TexturePageType::Mask, TexturePagePixelType::RGBA, true},
      {"ROpacity", TexturePageType::Opacity, TexturePagePixelType::R, true},
      {"RgbColor", TexturePageType::Color, TexturePagePixelType::RGB, false},
      {"RMask", TexturePageType::Mask, TexturePagePixelType::R, false},
  };
  const TexturePage* current = nullptr;
  for (const Case& c : cases) {
    TexturePage* page = Add(c.name, c.type, c.pixelType);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(material->SetOpacityTexturePage(page), c.accepted) << c.name;
    if (c.accepted) {
      current = page;
      EXPECT_EQ(TakeLog(), "");
    } else {
      EXPECT_EQ(TakeLog(), std::string("ERROR: TexturePage with name=\"") + c.name +
                               "\" does not have an alpha channel OR is not of type=\"Opacity\".\n");
    }
    // A refusal keeps the previous opacity page.
    EXPECT_EQ(material->GetOpacityTexturePage(), current) << c.name;
  }
  EXPECT_TRUE(material->SetOpacityTexturePage(nullptr));
  EXPECT_EQ(std::as_const(*material).GetOpacityTexturePage(), nullptr);
}

TEST_F(MaterialTest, OpacityPageMustBeThisMaterialsOwnPageObject) {
  TexturePage* own = Add("Alpha");
  ASSERT_TRUE(material->SetOpacityTexturePage(own));
  MeshvaneMaterial other;
  other.SetName("Other");
  // Same name, another object: identity counts, not the name.
  TexturePage* foreign = other.AddColorTexturePage("Alpha");
  TexturePage* foreign2 = other.AddColorTexturePage("Mask");
  EXPECT_FALSE(material->SetOpacityTexturePage(foreign));
  EXPECT_FALSE(material->SetOpacityTexturePage(foreign2));
  EXPECT_EQ(TakeLogLines(), (std::vector<std::string>{
                                "ERROR: TexturePage with name=\"Alpha\" not found in material=\"Stone\"",
                                "ERROR: TexturePage with name=\"Mask\" not found in material=\"Stone\""}));
  EXPECT_EQ(material->GetOpacityTexturePage(), own);
  // Shared by handle, the page belongs to both and is accepted.
  TexturePageHandle handle = other.GetTexturePageHandle("Mask");
  EXPECT_EQ(material->AddTexturePageWithHandle(handle), foreign2);
  other.ReleaseTexturePageHandle(handle);
  EXPECT_TRUE(material->SetOpacityTexturePage(foreign2));
  EXPECT_EQ(material->GetOpacityTexturePage(), foreign2);
}

TEST_F(MaterialTest, HandlesShareThePageWithoutCopyingIt) {
  TexturePage* page = Add("Color");
  page->Allocate(4, 4);
  page->SetPixel(3, 3, Red());
  TexturePageHandle byName = material->GetTexturePageHandle("Color");
  TexturePageHandle byIndex = material->GetTexturePageHandleAtIndex(0);
  ASSERT_NE(byName, nullptr);
  ASSERT_NE(byIndex, nullptr);
  EXPECT_NE(byName, byIndex);  // each call hands out a handle of its own
  EXPECT_EQ(byName->Page.get(), page);
  EXPECT_EQ(byIndex->Page.get(), page);

  auto other = std::make_shared<MeshvaneMaterial>();
  EXPECT_EQ(other->AddTexturePageWithHandle(byName), page);
  EXPECT_EQ(other->GetTexturePage("Color"), page);
  EXPECT_EQ(byName->Page.use_count(), 4);  // two materials, two handles
  material->ReleaseTexturePageHandle(byName);
  material->ReleaseTexturePageHandle(byIndex);
  material->ReleaseTexturePageHandle(nullptr);
  material.reset();
  // The other material keeps a working page.
  TexturePage* kept = other->GetTexturePage("Color");
  EXPECT_EQ(kept->GetPixel(3, 3), Red());
  kept->SetPixel(0, 0, Red());
  EXPECT_EQ(kept->GetPixel(0, 0), Red());
}

TEST_F(MaterialTest, ARefusedHandleStaysValidAndTheHostStillReleasesIt) {
  Add("Color");
  MeshvaneMaterial source;
  TexturePage* page = source.AddColorTexturePage("Color");
  TexturePageHandle handle = source.GetTexturePageHandle("Color");
  EXPECT_EQ(material->AddTexturePageWithHandle(handle), nullptr);
  EXPECT_EQ(TakeLog(), "ERROR: TexturePage with name=\"Color\" already added to material=\"Stone\"\n");
  EXPECT_EQ(handle->Page.get(), page);
  EXPECT_EQ(handle->Page.use_count(), 2);  // the source material and the handle, nothing left behind
  MeshvaneMaterial third;
  EXPECT_EQ(third.AddTexturePageWithHandle(handle), page);
  source.ReleaseTexturePageHandle(handle);
}

TEST_F(MaterialTest, NullOrEmptyHandlesAreRefused) {
  EXPECT_EQ(material->AddTexturePageWithHandle(nullptr), nullptr);
  TexturePageHandleData empty;
  EXPECT_EQ(material->AddTexturePageWithHandle(&empty), nullptr);
  EXPECT_FALSE(material->InsertTexturePage(nullptr));
  EXPECT_EQ(TakeLogLines(), std::vector<std::string>(3, "ERROR: TexturePage handle is NULL"));
  EXPECT_EQ(material->GetTexturePageCount(), 0u);
}

TEST_F(MaterialTest, DefaultColorsByPageName) {
  Color out(7, 7, 7, 7);
  EXPECT_FALSE(material->GetDefaultColor("Color", out));
  EXPECT_EQ(out, Color(7, 7, 7, 7));
  material->SetDefaultColor("Color", Red());
  material->SetDefaultColor("Color", Color(0, 1, 0, 0.5f));
  material->SetDefaultColor("color", Color(0, 0, 1, 1));
  EXPECT_TRUE(std::as_const(*material).GetDefaultColor("Color", out));
  EXPECT_EQ(out, Color(0, 1, 0, 0.5f));
  EXPECT_TRUE(material->GetDefaultColor("color", out));
  EXPECT_EQ(out, Color(0, 0, 1, 1));
  EXPECT_FALSE(material->GetDefaultColor("", out));
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(MaterialTest, ColorCallbackIsWrappedAndNullSwitchesItOff) {
  const MaterialColorCallback callback = [](const IMeshvaneMaterialData*, const IMeshvaneMaterial* m, const char* name,
                                            uint32_t x, uint32_t y, uint32_t, uint32_t, const IMeshvaneMesh*,
                                            uint32_t face, const MeshvaneVector3<float>&,
                                            const MeshvaneVector2<float>&) {
    return Color(float(x), float(y), float(face), float(std::string(name).size() + m->GetID()));
  };
  material->SetID(5);
  material->SetColorCallback(callback);
  ASSERT_TRUE(material->GetColorCallback());
  const Color c = material->GetColorCallback()(nullptr, material.get(), "Color", 3, 4, 16, 16, nullptr, 9,
                                               MeshvaneVector3<float>(1, 0, 0), MeshvaneVector2<float>(0, 0));
  EXPECT_EQ(c, Color(3, 4, 9, 10));
  material->SetColorCallback(nullptr);
  EXPECT_FALSE(material->GetColorCallback());
}

