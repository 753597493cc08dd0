// The native import plugin: a native file into a host scene. Materials become scene materials
// whose pages are written as image files into the ".mvtex" folder beside the file; each mesh
// becomes a node of its own.
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/Format.h"
#include "core/MessageLog.h"
#include "core/Utilities.h"
#include "material/MeshvaneMaterialData.h"
#include "material/NativeFormat.h"
#include "material/NativeFormatPlugins.h"
#include "material/NativeFormatReports.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {
namespace {

using NativeFormatDetail::ReportReadFailure;

// The most meshes one import hands to the scene.
constexpr uint32_t kMostImportedMeshes = 100000000;

// What the page files' names end in, by page type.
const char* TexturePageTypeName(TexturePageType type) {
  static constexpr const char* kNames[] = {
      "Color",        "NormalMapTangentSpace", "NormalMapObjectSpace", "Mask",          "Opacity",
      "AmbientOcclusion", "DisplacementMap",   "ThicknessMap",         "PositionMap",   "CurvatureMap",
      "TransferMap",  "MeshID",                "Roughness",            "Specular",      "Metalness",
      "Emissive",     "BentNormals",           "Barycentric"};
  const uint32_t index = uint32_t(type);
  return index < std::size(kNames) ? kNames[index] : "Unknown";
}

// The host's objects are released through the host that made them, on every path.

// One import: the file's materials into the scene, then its meshes.
class NativeImport {
 public:
  NativeImport(IMeshvane& host, const char* path, IMeshvanePluginScene& scene,
               std::function<void(float)> progress)
      : _host(host), _path(path), _scene(scene), _progress(std::move(progress)) {}

  bool Run() {
    if (!NativeFormatDetail::OpenForReading(_path, _input)) return false;
    HostMaterialData materialData(_host.AllocMaterialData(), HostRelease{&_host});
    auto* own = dynamic_cast<MeshvaneMaterialData*>(materialData.get());
    if (own == nullptr) return Fail("the host gave no material data of this library");
    if (!ReadSerialMaterialDataChunk(*own, _input)) return Fail(_input.FailureCause());
    _materialDataEnd = double(_input.Position()) / double(_input.Size());
    _progress(float(0.3 * _materialDataEnd));
    if (!ImportMaterials(*own)) return false;
    materialData.reset();
    return ImportMeshes();
  }

 private:
  bool Fail(const std::string& cause) {
    ReportReadFailure(_path, cause.c_str());
    return false;
  }

  // Materials of IDs 0, 1, 2, ... up to the first unused ID: a file never holds one after a gap.
  // Progress counts the pages that become files, over the same materials the loop walks, so it
  // never passes 1.
  bool ImportMaterials(MeshvaneMaterialData& materialData) {
    std::vector<MeshvaneMaterial*> materials;
    uint64_t pageCount = 0;
    for (int32_t id = 0; id >= 0; ++id) {
      MeshvaneMaterial* material = materialData.GetMaterialWithID(id);
      if (material == nullptr) break;
      materials.push_back(material);
      for (uint32_t j = 0; j < material->GetTexturePageCount(); ++j)
        pageCount += material->GetTexturePageAtIndex(j)->IsValid() ? 1 : 0;
    }
    uint64_t pagesDone = 0;
    for (MeshvaneMaterial* material : materials) {
      const PluginSceneMaterialHandle handle = _scene.CreateMaterial(material->GetName());
      if (!_scene.IsValidMaterial(handle))
        return Fail(FormatString("the scene refused material %d \"%s\"", material->GetID(), material->GetName()));
      PluginMaterialProperties properties;
      properties.BaseColor = MeshvaneColorRGBA<float>(0.8f, 0.8f, 0.8f, 1.0f);
      properties.Roughness = 0.5f;
      properties.Metalness = 0.5f;
      properties.EmissiveColor = MeshvaneColorRGBA<float>(0.0f, 0.0f, 0.0f, 1.0f);
      for (uint32_t j = 0; j < material->GetTexturePageCount(); ++j) {
        TexturePage* page = material->GetTexturePageAtIndex(j);
        if (page->IsValid()) {
          const std::string file = WritePageFile(*page, material->GetID(), j);
          if (!file.empty()) _scene.SetMaterialTexture(handle, page->GetType(), file.c_str());
          ++pagesDone;
          _progress(float(0.3 * _materialDataEnd + 0.7 * double(pagesDone) / double(pageCount)));
        }
        TakeDefaultColor(materialData, *material, *page, properties);
      }
      if (!_scene.SetMaterialProperties(handle, properties))
        return Fail(FormatString("the scene refused the properties of material %d \"%s\"", material->GetID(),
                                 material->GetName()));
    }
    return true;
  }

