// A digest of baked pages, so that a change meant to keep results shows that it did: FNV-1a over
// every page's name and bytes in order, 32 bits of it as two counters of 16 bits (a counter shows
// those exactly).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "Meshvane.h"

namespace pagedigest {

constexpr uint64_t kStart = 14695981039346656037ull;

inline uint64_t Mix(uint64_t h, const void* data, size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  for (size_t k = 0; k < size; ++k) h = (h ^ bytes[k]) * 1099511628211ull;
  return h;
}

inline uint64_t AddPage(uint64_t h, const Meshvane::IMeshvaneTexturePage* page) {
  if (!page) return h;
  if (const char* name = page->GetName()) h = Mix(h, name, std::strlen(name));
  return Mix(h, page->GetData(), size_t(page->GetWidth()) * page->GetHeight() * page->GetBytesPerPixel());
}

inline uint64_t OfMaterial(const Meshvane::IMeshvaneMaterial* material) {
  uint64_t h = kStart;
  for (uint32_t k = 0; material && k < material->GetTexturePageCount(); ++k)
    h = AddPage(h, material->GetTexturePageAtIndex(k));
  return h;
}

// Counters `name` (the digest's top 16 bits) and `name` + " low" (the 16 below them).
inline void Report(benchmark::State& state, const std::string& name, uint64_t h) {
  state.counters[name] = double(h >> 48);
  state.counters[name + " low"] = double((h >> 32) & 0xffff);
}

}  // namespace pagedigest
