// How much memory an image file may make the library take.
//
// Every reader computes width x height x bytes per pixel in 64 bits before it allocates a page or
// a pixel buffer, and refuses a zero side or a size above the per-page cap with its own failure
// line. The decoders' own allocations go through a DecoderMemoryBudget, which refuses any single
// block above the cap and more than kDecoderBudgetPages caps at once, so a small hostile file
// cannot make a decoder ask for gigabytes either.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Meshvane {

// The largest page (and pixel buffer) an image file may produce, in bytes.
inline constexpr uint64_t kDefaultImagePageByteCap = uint64_t(4) << 30;
// A decoder's working memory at once, in caps: room for the decoded image, its raw rows and the
// frames of an animated file.
inline constexpr uint64_t kDecoderBudgetPages = 4;

uint64_t GetImagePageByteCap();
// For tests and fuzz targets, which lower the cap; 0 restores the default.
void SetImagePageByteCap(uint64_t bytes);

// True when both sides are above 0 and width x height x bytesPerPixel is at most the cap. The
// product cannot wrap: each factor is below 2^32 and the product is formed in 128 bits.
bool IsImagePageSizeAllowed(uint64_t width, uint64_t height, uint64_t bytesPerPixel);

// The allocator behind a decoder's malloc hooks. Blocks carry their size in front, so a free or a
// realloc knows what it returns. One budget serves one decode on one thread.
class DecoderMemoryBudget {
 public:
  void* Allocate(size_t size);
  // As realloc: null (and the block unchanged) when refused; size 0 frees.
  void* Reallocate(void* block, size_t size);
  void Free(void* block);
  // Frees a block of a budget that has gone (a decoded image handed out); null is ignored.
  static void FreeBlock(void* block);

 private:
  bool Admit(uint64_t released, uint64_t requested);
  uint64_t _outstanding = 0;
};

namespace ImageFileTesting {
// The largest request that passed a cap check (a page, a pixel buffer or a decoder block) since
// the last reset, on any thread.
uint64_t LargestAdmittedRequest();
void ResetLargestAdmittedRequest();
}  // namespace ImageFileTesting

}  // namespace Meshvane
