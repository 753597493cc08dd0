// The process-wide message log and the fatal-error routine.
//
// Host mistakes are reported with LogError/LogWarning and a failed result; broken internal
// invariants go to RaiseFatalError, which prints a banner and throws a heap-allocated exception
// pointer (std::runtime_error* or std::logic_error*) that the catching handler owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace Meshvane {

constexpr size_t kLogMessageBufferSize = 4096;
constexpr size_t kFatalErrorBufferSize = 8192;

enum FatalErrorCode : int {
  FatalErrorGeneric = 0,
  FatalErrorNotImplemented = 1,
  FatalErrorNullPointer = 2,
  FatalErrorInvalidOperation = 3,
};

void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Every line in order, each followed by '\n'.
std::string JoinLogLines();
// Lines plus characters plus one: the joined text's length with its terminating NUL.
size_t GetLogRequiredLength();
void ClearLogLines();

void SetLogEchoEnabled(bool enabled);
bool IsLogEchoEnabled();
FILE* GetLogOutputStream(uintptr_t selector);
bool SetLogOutputStream(FILE* stream, uintptr_t selector);

[[noreturn]] void RaiseFatalError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The text printed for a fatal-error code ("" for codes without one).
const char* GetFatalErrorCodeText(int code);

}  // namespace Meshvane

// Internal invariant check: raises a fatal error with the failed condition as its text.
#define MESHVANE_CHECK(cond)                                   \
  do {                                                         \
    if (!(cond)) ::Meshvane::RaiseFatalError(0, "%s", #cond);  \
  } while (0)
