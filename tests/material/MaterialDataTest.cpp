// Material data: materials by ID and in insertion order, the page-size rule, output specifications,
// default colours and their resolution, and the null-name refusals of both material classes.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "MessageLogCapture.h"
#include "material/DefaultColors.h"
#include "material/MeshvaneMaterialData.h"

using namespace Meshvane;

namespace {

using Color = MeshvaneColorRGBA<float>;
using Size = std::pair<uint32_t, uint32_t>;

class MaterialDataTest : public meshtest::LogTest {
 protected:
  Size DefaultSize() const {
    Size size(0, 0);
    data.GetDefaultTexturePageSize(&size.first, &size.second);
    return size;
  }
  Size PageSize(const char* name) const {
    Size size(0, 0);
    data.GetTexturePageSize(name, &size.first, &size.second);
    return size;
  }

  MeshvaneMaterialData data;
};

constexpr uint32_t kTypeCount = 18;

TexturePageType TypeAt(uint32_t i) { return TexturePageType(i); }

}  // namespace

TEST_F(MaterialDataTest, FreshMaterialDataHasTheDefaultSizeAndNothingElse) {
  EXPECT_EQ(DefaultSize(), Size(1024, 1024));
  EXPECT_EQ(data.GetMaximumTexturePageSize(), Size(1024, 1024));
  EXPECT_EQ(data.GetMaterialWithID(0), nullptr);
  EXPECT_EQ(std::as_const(data).GetMaterialWithID(0), nullptr);
  for (uint32_t t = 0; t < kTypeCount; ++t) EXPECT_FALSE(data.HasTexturePageOfType(TypeAt(t)));
  EXPECT_TRUE(data.GetMaterials().empty());
  EXPECT_TRUE(data.GetOutputTexturePageSpecifications().empty());
  uint32_t width = 0;
  data.GetDefaultTexturePageSize(&width, nullptr);
  data.GetDefaultTexturePageSize(nullptr, nullptr);
  EXPECT_EQ(width, 1024u);
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(MaterialDataTest, SizeRuleRaisesToSixteenAndAMultipleOfEightWithoutWrapping) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 16},          {1, 16},          {15, 16},         {16, 16},
      {17, 24},         {100, 104},       {1000, 1000},     {8190, 8192},
      {0xFFFFFFF0u, 0xFFFFFFF0u},         {0xFFFFFFF1u, 0xFFFFFFF8u},
      {0xFFFFFFF8u, 0xFFFFFFF8u},         {0xFFFFFFF9u, 0xFFFFFFF8u},
      {0xFFFFFFFFu, 0xFFFFFFF8u},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(ApplyTexturePageSizeRule(value), expected) << value;
    // Both setters store each dimension through the rule.
    data.SetDefaultTexturePageSize(value, value);
    EXPECT_EQ(DefaultSize(), Size(expected, expected)) << value;
    if (value != 0) {
      EXPECT_TRUE(data.SetTexturePageSize("Color", value, 1));
      EXPECT_EQ(PageSize("Color"), Size(expected, 16)) << value;
      EXPECT_TRUE(data.SetTexturePageSize("Color", 1, value));
      EXPECT_EQ(PageSize("Color"), Size(16, expected)) << value;
    }
  }
  data.SetDefaultTexturePageSize(17, 100);
  EXPECT_EQ(DefaultSize(), Size(24, 104));
  data.SetDefaultTexturePageSize(1000, 1);
  EXPECT_EQ(DefaultSize(), Size(1000, 16));
}

