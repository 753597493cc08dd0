/*
 * Holds image pages and decoder allocations to one process-wide byte cap and records the largest
 * request that passed. The page check tests one product against the cap, while a budget also keeps
 * a running total of what its decoder holds. Admit books the bytes before malloc or realloc runs,
 * so the callers must take the booking back when that call fails.
 */
#include "material/ImageFileLimits.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace Meshvane {
namespace {

std::atomic<uint64_t> g_pageByteCap{kDefaultImagePageByteCap};
std::atomic<uint64_t> g_largestAdmittedRequest{0};

// A failed exchange reloads `largest`, so the loop ends once another thread has stored something
// as large: with bytes 100 and 50 read, a rival's 200 makes the exchange fail and 200 stays.
void RecordAdmittedRequest(uint64_t bytes) {
  uint64_t largest = g_largestAdmittedRequest.load(std::memory_order_relaxed);
  while (bytes > largest && !g_largestAdmittedRequest.compare_exchange_weak(largest, bytes, std::memory_order_relaxed)) {
  }
}

// Room in front of each block for its size, keeping the block as aligned as malloc's.
constexpr size_t kBlockHeader = alignof(std::max_align_t);

}  // namespace

uint64_t GetImagePageByteCap() { return g_pageByteCap.load(std::memory_order_relaxed); }

void SetImagePageByteCap(uint64_t bytes) {
  g_pageByteCap.store(bytes ? bytes : kDefaultImagePageByteCap, std::memory_order_relaxed);
}

bool IsImagePageSizeAllowed(uint64_t width, uint64_t height, uint64_t bytesPerPixel) {
  if (width == 0 || height == 0 || bytesPerPixel == 0) return false;
  // Widening the first factor makes the whole product 128-bit; in 64 bits, 2^31 x 2^31 x 4 would
  // wrap to 0 and pass.
  const unsigned __int128 bytes = (unsigned __int128)width * height * bytesPerPixel;
  if (bytes > GetImagePageByteCap()) return false;
  RecordAdmittedRequest(uint64_t(bytes));
  return true;
}

bool DecoderMemoryBudget::Admit(uint64_t released, uint64_t requested) {
  const uint64_t cap = GetImagePageByteCap();
  if (requested > cap) return false;
  // The old block is taken off first, so a reallocation is charged only for its growth. `released`
  // must already be booked, or the subtraction wraps. At the default cap, 15 GiB outstanding and a
  // 3 GiB block growing to 4 gives 12 + 4 = 16 GiB, which just passes.
  const uint64_t outstanding = _outstanding - released;
  if (outstanding + requested > kDecoderBudgetPages * cap) return false;
  _outstanding = outstanding + requested;
  RecordAdmittedRequest(requested);
  return true;
}

void* DecoderMemoryBudget::Allocate(size_t size) {
  if (!Admit(0, size)) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
  if (!block) {
    _outstanding -= size;
    return nullptr;
  }
  std::memcpy(block, &size, sizeof size);
  return block + kBlockHeader;
}

void* DecoderMemoryBudget::Reallocate(void* block, size_t size) {
  if (!block) return Allocate(size);
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  unsigned char* start = static_cast<unsigned char*>(block) - kBlockHeader;
  size_t oldSize;
  std::memcpy(&oldSize, start, sizeof oldSize);
  if (!Admit(oldSize, size)) return nullptr;
  auto* moved = static_cast<unsigned char*>(std::realloc(start, size + kBlockHeader));
  if (!moved) {
    // After a failed realloc the old block is still live, so its size is booked again.
    _outstanding = _outstanding - size + oldSize;
    return nullptr;
  }
  // realloc carried the old size over; left there, a later Free would subtract too little.
  std::memcpy(moved, &size, sizeof size);
  return moved + kBlockHeader;
}

void DecoderMemoryBudget::Free(void* block) {
  if (!block) return;
  size_t size;
  std::memcpy(&size, static_cast<unsigned char*>(block) - kBlockHeader, sizeof size);
  _outstanding -= size;
  FreeBlock(block);
}

// Touches no running total, so a block freed here stays booked in a budget that still exists.
void DecoderMemoryBudget::FreeBlock(void* block) {
  if (block) std::free(static_cast<unsigned char*>(block) - kBlockHeader);
}

namespace ImageFileTesting {
uint64_t LargestAdmittedRequest() { return g_largestAdmittedRequest.load(std::memory_order_relaxed); }
void ResetLargestAdmittedRequest() { g_largestAdmittedRequest.store(0, std::memory_order_relaxed); }
}  // namespace ImageFileTesting

}  // namespace Meshvane
