/*
 * Holds a list of materials in the order they were added, an index from ID to list position, and
 * settings keyed by page name: sizes, output specifications and default colours. The settings are
 * not checked against the pages the materials hold, so they can be made before any page exists.
 * Reading a setting that was not made falls back to a default. Because the ID index stores
 * positions, materials must keep their place in the list.
 */
#include "material/MeshvaneMaterialData.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/MessageLog.h"

namespace Meshvane {

MeshvaneMaterial* MeshvaneMaterialData::AddMaterial(const char* name, int32_t id) {
  if (IsNullName(name)) return nullptr;
  // Refuses a negative ID as well as one in use; -1 is what a material carries before it is given
  // an ID. Names are not checked for duplicates.
  if (GetMaterialWithID(id) || id < 0) return nullptr;
  auto material = std::make_shared<MeshvaneMaterial>();
  material->SetID(id);
  material->SetName(name);
  _materials.push_back(material);
  // Runs after the push, so the new material's position is size minus one: 0 for the first.
  _materialIndices.emplace(id, uint32_t(_materials.size() - 1));
  return material.get();
}

MeshvaneMaterial* MeshvaneMaterialData::GetMaterial(const char* name) {
  return const_cast<MeshvaneMaterial*>(std::as_const(*this).GetMaterial(name));
}

// Compares current names in the order of adding, so of two materials with the same name the
// earlier one is returned.
const MeshvaneMaterial* MeshvaneMaterialData::GetMaterial(const char* name) const {
  if (IsNullName(name)) return nullptr;
  for (const auto& material : _materials)
    if (std::strcmp(material->GetName(), name) == 0) return material.get();
  return nullptr;
}

const MeshvaneMaterial* MeshvaneMaterialData::GetMaterialWithID(int32_t id) const {
  const auto found = _materialIndices.find(id);
  return found == _materialIndices.end() ? nullptr : _materials[found->second].get();
}

MeshvaneMaterial* MeshvaneMaterialData::GetMaterialWithID(int32_t id) {
  return const_cast<MeshvaneMaterial*>(std::as_const(*this).GetMaterialWithID(id));
}

void MeshvaneMaterialData::SetDefaultTexturePageSize(uint32_t width, uint32_t height) {
  // The getters return the values after the size rule, not the arguments. A zero goes through the
  // rule here, while in SetTexturePageSize it removes an entry.
  _defaultTexturePageWidth = ApplyTexturePageSizeRule(width);
  _defaultTexturePageHeight = ApplyTexturePageSizeRule(height);
}

void MeshvaneMaterialData::GetDefaultTexturePageSize(uint32_t* width, uint32_t* height) const {
  if (width) *width = _defaultTexturePageWidth;
  if (height) *height = _defaultTexturePageHeight;
}

bool MeshvaneMaterialData::SetTexturePageSize(const char* pageName, uint32_t width, uint32_t height) {
  if (IsNullName(pageName)) return false;
  // A zero in either dimension removes the page's own size, so 1024 x 0 does too. The result then
  // tells whether there was an entry, and a repeated removal returns false.
  if (width == 0 || height == 0) return _texturePageSizes.erase(pageName) != 0;
  _texturePageSizes[pageName] = {ApplyTexturePageSizeRule(width), ApplyTexturePageSizeRule(height)};
  return true;
}

bool MeshvaneMaterialData::GetTexturePageSize(const char* pageName, uint32_t* width, uint32_t* height) const {
  if (IsNullName(pageName)) return false;
  const auto found = _texturePageSizes.find(pageName);
  if (found == _texturePageSizes.end()) {
    // False does not mean the outputs are unset: they receive the default size here. Only a null
    // name leaves them untouched.
    GetDefaultTexturePageSize(width, height);
    return false;
  }
  if (width) *width = found->second.first;
  if (height) *height = found->second.second;
  return true;
}

// Takes the maximum of each dimension separately, so the result may match no single page: a
// default of 512 x 512 with entries 2048 x 256 and 256 x 1024 gives 2048 x 1024.
std::pair<uint32_t, uint32_t> MeshvaneMaterialData::GetMaximumTexturePageSize() const {
  std::pair<uint32_t, uint32_t> size(_defaultTexturePageWidth, _defaultTexturePageHeight);
  for (const auto& entry : _texturePageSizes) {
    size.first = std::max(size.first, entry.second.first);
    size.second = std::max(size.second, entry.second.second);
  }
  return size;
}

// Returns the list's size when the name is missing, so callers must compare before indexing. The
// name must not be null, as it is compared with a std::string.
size_t MeshvaneMaterialData::FindOutputSpecification(const char* pageName) const {
  size_t position = 0;
  while (position < _outputTexturePageSpecifications.size() &&
         _outputTexturePageSpecifications[position].Name != pageName)
    ++position;
  return position;
}

bool MeshvaneMaterialData::SetOutputTexturePageSpecification(const char* pageName, TexturePageType type,
                                                             TexturePageComponentType componentType,
                                                             TexturePagePixelType pixelType) {
  if (IsNullName(pageName)) return false;
  const OutputTexturePageSpecification specification{type, componentType, pixelType};
  const size_t position = FindOutputSpecification(pageName);
  // A known name is overwritten in place and keeps its position; a new one goes to the end.
  if (position < _outputTexturePageSpecifications.size())
    _outputTexturePageSpecifications[position].Specification = specification;
  else
    _outputTexturePageSpecifications.push_back({pageName, specification});
  return true;
}

bool MeshvaneMaterialData::RemoveOutputTexturePageSpecification(const char* pageName) {
  if (IsNullName(pageName)) return false;
  const size_t position = FindOutputSpecification(pageName);
  if (position == _outputTexturePageSpecifications.size()) return false;
  _outputTexturePageSpecifications.erase(_outputTexturePageSpecifications.begin() + ptrdiff_t(position));
  return true;
}

TexturePageType MeshvaneMaterialData::GetOutputTexturePageType(const char* pageName) const {
  // A null or unknown name yields Color, the same answer as a page specified as Color;
  // HasOutputTexturePageSpecification tells the last two apart.
  if (!pageName) return TexturePageType::Color;
  const size_t position = FindOutputSpecification(pageName);
  return position < _outputTexturePageSpecifications.size() ? _outputTexturePageSpecifications[position].Specification.Type
                                                           : TexturePageType::Color;
}

bool MeshvaneMaterialData::HasOutputTexturePageSpecification(const char* pageName) const {
  if (IsNullName(pageName)) return false;
  return FindOutputSpecification(pageName) < _outputTexturePageSpecifications.size();
}

bool MeshvaneMaterialData::HasTexturePageOfType(TexturePageType type) const {
  for (const auto& material : _materials)
    if (std::as_const(*material).FindTexturePageByType(type)) return true;
  return false;
}

void MeshvaneMaterialData::SetDefaultColor(const char* pageName, const MeshvaneColorRGBA<float>& color) {
  _defaultColors.Set(pageName, color);
}

bool MeshvaneMaterialData::GetDefaultColor(const char* pageName, MeshvaneColorRGBA<float>& color) const {
  return _defaultColors.Get(pageName, color);
}

// Discards what the set held before. Names shared between materials appear once: pages "a", "b" in
// one and "b", "c" in another give three names.
void MeshvaneMaterialData::CollectTexturePageNames(std::set<std::string>& names) const {
  names.clear();
  for (const auto& material : _materials)
    for (const auto& entry : material->GetTexturePages()) names.insert(entry.first);
}

// The material's own colour wins over the one set here, and the type's clear colour is the last
// resort, so there is always a result. The material must not be null.
MeshvaneColorRGBA<float> MeshvaneMaterialData::ResolveDefaultColor(const IMeshvaneMaterial* material,
                                                                   const char* pageName, TexturePageType type) const {
  MeshvaneColorRGBA<float> color;
  if (material->GetDefaultColor(pageName, color)) return color;
  if (GetDefaultColor(pageName, color)) return color;
  return GetDefaultPageClearColor(type);
}

}  // namespace Meshvane
