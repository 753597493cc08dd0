// What every fuzz target shares: the page cap lowered to 256 MiB (so that libFuzzer's 512 MiB
// allocation limit only fires on a block the cap should have stopped), the log echo off, and the
// log emptied after each input so that millions of inputs do not pile up lines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/MessageLog.h"
#include "material/ImageFileLimits.h"

namespace fuzzing {

inline void Prepare() {
  static const bool prepared = [] {
    Meshvane::SetImagePageByteCap(uint64_t(256) << 20);
    Meshvane::SetLogEchoEnabled(false);
    return true;
  }();
  (void)prepared;
}

inline void Finish() { Meshvane::ClearLogLines(); }

}  // namespace fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
