// Texture pages of random colours for the benchmarks, made once per format and side.
#pragma once

#include <cstdint>
#include <random>

#include "material/TypedTexturePage.h"

namespace randompages {

// A Side x Side page of the format, every channel uniform in [0, 1).
template <class Page, uint32_t Side>
Page& RandomPage() {
  static Page* page = [] {
    Page* p = new Page(Meshvane::TexturePageType::Color);
    p->Allocate(Side, Side);
    std::mt19937 random(Side);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (uint32_t y = 0; y < Side; ++y)
      for (uint32_t x = 0; x < Side; ++x)
        p->SetPixel(x, y, Meshvane::MeshvaneColorRGBA<float>(unit(random), unit(random), unit(random), unit(random)));
    return p;
  }();
  return *page;
}

}  // namespace randompages