  // Writes the page into the folder beside the file, replacing what an earlier import left there.
  // The path, or "" (with an error line) when the page could not be written.
  std::string WritePageFile(TexturePage& page, int32_t id, uint32_t index) {
    if (_folder.empty()) {
      _folder = _path;
      StripExtension(_folder);
      _folder += ".mvtex";
      GetFullPath(_folder);
    }
    EnsureDirectory(_folder);
    std::string file =
        FormatString("%s/material%u_%u_%s", _folder.c_str(), uint32_t(id), index, TexturePageTypeName(page.GetType()));
    bool written = false;
    switch (page.GetComponentType()) {
      case TexturePageComponentType::UInt8:
        file += ".png";
        written = page.WritePNG(file.c_str(), 8, false);
        break;
      case TexturePageComponentType::UInt16:
        file += ".png";
        written = page.WritePNG(file.c_str(), 16, false);
        break;
      default:
        file += ".exr";
        written = page.WriteEXR(file.c_str(), 32);
        break;
    }
    if (written) return file;
    LogError("Failed to write the page file \"%s\" of native file \"%s\"; the scene does not get it.", file.c_str(),
             _path);
    return std::string();
  }

  // The page's default colour (the material's own first, then the material data's) stands for the
  // material value its type names.
  static void TakeDefaultColor(const MeshvaneMaterialData& materialData, const MeshvaneMaterial& material,
                               const TexturePage& page, PluginMaterialProperties& properties) {
    MeshvaneColorRGBA<float> color;
    if (!material.GetDefaultColor(page.GetName(), color) && !materialData.GetDefaultColor(page.GetName(), color))
      return;
    switch (page.GetType()) {
      case TexturePageType::Color: properties.BaseColor = color; break;
      case TexturePageType::Roughness: properties.Roughness = color.r; break;
      case TexturePageType::Metalness: properties.Metalness = color.r; break;
      case TexturePageType::Emissive: properties.EmissiveColor = color; break;
      default: break;
    }
  }

  // One node per mesh chunk, "<file name>|Mesh<j>". A scene that refuses a node ends the loop and
  // the import still succeeds; a chunk that does not read while bytes remain fails it, keeping the
  // meshes the scene already has.
  bool ImportMeshes() {
    std::string fileName = GetFileName(_path);
    StripExtension(fileName);
    for (uint32_t j = 0; j < kMostImportedMeshes && _input.BytesLeft() > 0; ++j) {
      HostMesh mesh(_host.AllocMesh(), HostRelease{&_host});
      auto* own = dynamic_cast<MeshvaneMesh*>(mesh.get());
      if (own == nullptr) return Fail("the host gave no mesh of this library");
      if (!ReadSerialMeshChunk(*own, _input)) return Fail(FormatString("mesh %u: %s", j, _input.FailureCause()));
      _progress(float(0.7 + 0.3 * double(_input.Position()) / double(_input.Size())));
      const std::string nodePath = FormatString("%s|Mesh%u", fileName.c_str(), j);
      const PluginSceneNodeHandle node = _scene.CreateNode(nodePath.c_str());
      if (node == nullptr || !_scene.IsValidNode(node) || !_scene.SetNodeMesh(node, own, false)) break;
    }
    _progress(1.0f);
    return true;
  }

  IMeshvane& _host;
  const char* _path;
  IMeshvanePluginScene& _scene;
  std::function<void(float)> _progress;
  ByteReader _input;
  double _materialDataEnd = 0.0;
  std::string _folder;
};

}  // namespace

bool MeshvaneMeshImport::Import(void*, const char* path, IMeshvanePluginScene* scene) {
  return RunGuarded(path, scene, NativeFormatDetail::ReportReadFailure,
                    [&](IMeshvane& host, IMeshvanePluginScene& target, auto progress) {
                      return NativeImport(host, path, target, progress).Run();
                    });
}

}  // namespace Meshvane
