// Result codes of the chart engine, the chart repacker, the face adjacency and the chart atlas: a
// signed 32-bit value, 0 for success and negative for a failure. These layers only return codes;
// the operations above them turn failures into log lines. A progress callback's own negative
// result travels back through them unchanged, which is how a host cancels.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>

namespace Meshvane {

using HRESULT = int32_t;

// Success.
constexpr HRESULT S_OK = 0;
// An argument is null, zero or out of range.
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
// Not allowed in the current state; an index out of range.
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
// Busy: another caller holds the engine.
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
// An allocation failed (also a chart heap that does not own its items, a non-converging solve).
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
// The limits cannot be met or the result is unusable.
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
// The data is inconsistent (adjacency, orientation, dimensions, boundaries).
constexpr HRESULT E_INVALID_DATA = static_cast<HRESULT>(0x8007000Du);
// A count does not fit 32 bits.
constexpr HRESULT E_ARITHMETIC_OVERFLOW = static_cast<HRESULT>(0x80070216u);
// A required output pointer is null.
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);

constexpr bool Failed(HRESULT result) { return result < 0; }

// Runs one step of the chart code and turns running out of memory inside it into E_OUTOFMEMORY.
// The chart steps allocate through standard containers; each public step catches at its own
// boundary, so a failure surfaces at the step that met it and every container it built is freed
// on the way out.
template <class Step>
HRESULT ReturnOutOfMemoryAsResult(Step&& step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::length_error&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace Meshvane
