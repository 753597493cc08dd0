// Material data: the materials an operation finds by the IDs of FaceMaterialIndices, and the rules
// for the pages operations create (sizes, formats and default colours by page name).
//
// Materials and output specifications keep the order they were added in: operations walk both
// that way, so their results do not depend on hashing, and GetMaterial returns the first material
// added of equal names.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Meshvane.h"
#include "core/Hash.h"
#include "material/DefaultColors.h"
#include "material/MeshvaneMaterial.h"

namespace Meshvane {

// The size rule of page sizes, per dimension: at least 16 and a multiple of 8, so every size read
// from material data is one the texture-space rasterizer accepts. Values above the largest multiple
// of 8 stay at 0xFFFFFFF8 instead of wrapping to 0.
constexpr uint32_t kMinimumTexturePageSide = 16;
constexpr uint32_t kLargestTexturePageSide = 0xFFFFFFF8u;
constexpr uint32_t ApplyTexturePageSizeRule(uint32_t side) {
  if (side < kMinimumTexturePageSide) return kMinimumTexturePageSide;
  if (side > kLargestTexturePageSide) return kLargestTexturePageSide;
  return (side + 7u) & ~7u;
}

struct NamedOutputTexturePageSpecification {
  std::string Name;
  OutputTexturePageSpecification Specification;
};

class MeshvaneMaterialData : public IMeshvaneMaterialData {
 public:
  MeshvaneMaterialData() = default;
  ~MeshvaneMaterialData() override = default;
  MeshvaneMaterialData(const MeshvaneMaterialData&) = delete;
  MeshvaneMaterialData& operator=(const MeshvaneMaterialData&) = delete;

  MeshvaneMaterial* AddMaterial(const char* name, int32_t id) override;
  MeshvaneMaterial* GetMaterial(const char* name) override;
  const MeshvaneMaterial* GetMaterial(const char* name) const override;
  const MeshvaneMaterial* GetMaterialWithID(int32_t id) const override;
  MeshvaneMaterial* GetMaterialWithID(int32_t id) override;
  void SetDefaultTexturePageSize(uint32_t width, uint32_t height) override;
  bool SetTexturePageSize(const char* pageName, uint32_t width, uint32_t height) override;
  bool GetTexturePageSize(const char* pageName, uint32_t* width, uint32_t* height) const override;
  bool SetOutputTexturePageSpecification(const char* pageName, TexturePageType type,
                                         TexturePageComponentType componentType,
                                         TexturePagePixelType pixelType) override;
  bool RemoveOutputTexturePageSpecification(const char* pageName) override;
  bool HasOutputTexturePageSpecification(const char* pageName) const override;
  bool HasTexturePageOfType(TexturePageType type) const override;
  void SetDefaultColor(const char* pageName, const MeshvaneColorRGBA<float>& color) override;
  bool GetDefaultColor(const char* pageName, MeshvaneColorRGBA<float>& color) const override;

  // --- The library's own operations, in table order after the host's. ---

  // Empties names, then puts in the name of every page of every material (as it was added).
  virtual void CollectTexturePageNames(std::set<std::string>& names) const;
  // Writes through the pointers that are not null.
  virtual void GetDefaultTexturePageSize(uint32_t* width, uint32_t* height) const;
  // The colour standing for a page the material lacks: the material's default colour for the name,
  // else this material data's, else the page type's clear colour. material and pageName must not
  // be null.
  virtual MeshvaneColorRGBA<float> ResolveDefaultColor(const IMeshvaneMaterial* material, const char* pageName,
                                                       TexturePageType type) const;

  // The largest width and, independently, the largest height over the default size and every size
  // by name.
  std::pair<uint32_t, uint32_t> GetMaximumTexturePageSize() const;

  // In the order they were added.
  const std::vector<std::shared_ptr<MeshvaneMaterial>>& GetMaterials() const { return _materials; }
  const std::vector<NamedOutputTexturePageSpecification>& GetOutputTexturePageSpecifications() const {
    return _outputTexturePageSpecifications;
  }
  // The page type of the output specification of that name; Color when there is none (a null
  // name included).
  TexturePageType GetOutputTexturePageType(const char* pageName) const;

 private:
  struct MaterialIdHasher {
    size_t operator()(int32_t id) const { return size_t(HashUInt32(uint32_t(id))); }
  };

  // The position of the name's specification; the count when it has none.
  size_t FindOutputSpecification(const char* pageName) const;

  uint32_t _defaultTexturePageWidth = 1024;
  uint32_t _defaultTexturePageHeight = 1024;
  std::vector<std::shared_ptr<MeshvaneMaterial>> _materials;
  // ID -> position in _materials.
  std::unordered_map<int32_t, uint32_t, MaterialIdHasher> _materialIndices;
  std::vector<NamedOutputTexturePageSpecification> _outputTexturePageSpecifications;
  DefaultColorTable _defaultColors;
  std::map<std::string, std::pair<uint32_t, uint32_t>> _texturePageSizes;
};

}  // namespace Meshvane
