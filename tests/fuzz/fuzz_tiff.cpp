// TIFF files into the reader of the TIFF loader, through libtiff's client callbacks over memory.
#include "FuzzSupport.h"
#include "material/ImageFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::Prepare();
  Meshvane::ReadTIFFMemory(data, size, Meshvane::CreateDetachedImagePage);
  fuzzing::Finish();
  return 0;
}
