// What a host's plain progress callback saw: the values in order, and whether every report named
// the operation and meshes the test expects.
#pragma once

#include <vector>

#include "Meshvane.h"

namespace hosttest {

template <class Operation>
struct ProgressRecord {
  std::vector<float> values;
  const Operation* operation = nullptr;
  const Meshvane::IMeshvaneMesh* input = nullptr;
  Meshvane::IMeshvaneMesh* output = nullptr;
  bool samePointers = true;

  // The record that Record writes into.
  static ProgressRecord& Current() {
    static ProgressRecord record;
    return record;
  }
  // The plain callback.
  static void Record(Operation* operation, const Meshvane::IMeshvaneMesh* input, Meshvane::IMeshvaneMesh* output,
                     float value) {
    ProgressRecord& r = Current();
    r.samePointers = r.samePointers && operation == r.operation && input == r.input && output == r.output;
    r.values.push_back(value);
  }
};

}  // namespace hosttest
