// The native export plugin: a host scene into a native file. The scene's materials, with the
// textures it names, become the file's material data; every mesh node, depth first, a mesh chunk.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Format.h"
#include "core/platform/TemporaryFile.h"
#include "material/MeshvaneMaterialData.h"
#include "material/NativeFormat.h"
#include "material/NativeFormatPlugins.h"
#include "material/NativeFormatReports.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {
namespace {

using NativeFormatDetail::ReportWriteFailure;

// Page types asked of the scene for each material.
constexpr uint32_t kExportedPageTypes = 20;


// Visits every node below the root, a node before its children and children in index order, with
// the node's path. Host scenes can be deep, so the walk keeps its own stack. False from visit ends
// the walk with false.
template <class Visit>
bool WalkScene(IMeshvanePluginScene& scene, Visit&& visit) {
  struct Level {
    std::string Path;
    uint32_t ChildCount;
    uint32_t NextChild;
  };
  std::vector<Level> levels;
  levels.push_back(Level{std::string(), scene.GetChildCount(""), 0});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.NextChild >= level.ChildCount) {
      levels.pop_back();
      continue;
    }
    const char* name = scene.GetChildName(level.Path.c_str(), level.NextChild++);
    if (name == nullptr) continue;
    std::string path = level.Path.empty() ? std::string(name) : level.Path + "|" + name;
    if (!visit(path)) return false;
    const uint32_t childCount = scene.GetChildCount(path.c_str());
    levels.push_back(Level{std::move(path), childCount, 0});
  }
  return true;
}

// Material i of the scene as material ID i, with a page for every texture the scene names. The
// colour, roughness, metalness and emissive values travel as default colours of their pages; a
// material without a texture of those types gets an empty page to carry the value.
void CollectMaterial(IMeshvanePluginScene& scene, uint32_t index, MeshvaneMaterialData& materialData) {
  const char* sceneName = nullptr;
  if (!scene.GetMaterialName(index, &sceneName) || sceneName == nullptr) sceneName = "";
  const std::string name = sceneName;
  if (index > uint32_t(INT32_MAX)) return;
  IMeshvaneMaterial* material = materialData.AddMaterial(name.c_str(), int32_t(index));
  if (material == nullptr) return;
  PluginMaterialProperties properties;
  scene.GetMaterialProperties(name.c_str(), properties);
  for (uint32_t j = 0; j < kExportedPageTypes; ++j) {
    const TexturePageType type = TexturePageType(j);
    const std::string pageName = FormatString("Texture%u_%u", index, j);
    const char* file = nullptr;
    const bool loaded = scene.GetMaterialTexture(name.c_str(), type, 0, &file) && file != nullptr &&
                        material->AddTexturePageFromFile(pageName.c_str(), file, type) != nullptr;
    MeshvaneColorRGBA<float> color;
    switch (type) {
      case TexturePageType::Color: color = properties.BaseColor; break;
      case TexturePageType::Roughness: color = MeshvaneColorRGBA<float>(properties.Roughness, 0, 0, 0); break;
      case TexturePageType::Metalness: color = MeshvaneColorRGBA<float>(properties.Metalness, 0, 0, 0); break;
      case TexturePageType::Emissive: color = properties.EmissiveColor; break;
      default: continue;
    }
    if (!loaded)
      material->AddTexturePage(pageName.c_str(), type, TexturePageComponentType::Float32, TexturePagePixelType::RGBA);
    material->SetDefaultColor(pageName.c_str(), color);
  }
}

class NativeExport {
 public:
  NativeExport(IMeshvane& host, const char* path, IMeshvanePluginScene& scene, std::function<void(float)> progress)
      : _host(host), _path(path), _scene(scene), _progress(std::move(progress)) {}

  bool Run() {
    const uint32_t materialCount = _scene.GetMaterialCount();
    HostMaterialData materialData(_host.AllocMaterialData(), HostRelease{&_host});
    auto* ownMaterialData = dynamic_cast<MeshvaneMaterialData*>(materialData.get());
    if (ownMaterialData == nullptr) return Fail("the host gave no material data of this library");
    for (uint32_t i = 0; i < materialCount; ++i) CollectMaterial(_scene, i, *ownMaterialData);

    // The target is replaced only once the whole file is written.
    TemporaryFile file;
    const TemporaryFile::Status created = file.Create(_path);
    if (created == TemporaryFile::Status::Refused) return false;  // its line is logged
    if (created != TemporaryFile::Status::Created) return Fail("cannot create the file");
    ByteWriter output(file.Stream());
    _progress(0.0f);
    if (!WriteSerialMaterialDataChunk(*ownMaterialData, output)) return Fail(WriterCause(output));
    materialData.reset();
    _progress(0.3f);

    uint32_t meshNodes = 0;
    WalkScene(_scene, [&](const std::string& node) {
      if (_scene.IsMeshNode(node.c_str())) ++meshNodes;
      return true;
    });
    uint32_t written = 0;
    std::string failure;
    const bool walked = WalkScene(_scene, [&](const std::string& node) {
      if (!_scene.IsMeshNode(node.c_str())) return true;
      HostMesh mesh(_host.AllocMesh(), HostRelease{&_host});
      auto* ownMesh = dynamic_cast<MeshvaneMesh*>(mesh.get());
      if (ownMesh == nullptr) {
        failure = "the host gave no mesh of this library";
        return false;
      }
      if (!_scene.GetNodeMesh(node.c_str(), ownMesh, true)) {
        failure = "the scene gave no mesh for node \"" + node + "\"";
        return false;
      }
      if (!WriteSerialMeshChunk(*ownMesh, output)) {
        failure = WriterCause(output);
        return false;
      }
      ++written;
      // A scene whose nodes changed between the walks cannot push the progress past 1.
      _progress(float(0.3 + 0.7 * double(written) / double(std::max(meshNodes, written))));
      return true;
    });
    if (!walked) return Fail(failure);
    if (!file.Commit()) return Fail(ByteWriter::kWriteFailed);
    return true;
  }

 private:
  static std::string WriterCause(const ByteWriter& output) {
    return output.FailureCause() ? output.FailureCause() : ByteWriter::kWriteFailed;
  }

  bool Fail(const std::string& cause) {
    ReportWriteFailure(_path, cause.c_str());
    return false;
  }

  IMeshvane& _host;
  const char* _path;
  IMeshvanePluginScene& _scene;
  std::function<void(float)> _progress;
};

}  // namespace

bool MeshvaneMeshExport::Export(void*, void*, const char* path, IMeshvanePluginScene* scene) {
  return RunGuarded(path, scene, NativeFormatDetail::ReportWriteFailure,
                    [&](IMeshvane& host, IMeshvanePluginScene& target, auto progress) {
                      return NativeExport(host, path, target, progress).Run();
                    });
}

}  // namespace Meshvane
