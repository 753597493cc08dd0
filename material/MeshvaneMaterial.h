// The material: named texture pages held by shared reference, the opacity page, default colours
// by page name and the colour callback of the bake.
//
// Pages are keyed by the name they had when they were added, in byte order (std::string compares
// as unsigned bytes), which is the order of the page indices and of every walk over the pages.
// Every page enters through InsertTexturePage, so its rules (one tangent-space and one object-space
// normal map, unique names) hold whichever call adds the page.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "Meshvane.h"
#include "material/DefaultColors.h"
#include "material/TexturePage.h"

namespace Meshvane {

// What a TexturePageHandle points to: one shared reference owned by the host.
struct TexturePageHandleData {
  std::shared_ptr<TexturePage> Page;
};

class MeshvaneMaterial : public IMeshvaneMaterial {
 public:
  using PageMap = std::map<std::string, std::shared_ptr<TexturePage>>;
  using ColorCallback = std::function<std::remove_pointer_t<MaterialColorCallback>>;

  // Materials are always shared objects (std::make_shared): material data, bake and merge results
  // hold them by shared reference. The ID stays -1 until the material data that creates it sets it.
  MeshvaneMaterial() = default;
  ~MeshvaneMaterial() override = default;
  MeshvaneMaterial(const MeshvaneMaterial&) = delete;
  MeshvaneMaterial& operator=(const MeshvaneMaterial&) = delete;

  int32_t GetID() const override { return _id; }
  const char* GetName() const override { return _name.c_str(); }
  void SetColorCallback(MaterialColorCallback callback) override;
  TexturePage* AddTexturePageWithHandle(TexturePageHandle handle) override;
  TexturePage* AddTexturePage(const char* name, TexturePageType type, TexturePageComponentType componentType,
                              TexturePagePixelType pixelType) override;
  TexturePage* AddTexturePageFromFile(const char* name, const char* path, TexturePageType type) override;
  TexturePage* GetTexturePage(const char* name) override;
  const TexturePage* GetTexturePage(const char* name) const override;
  TexturePageHandle GetTexturePageHandle(const char* name) override;
  TexturePage* GetTexturePageAtIndex(uint32_t index) override;
  const TexturePage* GetTexturePageAtIndex(uint32_t index) const override;
  TexturePageHandle GetTexturePageHandleAtIndex(uint32_t index) override;
  void ReleaseTexturePageHandle(TexturePageHandle handle) override;
  uint32_t GetTexturePageCount() const override { return uint32_t(_texturePages.size()); }
  bool SetOpacityTexturePage(const IMeshvaneTexturePage* page) override;
  TexturePage* GetOpacityTexturePage() override { return _opacityPage.get(); }
  const TexturePage* GetOpacityTexturePage() const override { return _opacityPage.get(); }
  void SetDefaultColor(const char* pageName, const MeshvaneColorRGBA<float>& color) override;
  bool GetDefaultColor(const char* pageName, MeshvaneColorRGBA<float>& color) const override;

  // --- The library's own operations, in table order after the host's. ---

  // AddTexturePage with UInt8 RGBA, of type Color or of the given type.
  virtual TexturePage* AddColorTexturePage(const char* name);
  virtual TexturePage* AddTypedTexturePage(const char* name, TexturePageType type);
  // The image-file loaders behind AddTexturePageFromFile.
  virtual TexturePage* AddTexturePageFromEXR(const char* name, const char* path, TexturePageType type);
  virtual TexturePage* AddTexturePageFromTIFF(const char* name, const char* path, TexturePageType type);
  virtual TexturePage* AddTexturePageFromPNG(const char* name, const char* path, TexturePageType type);

  // The one way a page enters the material, under its current name. False, changing nothing, for
  // an empty reference, a second normal map of either space (checked before the name) or a name
  // already present.
  bool InsertTexturePage(std::shared_ptr<TexturePage> page);
  // How the image loaders add a page only once it is filled: a new page without pixels that
  // InsertTexturePage will take, not yet in the material. Null, with the line AddTexturePage would
  // log, for a null name, a page the material refuses or memory that cannot hold it; the format
  // must be one of the twelve.
  std::shared_ptr<TexturePage> CreateTexturePageToAdd(const char* name, TexturePageType type,
                                                      TexturePageComponentType componentType,
                                                      TexturePagePixelType pixelType);
  // Adds a page from CreateTexturePageToAdd; the page, or null with a line when memory fails.
  TexturePage* AddLoadedTexturePage(std::shared_ptr<TexturePage> page);
  // The first page in name order whose type is `type`, or null.
  TexturePage* FindTexturePageByType(TexturePageType type);
  const TexturePage* FindTexturePageByType(TexturePageType type) const;

  // The owner's name for the material (material data at creation; the bake, merge, imposter and
  // remesh operations for their results). name must not be null.
  void SetName(const char* name) { _name = name; }
  void SetID(int32_t id) { _id = id; }
  const PageMap& GetTexturePages() const { return _texturePages; }
  // Empty when no callback is set.
  const ColorCallback& GetColorCallback() const { return _colorCallback; }

 private:
  // True when InsertTexturePage would take a page of this name and type; otherwise its refusal line.
  bool CanInsertTexturePage(const char* name, TexturePageType type) const;
  void ReportOutOfMemory(const char* pageName) const;
  TexturePageHandle NewHandle(const std::shared_ptr<TexturePage>& page) const;
  PageMap::const_iterator PageAt(uint32_t index) const;

  PageMap _texturePages;
  std::shared_ptr<TexturePage> _normalMapObjectSpacePage;
  std::shared_ptr<TexturePage> _normalMapTangentSpacePage;
  // Always one of the pages of _texturePages, or empty.
  std::shared_ptr<TexturePage> _opacityPage;
  DefaultColorTable _defaultColors;
  ColorCallback _colorCallback;
  int32_t _id = -1;
  std::string _name;
};

}  // namespace Meshvane
