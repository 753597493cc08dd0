// EXR files into the reader of the EXR loader, which decodes from memory.
#include "FuzzSupport.h"
#include "material/ImageFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::Prepare();
  Meshvane::ReadEXRMemory(data, size, "fuzz.exr", Meshvane::CreateDetachedImagePage);
  fuzzing::Finish();
  return 0;
}
