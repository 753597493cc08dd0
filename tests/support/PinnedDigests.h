// Pinned digests (ResultDigests.h) checked as a table. Every change that is not meant to change a
// result must leave the pins as they are; a mend that changes one updates it in a commit of its
// own, which says why. Run with MESHVANE_PRINT_IDENTITY=1 to print each digest as a line to paste.
#pragma once

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "ResultDigests.h"

namespace resultdigest {

struct PinnedDigest {
  const char* name;
  uint64_t digest;
  std::function<uint64_t()> run;
};

inline void ExpectPinnedDigests(const std::vector<PinnedDigest>& cases) {
  const bool print = std::getenv("MESHVANE_PRINT_IDENTITY") != nullptr;
  for (const PinnedDigest& c : cases) {
    const uint64_t digest = c.run();
    if (print) std::printf("      {\"%s\", 0x%016" PRIx64 "ull, ...\n", c.name, digest);
    EXPECT_EQ(digest, c.digest) << c.name << ": 0x" << std::hex << digest;
  }
}

}  // namespace resultdigest
