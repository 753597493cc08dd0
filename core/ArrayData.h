// The host's view of an array the library owns: a pointer to its first element and, when the host
// asks for it, its length; and changes of length the host asks for.
#pragma once

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "core/MessageLog.h"

namespace Meshvane {

// `array` is any contiguous container (const or not); `count` may be null.
template <class Array>
auto ArrayData(Array& array, uint64_t* count) -> decltype(array.data()) {
  if (count) *count = array.size();
  return array.data();
}

// Runs `change`, which allocates. False when memory cannot hold what it asks for, or a container
// cannot address it (std::bad_alloc, std::length_error): the exception stops here, because no
// exception may reach a host. The caller reports the refusal in its own words.
template <class Change>
bool RunUnlessOutOfMemory(Change&& change) {
  try {
    change();
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return false;
}

// Runs `work`, a whole operation's road. Whatever it throws stops here, since no exception may
// reach a host: an allocation failure, a standard exception, or the heap-allocated exception of a
// fatal error. False with the first line of its text in `failure` ("out of memory" for an
// allocation failure; empty when the text is); the caller reports the failure in its own words.
template <class Work>
bool RunCatchingFailure(Work&& work, std::string& failure) {
  failure.clear();
  try {
    work();
    return true;
  } catch (const std::bad_alloc&) {
    failure = "out of memory";
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (std::exception* error) {
    // A fatal error's text is the failed condition, then an explanation on a line of its own.
    failure = error->what();
    delete error;
  }
  failure.resize(std::min(failure.find('\n'), failure.size()));
  return false;
}

// Runs `change`, a resize or assign of the array `name` (channel `channel`, or -1 for an array
// without channels) to `count` elements. A length that memory cannot hold, or that the container
// cannot address, is refused with an error line instead of an exception reaching the host; the
// array is then as it was, since growing a vector gives the strong guarantee. False when refused.
template <class Change>
bool ChangeLengthOrRefuse(const char* name, int channel, uint64_t count, Change&& change) {
  if (RunUnlessOutOfMemory(change)) return true;
  if (channel < 0) {
    LogError("Failed to resize %s to %" PRIu64 " elements.", name, count);
  } else {
    LogError("Failed to resize %s channel %i to %" PRIu64 " elements.", name, channel, count);
  }
  return false;
}

}  // namespace Meshvane
