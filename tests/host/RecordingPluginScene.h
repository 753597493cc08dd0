// A host scene for the file plugins that writes down every call with its arguments and serves
// nodes, materials and textures from tables, with switches that make it refuse what a host may
// refuse. Handles are small numbers: "node<k>" and "material<k>" count from 1 in creation order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HostMeshContent.h"
#include "Meshvane.h"

namespace hosttest {

class RecordingPluginScene final : public Meshvane::IMeshvanePluginScene {
 public:
  using Handle = void*;

  // What the export reads: the children of each node path ("" is the root; nullopt gives a null
  // name) and the mesh of each mesh node.
  struct Node {
    std::vector<std::optional<std::string>> Children;
    std::optional<MeshContent> Mesh;
    bool DeliversMesh = true;
  };
  struct Material {
    std::optional<std::string> Name;  // nullopt: GetMaterialName answers false
    Meshvane::PluginMaterialProperties Properties;
    std::map<uint32_t, std::string> Textures;  // by page type
  };
  // What the import created.
  struct CreatedMaterial {
    std::string Name;
    std::optional<Meshvane::PluginMaterialProperties> Properties;
    std::vector<std::pair<Meshvane::TexturePageType, std::string>> Textures;
  };
  struct CreatedNode {
    std::string Path;
    std::optional<MeshContent> Mesh;
  };

  std::map<std::string, Node> Nodes;
  std::vector<Material> Materials;
  // Refusals: the k-th created material (from 1) is invalid or refuses its properties, the k-th
  // created node is not created, is invalid or refuses its mesh.
  uint32_t InvalidMaterial = 0, RefusedProperties = 0, NodeNotCreated = 0, InvalidNode = 0, RefusedMesh = 0;

  std::vector<std::string> Calls;
  std::vector<CreatedMaterial> CreatedMaterials;
  std::vector<CreatedNode> CreatedNodes;

  bool IsValidNode(Handle node) override {
    Calls.push_back("IsValidNode(" + Name("node", node) + ")");
    return Number(node) != InvalidNode;
  }
  Handle CreateNode(const char* path) override {
    Calls.push_back("CreateNode(" + Text(path) + ")");
    CreatedNodes.push_back({Text(path), std::nullopt});
    return CreatedNodes.size() == NodeNotCreated ? nullptr : HandleOf(CreatedNodes.size());
  }
  uint32_t GetChildCount(const char* path) override {
    Calls.push_back("GetChildCount(" + Text(path) + ")");
    auto node = Nodes.find(Text(path));
    return node == Nodes.end() ? 0 : uint32_t(node->second.Children.size());
  }
  const char* GetChildName(const char* path, uint32_t index) override {
    Calls.push_back("GetChildName(" + Text(path) + ", " + std::to_string(index) + ")");
    const std::optional<std::string>& name = Nodes.at(Text(path)).Children.at(index);
    return name ? name->c_str() : nullptr;
  }
  bool IsMeshNode(const char* path) override {
    Calls.push_back("IsMeshNode(" + Text(path) + ")");
    auto node = Nodes.find(Text(path));
    return node != Nodes.end() && node->second.Mesh.has_value();
  }
  bool GetNodeMesh(const char* path, Meshvane::IMeshvaneMesh* mesh, bool worldSpace) override {
    Calls.push_back("GetNodeMesh(" + Text(path) + ", " + Flag(worldSpace) + ")");
    const Node& node = Nodes.at(Text(path));
    if (!node.DeliversMesh) return false;
    Fill(mesh, *node.Mesh);
    return true;
  }
  bool SetNodeMesh(Handle node, Meshvane::IMeshvaneMesh* mesh, bool worldSpace) override {
    Calls.push_back("SetNodeMesh(" + Name("node", node) + ", " + Flag(worldSpace) + ")");
    if (Number(node) == RefusedMesh) return false;
    CreatedNodes.at(Number(node) - 1).Mesh = Content(mesh);
    return true;
  }
  uint32_t GetMaterialCount() override {
    Calls.push_back("GetMaterialCount()");
    return uint32_t(Materials.size());
  }
  Handle CreateMaterial(const char* name) override {
    Calls.push_back("CreateMaterial(" + Text(name) + ")");
    CreatedMaterials.push_back({Text(name), std::nullopt, {}});
    return HandleOf(CreatedMaterials.size());
  }
  bool GetMaterialName(uint32_t index, const char** name) override {
    Calls.push_back("GetMaterialName(" + std::to_string(index) + ")");
    if (!Materials.at(index).Name) return false;
    *name = Materials[index].Name->c_str();
    return true;
  }
  bool IsValidMaterial(Handle material) override {
    Calls.push_back("IsValidMaterial(" + Name("material", material) + ")");
    return Number(material) != InvalidMaterial;
  }
  bool SetMaterialProperties(Handle material, const Meshvane::PluginMaterialProperties& properties) override {
    Calls.push_back("SetMaterialProperties(" + Name("material", material) + ")");
    if (Number(material) == RefusedProperties) return false;
    CreatedMaterials.at(Number(material) - 1).Properties = properties;
    return true;
  }
  bool SetMaterialTexture(Handle material, Meshvane::TexturePageType type, const char* path) override {
    Calls.push_back("SetMaterialTexture(" + Name("material", material) + ", " + std::to_string(uint32_t(type)) +
                    ", " + Text(path) + ")");
    CreatedMaterials.at(Number(material) - 1).Textures.emplace_back(type, Text(path));
    return true;
  }
  bool GetMaterialProperties(const char* name, Meshvane::PluginMaterialProperties& properties) override {
    Calls.push_back("GetMaterialProperties(" + Text(name) + ")");
    for (const Material& material : Materials)
      if (material.Name.value_or("") == Text(name)) {
        properties = material.Properties;
        return true;
      }
    return false;
  }
  bool GetMaterialTexture(const char* name, Meshvane::TexturePageType type, uint32_t index,
                          const char** path) override {
    Calls.push_back("GetMaterialTexture(" + Text(name) + ", " + std::to_string(uint32_t(type)) + ", " +
                    std::to_string(index) + ")");
    for (const Material& material : Materials) {
      if (material.Name.value_or("") != Text(name)) continue;
      auto texture = material.Textures.find(uint32_t(type));
      if (texture == material.Textures.end()) return false;
      *path = texture->second.c_str();
      return true;
    }
    return false;
  }

  // The calls made since the last Take, and none kept.
  std::vector<std::string> TakeCalls() { return std::exchange(Calls, {}); }

 private:
  static std::string Text(const char* text) { return text ? text : "(null)"; }
  static std::string Flag(bool value) { return value ? "true" : "false"; }
  static Handle HandleOf(size_t number) { return reinterpret_cast<Handle>(uintptr_t(number)); }
  static size_t Number(Handle handle) { return size_t(reinterpret_cast<uintptr_t>(handle)); }
  static std::string Name(const char* kind, Handle handle) { return kind + std::to_string(Number(handle)); }
};

// Every progress report of a plugin: the plugin, the path and the value.
struct PluginProgress {
  struct Report {
    Meshvane::IMeshvanePlugin* Plugin;
    std::string Path;
    float Value;
  };
  static std::vector<Report>& Reports() {
    static std::vector<Report> reports;
    return reports;
  }
  static void Record(Meshvane::IMeshvanePlugin* plugin, const char* path, float value) {
    Reports().push_back({plugin, path ? path : "(null)", value});
  }
  static std::vector<float> TakeValues() {
    std::vector<float> values;
    for (const Report& report : Reports()) values.push_back(report.Value);
    Reports().clear();
    return values;
  }
};

}  // namespace hosttest
