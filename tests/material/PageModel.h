// A page as the colours it reads back, for reference versions of the pixel filters.
//
// A ModelPage keeps one colour per pixel and stores a written colour the way a page of its format
// does, computed from the header's rules (TexturePageTestFormats.h), so a reference written against
// it predicts a real page bit for bit.
#pragma once

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "TexturePageTestFormats.h"

namespace pagetest {

struct ModelPage {
  // The model of a page's current pixels.
  explicit ModelPage(const TexturePage& page)
      : format(&page), width(page.GetWidth()), height(page.GetHeight()), pixels(uint64_t(width) * height) {
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) pixels[Index(x, y)] = page.GetPixel(x, y);
  }

  uint64_t Index(int64_t x, int64_t y) const { return uint64_t(y) * width + uint64_t(x); }
  Color Get(int64_t x, int64_t y) const { return pixels[Index(x, y)]; }
  // Stores as the page's format does.
  void Set(int64_t x, int64_t y, const Color& c) {
    pixels[Index(x, y)] = ColorOfStored(*format, ExpectedStoredPixel(*format, c));
  }

  const TexturePage* format;
  uint32_t width, height;
  std::vector<Color> pixels;
};

// Every pixel of the page reads back as the model's, bit for bit.
inline ::testing::AssertionResult PageMatchesModel(const TexturePage& page, const ModelPage& model) {
  if (page.GetWidth() != model.width || page.GetHeight() != model.height)
    return ::testing::AssertionFailure() << "size " << page.GetWidth() << " x " << page.GetHeight();
  for (uint32_t y = 0; y < model.height; ++y)
    for (uint32_t x = 0; x < model.width; ++x)
      if (!SameColor(page.GetPixel(x, y), model.Get(x, y)))
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << "): " << Describe(page.GetPixel(x, y))
                                             << " instead of " << Describe(model.Get(x, y));
  return ::testing::AssertionSuccess();
}

inline std::vector<uint8_t> PageBytes(const TexturePage& page) {
  uint64_t count = 0;
  const void* data = page.GetData(&count);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  return bytes ? std::vector<uint8_t>(bytes, bytes + count) : std::vector<uint8_t>();
}

// Every pixel a random colour with channels in [low, high).
inline void FillRandom(TexturePage& page, uint32_t seed, float low = 0.0f, float high = 1.0f) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> channel(low, high);
  for (uint32_t y = 0; y < page.GetHeight(); ++y)
    for (uint32_t x = 0; x < page.GetWidth(); ++x) {
      const float r = channel(random), g = channel(random), b = channel(random), a = channel(random);
      page.SetPixel(x, y, Color(r, g, b, a));
    }
}

// The row of AllFormats with this name.
inline const FormatCase& Format(const char* name) {
  for (const FormatCase& f : AllFormats())
    if (f.name == name) return f;
  throw std::invalid_argument(name);
}

// A page of the format row made and allocated.
inline std::shared_ptr<TexturePage> MakePage(const FormatCase& format, uint32_t width, uint32_t height) {
  std::shared_ptr<TexturePage> page = format.make();
  page->Allocate(width, height);
  return page;
}

// Runs call with the scheduler limited to threadCount threads.
template <class Call>
void OnThreads(int threadCount, Call&& call) {
  tbb::task_arena(threadCount).execute(call);
}

}  // namespace pagetest
