/*
 * Keeps a material's pages in a map sorted by name and passes them through one set of admission
 * checks before they are stored. A plain add creates, names and inserts a page in one call, while
 * a loader gets an unattached page first, fills it, and hands it back to be checked again and
 * inserted. The normal map and opacity members share ownership of pages that are also in the map.
 * Hosts receive either plain pointers, which own nothing, or handles, which are separate heap
 * objects with a reference of their own.
 */
#include "material/MeshvaneMaterial.h"

#include <iterator>
#include <utility>

#include "core/ArrayData.h"
#include "core/MessageLog.h"

namespace Meshvane {
namespace {

// The index must be below the count: with 3 pages, 2 passes and 3 is logged and refused. An empty
// material refuses even 0.
bool HasIndex(uint32_t index, uint32_t count) {
  if (index < count) return true;
  LogError("index is out of range");
  return false;
}

}  // namespace

void MeshvaneMaterial::SetColorCallback(MaterialColorCallback callback) {
  // An empty function, not a wrapped null pointer, is what tells the bake there is no callback.
  ColorCallback wrapped;
  if (callback) wrapped = callback;
  // After the swap the previous callback sits in the local and is destroyed on return; a null
  // argument therefore clears the callback.
  _colorCallback.swap(wrapped);
}

void MeshvaneMaterial::ReportOutOfMemory(const char* pageName) const {
  LogError("Failed to create texture page with name=\"%s\" in material=\"%s\": out of memory", pageName,
           _name.c_str());
}

// Stops at the first refusal, so a second tangent-space normal map whose name is also taken logs
// only the type line. The name must not be null, because the map lookup builds a std::string from
// it.
bool MeshvaneMaterial::CanInsertTexturePage(const char* name, TexturePageType type) const {
  if (type == TexturePageType::NormalMapTangentSpace && _normalMapTangentSpacePage) {
    LogError("TexturePage of type NormalMapTangentSpace already added to material=\"%s\"", _name.c_str());
    return false;
  }
  if (type == TexturePageType::NormalMapObjectSpace && _normalMapObjectSpacePage) {
    LogError("TexturePage of type NormalMapObjectSpace already added to material=\"%s\"", _name.c_str());
    return false;
  }
  if (_texturePages.find(name) != _texturePages.end()) {
    LogError("TexturePage with name=\"%s\" already added to material=\"%s\"", name, _name.c_str());
    return false;
  }
  return true;
}

bool MeshvaneMaterial::InsertTexturePage(std::shared_ptr<TexturePage> page) {
  if (!page) {
    LogError("TexturePage handle is NULL");
    return false;
  }
  const TexturePageType type = page->GetType();
  if (!CanInsertTexturePage(page->GetName(), type)) return false;
  // The insertion comes before the two normal map members are set, because it can run out of
  // memory; if it does, they still match the map. The check above has ruled out a duplicate, so
  // the entry is the new page.
  const auto entry = _texturePages.try_emplace(page->GetName(), page).first;
  if (type == TexturePageType::NormalMapTangentSpace) _normalMapTangentSpacePage = entry->second;
  if (type == TexturePageType::NormalMapObjectSpace) _normalMapObjectSpacePage = entry->second;
  return true;
}

TexturePage* MeshvaneMaterial::AddTexturePageWithHandle(TexturePageHandle handle) {
  // A handle whose Page is empty passes this test and gets the same line from InsertTexturePage.
  if (!handle) {
    LogError("TexturePage handle is NULL");
    return nullptr;
  }
  // A second reference: the handle keeps its own and stays the host's to release.
  std::shared_ptr<TexturePage> page = handle->Page;
  // Taken before the move, which leaves `page` empty. If the insertion is refused, only the extra
  // reference goes and the handle still holds its page.
  TexturePage* result = page.get();
  return InsertTexturePage(std::move(page)) ? result : nullptr;
}

TexturePage* MeshvaneMaterial::AddTexturePage(const char* name, TexturePageType type,
                                              TexturePageComponentType componentType,
                                              TexturePagePixelType pixelType) {
  if (IsNullName(name)) return nullptr;
  TexturePage* result = nullptr;
  // A format outside the twelve raises its fatal error here, before anything is added. The map is
  // unchanged when its insertion runs out of memory.
  const bool ran = RunUnlessOutOfMemory([&] {
    std::shared_ptr<TexturePage> page = CreateTexturePage(type, componentType, pixelType);
    // The name has to be set before the insertion, which takes the map key from the page itself.
    page->SetName(name);
    // A refused page is released with its last reference, at the end of this body.
    if (InsertTexturePage(page)) result = page.get();
  });
  // A refusal has already logged its own line and still counts as having run, so this line is kept
  // for memory failures.
  if (!ran) ReportOutOfMemory(name);
  return result;
}

TexturePage* MeshvaneMaterial::AddColorTexturePage(const char* name) {
  return AddTexturePage(name, TexturePageType::Color, TexturePageComponentType::UInt8, TexturePagePixelType::RGBA);
}

TexturePage* MeshvaneMaterial::AddTypedTexturePage(const char* name, TexturePageType type) {
  return AddTexturePage(name, type, TexturePageComponentType::UInt8, TexturePagePixelType::RGBA);
}

// Checks before creating, unlike AddTexturePage, so a page the material would refuse is never
// allocated. Nothing is reserved: if the name is taken while the caller fills the page,
// AddLoadedTexturePage refuses it.
std::shared_ptr<TexturePage> MeshvaneMaterial::CreateTexturePageToAdd(const char* name, TexturePageType type,
                                                                    TexturePageComponentType componentType,
                                                                    TexturePagePixelType pixelType) {
  if (IsNullName(name) || !CanInsertTexturePage(name, type)) return nullptr;
  std::shared_ptr<TexturePage> page;
  if (!RunUnlessOutOfMemory([&] {
        page = CreateTexturePage(type, componentType, pixelType);
        page->SetName(name);
      })) {
    ReportOutOfMemory(name);
    return nullptr;
  }
  return page;
}

TexturePage* MeshvaneMaterial::AddLoadedTexturePage(std::shared_ptr<TexturePage> page) {
  TexturePage* result = nullptr;
  if (!RunUnlessOutOfMemory([&] {
        // Passes a copy of the reference, not a move, because `page` is still needed for the
        // result and for the name in the out of memory line.
        if (InsertTexturePage(page)) result = page.get();
      }))
    ReportOutOfMemory(page->GetName());
  return result;
}

TexturePage* MeshvaneMaterial::GetTexturePage(const char* name) {
  return const_cast<TexturePage*>(std::as_const(*this).GetTexturePage(name));
}

const TexturePage* MeshvaneMaterial::GetTexturePage(const char* name) const {
  if (IsNullName(name)) return nullptr;
  const auto found = _texturePages.find(name);
  return found == _texturePages.end() ? nullptr : found->second.get();
}

// Each successful call allocates a new handle, to be given back through ReleaseTexturePageHandle.
// The page outlives the material for as long as a handle holds it.
TexturePageHandle MeshvaneMaterial::GetTexturePageHandle(const char* name) {
  if (IsNullName(name)) return nullptr;
  const auto found = _texturePages.find(name);
  return found == _texturePages.end() ? nullptr : NewHandle(found->second);
}

// Walks the map from its start, so the cost grows with the index, and the index must already have
// passed HasIndex. Adding a page can shift indices: with "b" and "d", "d" is at 1, and adding "c"
// moves it to 2.
MeshvaneMaterial::PageMap::const_iterator MeshvaneMaterial::PageAt(uint32_t index) const {
  return std::next(_texturePages.begin(), index);
}

TexturePage* MeshvaneMaterial::GetTexturePageAtIndex(uint32_t index) {
  return const_cast<TexturePage*>(std::as_const(*this).GetTexturePageAtIndex(index));
}

const TexturePage* MeshvaneMaterial::GetTexturePageAtIndex(uint32_t index) const {
  if (!HasIndex(index, GetTexturePageCount())) return nullptr;
  return PageAt(index)->second.get();
}

TexturePageHandle MeshvaneMaterial::GetTexturePageHandleAtIndex(uint32_t index) {
  if (!HasIndex(index, GetTexturePageCount())) return nullptr;
  return NewHandle(PageAt(index)->second);
}

TexturePageHandle MeshvaneMaterial::NewHandle(const std::shared_ptr<TexturePage>& page) const {
  return new TexturePageHandleData{page};
}

// Drops one reference; the page itself is destroyed only if that was the last. A null handle does
// nothing.
void MeshvaneMaterial::ReleaseTexturePageHandle(TexturePageHandle handle) { delete handle; }

bool MeshvaneMaterial::SetOpacityTexturePage(const IMeshvaneTexturePage* page) {
  // Null clears the opacity page and counts as success, whereas a refusal further down leaves the
  // earlier choice in place.
  if (!page) {
    _opacityPage.reset();
    return true;
  }
  const TexturePagePixelType pixelType = page->GetPixelType();
  // Either condition is enough: an RGB page passes if its type is Opacity, and an RGBA page passes
  // whatever its type.
  if (pixelType != TexturePagePixelType::RGBA && pixelType != TexturePagePixelType::RG &&
      page->GetType() != TexturePageType::Opacity) {
    LogError("TexturePage with name=\"%s\" does not have an alpha channel OR is not of type=\"Opacity\".",
             page->GetName());
    return false;
  }
  // The very page object: another material's page of the same name does not count.
  for (const auto& entry : _texturePages) {
    if (entry.second.get() == page) {
      // Stores the map's shared reference, since the raw pointer passed in cannot give a share of
      // ownership.
      _opacityPage = entry.second;
      return true;
    }
  }
  LogError("TexturePage with name=\"%s\" not found in material=\"%s\"", page->GetName(), _name.c_str());
  return false;
}

void MeshvaneMaterial::SetDefaultColor(const char* pageName, const MeshvaneColorRGBA<float>& color) {
  _defaultColors.Set(pageName, color);
}

bool MeshvaneMaterial::GetDefaultColor(const char* pageName, MeshvaneColorRGBA<float>& color) const {
  return _defaultColors.Get(pageName, color);
}

TexturePage* MeshvaneMaterial::FindTexturePageByType(TexturePageType type) {
  return const_cast<TexturePage*>(std::as_const(*this).FindTexturePageByType(type));
}

// Goes by the page's own type: an RGBA page of type Color chosen through SetOpacityTexturePage is
// not found under Opacity.
const TexturePage* MeshvaneMaterial::FindTexturePageByType(TexturePageType type) const {
  for (const auto& entry : _texturePages)
    if (entry.second->GetType() == type) return entry.second.get();
  return nullptr;
}

}  // namespace Meshvane
