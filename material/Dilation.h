// Dilation: grows the pixels of a page that carry a value into those that do not.
#pragma once

#include <vector>

#include "material/TexturePage.h"

namespace Meshvane {

// Pads the page in place. opaquePixels holds one entry per pixel, index x + y * width; true marks a
// pixel that carries a value. In each pass every pixel without a value that touches one with a
// value (of its 8 neighbours) becomes the mean red, green and blue of the neighbours that carried a
// value when the pass began, with alpha 0; passes repeat until nothing is left to fill. Pixels
// carrying a value are never written; with at least one of them, every pixel ends up with a value.
// A mask of another size is a fatal error; when the working memory cannot be had, an error line
// and the page stays as it was.
void DilateTexturePage(TexturePage& texturePage, const std::vector<bool>& opaquePixels);

}  // namespace Meshvane
