/*
 * Looks up clear colours by page type in a fixed table and keeps colours set by page name in a
 * hash map; neither lookup falls back to the other.
 */
#include "material/DefaultColors.h"

#include "core/MessageLog.h"

namespace Meshvane {
namespace {

struct ClearColorRow {
  TexturePageType Type;
  MeshvaneColorRGBA<float> Color;
};

// Every type not listed clears to white.
const ClearColorRow kClearColors[] = {
    {TexturePageType::NormalMapTangentSpace, {0.5f, 0.5f, 1.0f, 1.0f}},
    {TexturePageType::Roughness, {0.5f, 0.5f, 0.5f, 1.0f}},
    {TexturePageType::Specular, {0.0f, 0.0f, 0.0f, 1.0f}},
    {TexturePageType::Metalness, {0.0f, 0.0f, 0.0f, 1.0f}},
    {TexturePageType::Emissive, {0.0f, 0.0f, 0.0f, 1.0f}},
};

}  // namespace

MeshvaneColorRGBA<float> GetDefaultPageClearColor(TexturePageType type) {
  // The first match wins, so a second row for the same type would have no effect.
  for (const ClearColorRow& row : kClearColors)
    if (row.Type == type) return row.Color;
  return MeshvaneColorRGBA<float>(1.0f, 1.0f, 1.0f, 1.0f);
}

bool IsNullName(const char* name) {
  if (name) return false;
  LogError("Name is NULL");
  return true;
}

void DefaultColorTable::Set(const char* pageName, const MeshvaneColorRGBA<float>& color) {
  // Must precede the map access, since building a std::string key from null is undefined.
  if (IsNullName(pageName)) return;
  // Setting a name again replaces its earlier colour.
  _colors[pageName] = color;
}

bool DefaultColorTable::Get(const char* pageName, MeshvaneColorRGBA<float>& color) const {
  if (IsNullName(pageName)) return false;
  const auto found = _colors.find(pageName);
  if (found == _colors.end()) return false;
  color = found->second;
  return true;
}

}  // namespace Meshvane
