// How the native format's entry points and plugins report a failure: one error line naming the
// file and the cause, and no exception past the entry point.
#pragma once

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "core/MessageLog.h"
#include "material/NativeFormatRecords.h"

namespace Meshvane::NativeFormatDetail {

inline const char* PathText(const char* path) { return path ? path : "(null)"; }

inline void ReportReadFailure(const char* path, const char* cause) {
  LogError("Failed to read native file \"%s\" (%s).", PathText(path), cause ? cause : "unreadable");
}

inline void ReportWriteFailure(const char* path, const char* cause) {
  LogError("Failed to write native file \"%s\" (%s).", PathText(path), cause);
}

// Opens path for reading, or reports why not.
inline bool OpenForReading(const char* path, ByteReader& reader) {
  if (path == nullptr) {
    ReportReadFailure(path, "no path given");
    return false;
  }
  if (!reader.OpenFile(path)) {
    const std::string cause = std::string("cannot be opened: ") + std::strerror(errno);
    ReportReadFailure(path, cause.c_str());
    return false;
  }
  return true;
}

// Runs `body` and turns every exception into a reported failure: no exception crosses the
// interface for a file that cannot be read or written. Fatal errors arrive as pointers the
// catcher owns.
template <class Result, class Body, class Report>
Result Guarded(Body&& body, Report&& report) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    report(kOutOfMemory);
  } catch (std::exception* error) {
    report(error->what());
    delete error;
  } catch (const std::exception& error) {
    report(error.what());
  } catch (...) {
    report("unknown error");
  }
  return Result{};
}

}  // namespace Meshvane::NativeFormatDetail
