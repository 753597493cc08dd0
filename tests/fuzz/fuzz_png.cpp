// PNG files into ReadPNGStream, the reader of the PNG loader, from memory.
#include <cstdio>
#include <cstdlib>

#include "FuzzSupport.h"
#include "material/ImageFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::Prepare();
  if (size == 0) return 0;
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!file) return 0;
  uint32_t width = 0, height = 0, bitDepth = 0, components = 0;
  unsigned char* pixels = nullptr;
  if (Meshvane::ReadPNGStream(file, size, &width, &height, &bitDepth, &components, &pixels) == 0) {
    // Every byte the reader promised is there to read.
    volatile unsigned char last = pixels[uint64_t(width) * height * components * (bitDepth / 8) - 1];
    (void)last;
    std::free(pixels);
  }
  fclose(file);
  fuzzing::Finish();
  return 0;
}