TEST_F(MaterialDataTest, PageSizesByNameAndTheirMaximum) {
  EXPECT_TRUE(data.SetTexturePageSize("Color", 4096, 2048));
  EXPECT_TRUE(data.SetTexturePageSize("Normal", 12, 8190));
  EXPECT_EQ(PageSize("Color"), Size(4096, 2048));
  EXPECT_EQ(PageSize("Normal"), Size(16, 8192));
  // Width and height are taken apart: no single entry is 4096 x 8192.
  EXPECT_EQ(data.GetMaximumTexturePageSize(), Size(4096, 8192));

  // A name without a size answers false with the default size; null outputs are skipped.
  Size size(1, 1);
  EXPECT_FALSE(data.GetTexturePageSize("Rough", &size.first, &size.second));
  EXPECT_EQ(size, Size(1024, 1024));
  EXPECT_TRUE(data.GetTexturePageSize("Color", nullptr, &size.second));
  EXPECT_EQ(size, Size(1024, 2048));

  // A zero side removes the entry: true once, then false.
  EXPECT_TRUE(data.SetTexturePageSize("Normal", 0, 64));
  EXPECT_FALSE(data.SetTexturePageSize("Normal", 0, 64));
  EXPECT_TRUE(data.SetTexturePageSize("Color", 64, 0));
  EXPECT_FALSE(data.GetTexturePageSize("Normal", nullptr, nullptr));
  EXPECT_EQ(data.GetMaximumTexturePageSize(), Size(1024, 1024));
  // The default can fall below the names' sizes; the maximum takes the larger.
  data.SetTexturePageSize("Small", 40, 32);
  data.SetDefaultTexturePageSize(32, 64);
  EXPECT_EQ(data.GetMaximumTexturePageSize(), Size(40, 64));
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(MaterialDataTest, MaterialsByUniqueNonNegativeID) {
  MeshvaneMaterial* first = data.AddMaterial("Stone", 3);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetID(), 3);
  EXPECT_STREQ(first->GetName(), "Stone");
  EXPECT_EQ(data.AddMaterial("Wood", 3), nullptr);
  EXPECT_STREQ(first->GetName(), "Stone");
  EXPECT_EQ(data.AddMaterial("Wood", -1), nullptr);
  EXPECT_EQ(data.AddMaterial("Wood", INT32_MIN), nullptr);
  EXPECT_EQ(TakeLog(), "");  // neither refusal writes a line
  MeshvaneMaterial* again = data.AddMaterial("Stone", 0);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, first);
  MeshvaneMaterial* largest = data.AddMaterial("", INT32_MAX);
  ASSERT_NE(largest, nullptr);
  EXPECT_EQ(data.GetMaterialWithID(3), first);
  EXPECT_EQ(data.GetMaterialWithID(0), again);
  EXPECT_EQ(std::as_const(data).GetMaterialWithID(INT32_MAX), largest);
  EXPECT_EQ(data.GetMaterialWithID(-1), nullptr);
  EXPECT_EQ(data.GetMaterialWithID(1), nullptr);
  EXPECT_EQ(data.GetMaterial(""), largest);
  EXPECT_EQ(data.GetMaterial("stone"), nullptr);
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(MaterialDataTest, MaterialsKeepTheirInsertionOrderAndEqualNamesFindTheFirstAdded) {
  // IDs picked so that neither ascending IDs nor a hash order would put the first added first.
  const int32_t ids[] = {1000, 5, 77, 0, 123456, 9};
  for (int32_t id : ids) ASSERT_NE(data.AddMaterial("Same", id), nullptr);
  data.AddMaterial("Other", 2);
  ASSERT_EQ(data.GetMaterials().size(), 7u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(data.GetMaterials()[i]->GetID(), ids[i]);
  EXPECT_EQ(data.GetMaterials()[6]->GetID(), 2);
  EXPECT_EQ(data.GetMaterial("Same")->GetID(), 1000);
  EXPECT_EQ(std::as_const(data).GetMaterial("Same")->GetID(), 1000);
  EXPECT_EQ(data.GetMaterial("Other")->GetID(), 2);
  EXPECT_EQ(data.GetMaterial("Sam"), nullptr);
}

TEST_F(MaterialDataTest, HasTexturePageOfTypeLooksAtEveryPageOfEveryMaterial) {
  MeshvaneMaterial* a = data.AddMaterial("A", 0);
  MeshvaneMaterial* b = data.AddMaterial("B", 1);
  a->AddColorTexturePage("Color");
  b->AddTexturePage("Rough", TexturePageType::Roughness, TexturePageComponentType::Float32,
                    TexturePagePixelType::R);
  b->AddTypedTexturePage("Normal", TexturePageType::NormalMapTangentSpace);
  for (uint32_t t = 0; t < kTypeCount; ++t) {
    const TexturePageType type = TypeAt(t);
    const bool present = type == TexturePageType::Color || type == TexturePageType::Roughness ||
                         type == TexturePageType::NormalMapTangentSpace;
    EXPECT_EQ(data.HasTexturePageOfType(type), present) << t;
  }
}

TEST_F(MaterialDataTest, CollectTexturePageNamesGivesTheSortedSetInUse) {
  MeshvaneMaterial* a = data.AddMaterial("A", 0);
  MeshvaneMaterial* b = data.AddMaterial("B", 1);
  a->AddColorTexturePage("Color");
  a->AddTypedTexturePage("Normal", TexturePageType::NormalMapTangentSpace);
  b->AddColorTexturePage("Color");
  b->AddTypedTexturePage("Opacity", TexturePageType::Opacity);
  std::set<std::string> names = {"Stale", "Color"};
  data.CollectTexturePageNames(names);
  EXPECT_EQ(names, (std::set<std::string>{"Color", "Normal", "Opacity"}));
  MeshvaneMaterialData empty;
  empty.CollectTexturePageNames(names);
  EXPECT_TRUE(names.empty());
}

TEST_F(MaterialDataTest, OutputSpecificationsByNameInInsertionOrder) {
  EXPECT_FALSE(data.HasOutputTexturePageSpecification("Color"));
  EXPECT_TRUE(data.SetOutputTexturePageSpecification("Normal", TexturePageType::NormalMapTangentSpace,
                                                     TexturePageComponentType::UInt16, TexturePagePixelType::RGB));
  EXPECT_TRUE(data.SetOutputTexturePageSpecification("Color", TexturePageType::Color,
                                                     TexturePageComponentType::UInt8, TexturePagePixelType::RGBA));
  // The values are stored as given, even ones no page could have.
  EXPECT_TRUE(data.SetOutputTexturePageSpecification("Odd", TexturePageType(99), TexturePageComponentType(7),
                                                     TexturePagePixelType(9)));
  // Replacing keeps the entry's place.
  EXPECT_TRUE(data.SetOutputTexturePageSpecification("Normal", TexturePageType::NormalMapObjectSpace,
                                                     TexturePageComponentType::Float32, TexturePagePixelType::RGB));
  const auto& specs = data.GetOutputTexturePageSpecifications();
  ASSERT_EQ(specs.size(), 3u);
  EXPECT_EQ(specs[0].Name, "Normal");
  EXPECT_EQ(specs[0].Specification.Type, TexturePageType::NormalMapObjectSpace);
  EXPECT_EQ(specs[0].Specification.ComponentType, TexturePageComponentType::Float32);
  EXPECT_EQ(specs[1].Name, "Color");
  EXPECT_EQ(specs[2].Name, "Odd");
  EXPECT_EQ(uint32_t(specs[2].Specification.Type), 99u);
  EXPECT_EQ(uint32_t(specs[2].Specification.ComponentType), 7u);
  EXPECT_EQ(uint32_t(specs[2].Specification.PixelType), 9u);
  // The type by name, Color for a name without a specification.
  EXPECT_EQ(data.GetOutputTexturePageType("Normal"), TexturePageType::NormalMapObjectSpace);
  EXPECT_EQ(uint32_t(data.GetOutputTexturePageType("Odd")), 99u);
  EXPECT_EQ(data.GetOutputTexturePageType("Missing"), TexturePageType::Color);
  EXPECT_EQ(data.GetOutputTexturePageType(nullptr), TexturePageType::Color);

  EXPECT_TRUE(data.HasOutputTexturePageSpecification("Color"));
  EXPECT_TRUE(data.RemoveOutputTexturePageSpecification("Color"));
  EXPECT_FALSE(data.HasOutputTexturePageSpecification("Color"));
  EXPECT_FALSE(data.RemoveOutputTexturePageSpecification("Color"));
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(specs[1].Name, "Odd");
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(MaterialDataTest, DefaultPageClearColorOfEveryType) {
  for (uint32_t t = 0; t < kTypeCount + 2; ++t) {
    Color expected(1, 1, 1, 1);
    switch (TypeAt(t)) {
      case TexturePageType::NormalMapTangentSpace: expected = Color(0.5f, 0.5f, 1, 1); break;
      case TexturePageType::Roughness: expected = Color(0.5f, 0.5f, 0.5f, 1); break;
      case TexturePageType::Specular:
      case TexturePageType::Metalness:
      case TexturePageType::Emissive: expected = Color(0, 0, 0, 1); break;
      default: break;
    }
    EXPECT_EQ(GetDefaultPageClearColor(TypeAt(t)), expected) << t;
  }
}

TEST_F(MaterialDataTest, ResolveDefaultColorTakesTheMaterialThenTheDataThenTheType) {
  MeshvaneMaterial* material = data.AddMaterial("M", 0);
  // Nothing set: the type's clear colour, for the whole type table.
  for (uint32_t t = 0; t < kTypeCount; ++t)
    EXPECT_EQ(data.ResolveDefaultColor(material, "Page", TypeAt(t)), GetDefaultPageClearColor(TypeAt(t))) << t;
  EXPECT_EQ(data.ResolveDefaultColor(material, "Rough", TexturePageType::Roughness), Color(0.5f, 0.5f, 0.5f, 1));

  // Colours under other names do not count.
  data.SetDefaultColor("Other", Color(0.1f, 0.1f, 0.1f, 0.1f));
  material->SetDefaultColor("Other", Color(0.2f, 0.2f, 0.2f, 0.2f));
  EXPECT_EQ(data.ResolveDefaultColor(material, "Rough", TexturePageType::Roughness), Color(0.5f, 0.5f, 0.5f, 1));

  data.SetDefaultColor("Rough", Color(0.3f, 0.3f, 0.3f, 1));
  EXPECT_EQ(data.ResolveDefaultColor(material, "Rough", TexturePageType::Roughness), Color(0.3f, 0.3f, 0.3f, 1));
  material->SetDefaultColor("Rough", Color(0.9f, 0, 0, 1));
  EXPECT_EQ(data.ResolveDefaultColor(material, "Rough", TexturePageType::Roughness), Color(0.9f, 0, 0, 1));
  // Another material without its own colour falls back to the data's.
  MeshvaneMaterial* plain = data.AddMaterial("Plain", 1);
  EXPECT_EQ(data.ResolveDefaultColor(plain, "Rough", TexturePageType::Roughness), Color(0.3f, 0.3f, 0.3f, 1));

  Color out(7, 7, 7, 7);
  EXPECT_FALSE(data.GetDefaultColor("Missing", out));
  EXPECT_EQ(out, Color(7, 7, 7, 7));
  data.SetDefaultColor("Rough", Color(0, 0, 0, 0));
  EXPECT_TRUE(std::as_const(data).GetDefaultColor("Rough", out));
  EXPECT_EQ(out, Color(0, 0, 0, 0));
  EXPECT_EQ(TakeLog(), "");
}

// Every named call of both classes refuses a null name with one line, a null or false result,
// and no change.
TEST_F(MaterialDataTest, EveryNamedCallRefusesANullName) {
  MeshvaneMaterial* material = data.AddMaterial("M", 4);
  material->AddColorTexturePage("Color");
  material->SetDefaultColor("Color", Color(1, 0, 0, 1));
  data.SetTexturePageSize("Color", 64, 64);
  data.SetDefaultColor("Color", Color(0, 1, 0, 1));
  data.SetOutputTexturePageSpecification("Color", TexturePageType::Color, TexturePageComponentType::UInt8,
                                         TexturePagePixelType::RGBA);

  const auto describe = [&] {
    std::ostringstream text;
    for (const auto& m : data.GetMaterials()) {
      text << m->GetID() << ' ' << m->GetName() << ':';
      for (const auto& page : m->GetTexturePages()) text << ' ' << page.first;
      Color c(0, 0, 0, 0);
      text << " colour " << m->GetDefaultColor("Color", c) << c.r << c.g << c.b << c.a << '\n';
    }
    Size size = PageSize("Color");
    text << "size " << size.first << 'x' << size.second << " default " << DefaultSize().first << '\n';
    for (const auto& spec : data.GetOutputTexturePageSpecifications()) text << "spec " << spec.Name << '\n';
    Color c(0, 0, 0, 0);
    text << "colour " << data.GetDefaultColor("Color", c) << c.r << c.g << c.b << c.a << '\n';
    return text.str();
  };

  const Color untouched(7, 7, 7, 7);
  uint32_t width = 7, height = 7;
  Color out = untouched;
  const MeshvaneMaterial& constMaterial = *material;
  const MeshvaneMaterialData& constData = data;
  const std::pair<const char*, std::function<bool()>> calls[] = {
      {"AddTexturePage",
       [&] {
         return !material->AddTexturePage(nullptr, TexturePageType::Color, TexturePageComponentType::UInt8,
                                          TexturePagePixelType::RGBA);
       }},
      {"AddColorTexturePage", [&] { return !material->AddColorTexturePage(nullptr); }},
      {"AddTypedTexturePage", [&] { return !material->AddTypedTexturePage(nullptr, TexturePageType::Mask); }},
      {"GetTexturePage", [&] { return !material->GetTexturePage(nullptr); }},
      {"GetTexturePage const", [&] { return !constMaterial.GetTexturePage(nullptr); }},
      {"GetTexturePageHandle", [&] { return !material->GetTexturePageHandle(nullptr); }},
      {"material SetDefaultColor", [&] { material->SetDefaultColor(nullptr, Color(0, 0, 1, 1)); return true; }},
      {"material GetDefaultColor", [&] { return !constMaterial.GetDefaultColor(nullptr, out) && out == untouched; }},
      {"AddMaterial", [&] { return !data.AddMaterial(nullptr, 9); }},
      {"GetMaterial", [&] { return !data.GetMaterial(nullptr); }},
      {"GetMaterial const", [&] { return !constData.GetMaterial(nullptr); }},
      {"SetTexturePageSize", [&] { return !data.SetTexturePageSize(nullptr, 128, 128); }},
      {"SetTexturePageSize removing", [&] { return !data.SetTexturePageSize(nullptr, 0, 0); }},
      {"GetTexturePageSize",
       [&] { return !constData.GetTexturePageSize(nullptr, &width, &height) && width == 7 && height == 7; }},
      {"SetOutputTexturePageSpecification",
       [&] {
         return !data.SetOutputTexturePageSpecification(nullptr, TexturePageType::Color,
                                                        TexturePageComponentType::UInt8, TexturePagePixelType::R);
       }},
      {"RemoveOutputTexturePageSpecification", [&] { return !data.RemoveOutputTexturePageSpecification(nullptr); }},
      {"HasOutputTexturePageSpecification", [&] { return !constData.HasOutputTexturePageSpecification(nullptr); }},
      {"data SetDefaultColor", [&] { data.SetDefaultColor(nullptr, Color(0, 0, 1, 1)); return true; }},
      {"data GetDefaultColor", [&] { return !constData.GetDefaultColor(nullptr, out) && out == untouched; }},
  };
  const std::string before = describe();
  for (const auto& [name, call] : calls) {
    EXPECT_TRUE(call()) << name;
    EXPECT_EQ(TakeLog(), "ERROR: Name is NULL\n") << name;
    EXPECT_EQ(describe(), before) << name;
  }
  EXPECT_EQ(data.GetMaterialWithID(9), nullptr);
}
