// The parallel page filters give the same bytes on one thread and on sixteen.
#include <gtest/gtest.h>

#include <random>

#include "PageModel.h"
#include "material/Dilation.h"

using namespace pagetest;
using namespace Meshvane;

namespace {

// Small enough for the ThreadSanitizer build (which cannot see oneTBB's synchronisation and checks
// every pixel access as a possible race), large enough for bands of every size and a parallel sort.
constexpr uint32_t kWidth = 64, kHeight = 48;

// The page's bytes after filter ran on threadCount threads, starting from the same pixels.
template <class Filter>
std::vector<uint8_t> FilteredOn(int threadCount, Filter&& filter) {
  auto page = std::make_shared<TexturePageFloat32RGBA>(TexturePageType::Color);
  page->Allocate(kWidth, kHeight);
  FillRandom(*page, 90);
  OnThreads(threadCount, [&] { filter(*page); });
  return PageBytes(*page);
}

template <class Filter>
void ExpectSameOnOneAndSixteenThreads(Filter&& filter) {
  const std::vector<uint8_t> one = FilteredOn(1, filter);
  const std::vector<uint8_t> sixteen = FilteredOn(16, filter);
  EXPECT_TRUE(one == sixteen);
}

}  // namespace

TEST(PageFilterThreads, GaussianBlurOnOneAndSixteenThreadsAgree) {
  ExpectSameOnOneAndSixteenThreads([](TexturePage& page) { EXPECT_TRUE(page.GaussianBlur(10)); });
}

TEST(PageFilterThreads, ShadowAndHighlightRemovalOnOneAndSixteenThreadsAgree) {
  ExpectSameOnOneAndSixteenThreads(
      [](TexturePage& page) { EXPECT_TRUE(page.RemoveShadowsAndHighlights(RemoveShadowsAndHighlightsSettings())); });
}

TEST(PageFilterThreads, DilationOnOneAndSixteenThreadsAgree) {
  // Frontier lists of more than 500 pixels, where the candidate sort runs in parallel.
  std::mt19937 random(91);
  std::bernoulli_distribution carries(0.4);
  std::vector<bool> mask(kWidth * kHeight);
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = carries(random);
  ExpectSameOnOneAndSixteenThreads([&](TexturePage& page) { DilateTexturePage(page, mask); });
}
