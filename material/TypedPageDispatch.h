// Calls a pixel routine with a page as its concrete format.
//
// The pixel filters read and write every pixel through GetPixel and SetPixel. Called on the
// concrete (final) page those calls bind directly and inline, so the routine pays the colour
// conversion and nothing for the table; the dispatch costs one type test per format, once per call.
#pragma once

#include <utility>

#include "core/MessageLog.h"
#include "material/TypedTexturePage.h"

namespace Meshvane {

namespace TypedPageDispatchDetail {

template <class Visitor, class Page, class... Rest>
decltype(auto) VisitAs(TexturePage& page, Visitor& visit) {
  if (auto* typed = dynamic_cast<Page*>(&page)) return visit(*typed);
  if constexpr (sizeof...(Rest) > 0) {
    return VisitAs<Visitor, Rest...>(page, visit);
  } else {
    // Every page the library makes is one of the fourteen formats.
    RaiseFatalError(FatalErrorInvalidOperation, "%s", "page of an unknown format");
  }
}

}  // namespace TypedPageDispatchDetail

// visit(typedPage) for the page's format; every instance of visit must return the same type.
template <class Visitor>
decltype(auto) VisitTypedTexturePage(TexturePage& page, Visitor&& visit) {
  return TypedPageDispatchDetail::VisitAs<
      Visitor, TexturePageUInt8R, TexturePageUInt8RG, TexturePageUInt8RGB, TexturePageUInt8RGBA, TexturePageUInt16R,
      TexturePageUInt16RG, TexturePageUInt16RGB, TexturePageUInt16RGBA, TexturePageFloat32R, TexturePageFloat32RG,
      TexturePageFloat32RGB, TexturePageFloat32RGBA, TexturePageUInt32R, TexturePageFloat32Vector3>(page, visit);
}

}  // namespace Meshvane
