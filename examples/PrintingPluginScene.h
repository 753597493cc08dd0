// A small host scene for the native import plugin: it prints each node, material and texture file
// the plugin creates, and keeps nothing but counts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Meshvane.h"

namespace demo {

// Answers an importer's calls by printing them, and stores just the names needed to label later
// lines. Creating a node or material appends its name to a list and returns a handle built from
// its position there. Setter calls pass that handle back, and the name is looked up for the
// printed line. Creation therefore has to come first, and the queries report an empty scene even
// after nodes have been created.
class PrintingPluginScene final : public Meshvane::IMeshvanePluginScene {
 public:
  bool IsValidNode(Meshvane::PluginSceneNodeHandle node) override { return node != nullptr; }
  // The path must not be null, since a std::string is built from it. A repeated path gets a second
  // entry and its own handle.
  Meshvane::PluginSceneNodeHandle CreateNode(const char* path) override {
    _nodes.push_back(path);
    printf("  scene: node \"%s\"\n", path);
    return Handle(_nodes.size());
  }
  // The import only creates; a walk of this scene finds nothing.
  uint32_t GetChildCount(const char*) override { return 0; }
  const char* GetChildName(const char*, uint32_t) override { return nullptr; }
  bool IsMeshNode(const char*) override { return false; }
  bool GetNodeMesh(const char*, Meshvane::IMeshvaneMesh*, bool) override { return false; }
  bool SetNodeMesh(Meshvane::PluginSceneNodeHandle node, Meshvane::IMeshvaneMesh* mesh, bool) override {
    uint64_t corners = 0, vertices = 0;
    // Called just for the count it writes; 36 wedge indices print as 12 triangles.
    mesh->GetWedgeIndices(&corners);
    mesh->GetVertexPositions(&vertices);
    printf("  scene: node \"%s\" takes a mesh of %llu triangles and %llu vertices\n", Name(_nodes, node),
           static_cast<unsigned long long>(corners / 3), static_cast<unsigned long long>(vertices));
    return true;
  }
  uint32_t GetMaterialCount() override { return 0; }
  Meshvane::PluginSceneMaterialHandle CreateMaterial(const char* name) override {
    _materials.push_back(name);
    printf("  scene: material \"%s\"\n", name);
    return Handle(_materials.size());
  }
  // Leaves the out pointer unset, so a caller must check the result before reading it.
  bool GetMaterialName(uint32_t, const char**) override { return false; }
  bool IsValidMaterial(Meshvane::PluginSceneMaterialHandle material) override { return material != nullptr; }
  bool SetMaterialProperties(Meshvane::PluginSceneMaterialHandle material,
                             const Meshvane::PluginMaterialProperties& p) override {
    printf("  scene: material \"%s\": base colour (%.2f, %.2f, %.2f, %.2f), roughness %.2f, metalness %.2f\n",
           Name(_materials, material), p.BaseColor.r, p.BaseColor.g, p.BaseColor.b, p.BaseColor.a, p.Roughness,
           p.Metalness);
    return true;
  }
  bool SetMaterialTexture(Meshvane::PluginSceneMaterialHandle material, Meshvane::TexturePageType type,
                          const char* path) override {
    printf("  scene: material \"%s\", page type %u: texture file %s\n", Name(_materials, material),
           static_cast<uint32_t>(type), path);
    return true;
  }
  bool GetMaterialProperties(const char*, Meshvane::PluginMaterialProperties&) override { return false; }
  bool GetMaterialTexture(const char*, Meshvane::TexturePageType, uint32_t, const char**) override { return false; }

 private:
  // Takes the list size after the append, so the first entry gets 1 and null stays free to mean
  // invalid.
  static void* Handle(size_t number) { return reinterpret_cast<void*>(static_cast<uintptr_t>(number)); }
  // Undoes Handle: 1 reads index 0. There is no range check, so the handle must be non-null and
  // come from the same list. The returned pointer may dangle once another name is appended.
  static const char* Name(const std::vector<std::string>& names, void* handle) {
    return names[reinterpret_cast<uintptr_t>(handle) - 1].c_str();
  }

  std::vector<std::string> _nodes;
  std::vector<std::string> _materials;
};

}  // namespace demo
