// Every other format (JPEG, PNG, BMP, GIF, PSD, PIC, PNM, Radiance, TGA) into the generic
// decoder, from memory.
#include <cstdio>

#include "FuzzSupport.h"
#include "material/ImageFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::Prepare();
  if (size == 0) return 0;
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!file) return 0;
  Meshvane::DecodedImage image;
  if (Meshvane::DecodeImageStream(file, image)) {
    const uint64_t bytes = uint64_t(image.Width) * image.Height * image.Components * (image.IsFloat ? 4 : 1);
    volatile unsigned char last = static_cast<const unsigned char*>(image.Pixels)[bytes - 1];
    (void)last;
  }
  fclose(file);
  fuzzing::Finish();
  return 0;
}
