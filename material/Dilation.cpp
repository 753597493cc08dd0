// Dilation of a page's pixels into its empty ones, one ring of pixels per pass.
//
// Only the frontier is visited: each pass works through a list of the empty pixels that touch a
// filled one, and collects the empty neighbours of the pixels it fills as the next pass's list. A
// pixel filled in a pass is the mean of the neighbours known when the pass began (those filled in
// the same pass are skipped), so the result does not depend on the order within a pass, and the
// list is sorted by known neighbours only so that the best-supported pixels go first.
#include "material/Dilation.h"

#include <tbb/parallel_sort.h>

#include <algorithm>

#include "core/ArrayData.h"
#include "core/MessageLog.h"
#include "material/TypedPageDispatch.h"

namespace Meshvane {
namespace {

struct DilationCandidate {
  uint32_t X;
  uint32_t Y;
  uint32_t KnownNeighbours;  // when the record was made
};

// Per-pixel state bits.
enum : uint8_t {
  kKnown = 1,           // carries a value
  kFilledThisPass = 2,  // got its value in the running pass
  kQueued = 4,          // already in the next pass's list
};

class Dilation {
 public:
  Dilation(uint32_t width, uint32_t height) : _width(width), _height(height) {}

  // Sets up the state and the lists; false when the memory cannot be had.
  bool Prepare(const std::vector<bool>& opaquePixels, uint64_t emptyCount) {
    const bool allocated = RunUnlessOutOfMemory([&] {
      _state.resize(uint64_t(_width) * _height);
      _candidates.reserve(emptyCount);
      _next.reserve(emptyCount);
    });
    if (!allocated) return false;
    for (uint64_t i = 0; i < _state.size(); ++i) _state[i] = opaquePixels[i] ? kKnown : 0;
    return true;
  }

  template <class Page>
  void Run(Page& page) {
    // Every list holds each pixel at most once, so the lists never outgrow their reservation.
    for (uint32_t y = 0; y < _height; ++y)
      for (uint32_t x = 0; x < _width; ++x) {
        if (_state[Index(x, y)] & kKnown) continue;
        const uint32_t known = CountKnownNeighbours(x, y);
        if (known) _candidates.push_back({x, y, known});
      }
    while (!_candidates.empty()) {
      SortCandidates();
      for (auto it = _candidates.rbegin(); it != _candidates.rend(); ++it) Fill(page, it->X, it->Y);
      for (const DilationCandidate& c : _candidates) _state[Index(c.X, c.Y)] &= uint8_t(~kFilledThisPass);
      _candidates.clear();
      for (auto it = _next.rbegin(); it != _next.rend(); ++it) {
        uint8_t& state = _state[Index(it->X, it->Y)];
        state &= uint8_t(~kQueued);
        if (!(state & kKnown)) _candidates.push_back({it->X, it->Y, CountKnownNeighbours(it->X, it->Y)});
      }
      _next.clear();
    }
  }

 private:
  uint64_t Index(uint32_t x, uint32_t y) const { return uint64_t(y) * _width + x; }

  // Outside the page template: a sort written inside Run would be a separate instance of the whole
  // parallel sort for each of the fourteen page formats.
  void SortCandidates() {
    tbb::parallel_sort(
        _candidates.begin(), _candidates.end(),
        [](const DilationCandidate& a, const DilationCandidate& b) { return a.KnownNeighbours < b.KnownNeighbours; });
  }

  // Calls visit(x, y) for the neighbours inside the page, dy outer and dx inner, each -1 to +1.
  template <class Visit>
  void ForEachNeighbour(uint32_t x, uint32_t y, Visit&& visit) const {
    const uint32_t y0 = y > 0 ? y - 1 : y, y1 = y + 1 < _height ? y + 1 : y;
    const uint32_t x0 = x > 0 ? x - 1 : x, x1 = x + 1 < _width ? x + 1 : x;
    for (uint32_t ny = y0; ny <= y1; ++ny)
      for (uint32_t nx = x0; nx <= x1; ++nx)
        if (nx != x || ny != y) visit(nx, ny);
  }

  uint32_t CountKnownNeighbours(uint32_t x, uint32_t y) const {
    uint32_t count = 0;
    ForEachNeighbour(x, y, [&](uint32_t nx, uint32_t ny) { count += _state[Index(nx, ny)] & kKnown; });
    return count;
  }

  template <class Page>
  void Fill(Page& page, uint32_t x, uint32_t y) {
    uint8_t& state = _state[Index(x, y)];
    if (state & kKnown) return;  // a pixel listed twice
    float r = 0.0f, g = 0.0f, b = 0.0f;
    uint32_t count = 0;
    ForEachNeighbour(x, y, [&](uint32_t nx, uint32_t ny) {
      uint8_t& neighbour = _state[Index(nx, ny)];
      if (!(neighbour & kKnown)) {
        if (!(neighbour & kQueued)) {
          neighbour |= kQueued;
          _next.push_back({nx, ny, 0});
        }
        return;
      }
      if (neighbour & kFilledThisPass) return;
      const MeshvaneColorRGBA<float> c = page.GetPixel(nx, ny);
      r += c.r;
      g += c.g;
      b += c.b;
      ++count;
    });
    state |= kKnown | kFilledThisPass;
    const float n = float(count);
    page.SetPixel(x, y, MeshvaneColorRGBA<float>(r / n, g / n, b / n, 0.0f));
  }

  uint32_t _width;
  uint32_t _height;
  std::vector<uint8_t> _state;
  std::vector<DilationCandidate> _candidates;
  std::vector<DilationCandidate> _next;
};

// False, with an error line and the page unchanged, when the working memory cannot be had.
bool Dilate(TexturePage& page, const std::vector<bool>& opaquePixels) {
  const uint32_t width = page.GetWidth();
  const uint32_t height = page.GetHeight();
  if (opaquePixels.size() != uint64_t(width) * height)
    RaiseFatalError(FatalErrorGeneric, "%s", "opaquePixels.size() == texturePage.GetWidth()*texturePage.GetHeight()");
  const uint64_t emptyCount = uint64_t(std::count(opaquePixels.begin(), opaquePixels.end(), false));
  if (emptyCount == 0) return true;
  Dilation dilation(width, height);
  if (!dilation.Prepare(opaquePixels, emptyCount)) {
    LogError("Dilation: not enough memory for a %u x %u page.", width, height);
    return false;
  }
  VisitTypedTexturePage(page, [&](auto& typed) { dilation.Run(typed); });
  return true;
}

}  // namespace

void DilateTexturePage(TexturePage& texturePage, const std::vector<bool>& opaquePixels) {
  Dilate(texturePage, opaquePixels);
}

bool TexturePage::DilateOpaquePixels() {
  if (!HasAlphaChannel()) return false;
  std::vector<bool> opaque;
  if (!RunUnlessOutOfMemory([&] { opaque.resize(uint64_t(Width) * Height); })) {
    LogError("DilateOpaquePixels: not enough memory for a %u x %u page.", uint32_t(Width), uint32_t(Height));
    return false;
  }
  VisitTypedTexturePage(*this, [&](auto& page) {
    for (uint32_t y = 0; y < Height; ++y)
      for (uint32_t x = 0; x < Width; ++x) opaque[uint64_t(y) * Width + x] = page.GetPixel(x, y).a > 0.0f;
  });
  return Dilate(*this, opaque);
}

}  // namespace Meshvane
