// The colours that stand in for a page a material lacks: default colours set by page name (on a
// material and on material data) and, when neither names one, the page type's own clear colour.
#pragma once

#include <string>
#include <unordered_map>

#include "Meshvane.h"

namespace Meshvane {

// The colour a page of this type starts from and stands for when nothing else is given: the
// neutral value of the type (a flat tangent-space normal, mid roughness, no specular, metal or
// emission, white for everything else), alpha always 1.
MeshvaneColorRGBA<float> GetDefaultPageClearColor(TexturePageType type);

// Default colours by page name. A null name is refused with "Name is NULL", like every named call
// of the material and the material data.
class DefaultColorTable {
 public:
  void Set(const char* pageName, const MeshvaneColorRGBA<float>& color);
  // False, leaving color untouched, when none is set for the name.
  bool Get(const char* pageName, MeshvaneColorRGBA<float>& color) const;

 private:
  std::unordered_map<std::string, MeshvaneColorRGBA<float>> _colors;
};

// Logs "Name is NULL" and returns true for a null name.
bool IsNullName(const char* name);

}  // namespace Meshvane
