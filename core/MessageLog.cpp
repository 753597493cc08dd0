/*
 * Formats printf-style reports, echoes them to a stream and keeps them as lines in one
 * process-wide store. The three log functions differ just in their prefix and meet in Report; the
 * join, length and clear functions work on the stored lines under the same mutex. Fatal errors
 * take a separate path: they print to stdout, add nothing to the stored lines and end in a throw.
 */
#include "core/MessageLog.h"

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace Meshvane {
namespace {

struct MessageLog {
  std::vector<std::string> _lines;
  std::mutex _mutex;
  bool _echoEnabled = true;
  FILE* _outputStream = stdout;
  FILE* _errorStream = stderr;
};

MessageLog& Log() {
  // Constructed on first use so reporters called from other static initialisers find it ready.
  static MessageLog log;
  return log;
}

// One buffer per thread, so formatting needs no lock.
thread_local char tMessageBuffer[kLogMessageBufferSize];

// The prefix comes twice because the echo takes it from echoFormat and the stored line from
// prefix: LogWarning("x=%d", 3) prints "WARNING: x=3" with a newline and stores it without one.
// Message text beyond 4095 characters is cut; the prefix does not count towards that.
void Report(const char* prefix, const char* echoFormat, const char* format, va_list args) {
  vsnprintf(tMessageBuffer, kLogMessageBufferSize, format, args);
  MessageLog& log = Log();
  if (log._echoEnabled) fprintf(log._outputStream, echoFormat, tMessageBuffer);
  std::string line;
  line.reserve(std::char_traits<char>::length(prefix) + std::char_traits<char>::length(tMessageBuffer));
  line.append(prefix).append(tMessageBuffer);
  std::lock_guard<std::mutex> lock(log._mutex);
  log._lines.push_back(std::move(line));
}

char gFatalErrorBuffer[kFatalErrorBufferSize];
std::mutex gFatalErrorMutex;

// Selector rule shared by GetOutputStream and SetOutputStream: 1 or the standard-output FILE
// pointer selects the output stream, 2 or the standard-error FILE pointer the error stream.
FILE** SelectStream(uintptr_t selector) {
  // Hands out the slot's address so the setter can replace the stream. Selectors are compared with
  // the process's own stdout and stderr, so those pointers still pick the same slot after a
  // redirection.
  MessageLog& log = Log();
  if (selector == 1 || selector == reinterpret_cast<uintptr_t>(stdout)) return &log._outputStream;
  if (selector == 2 || selector == reinterpret_cast<uintptr_t>(stderr)) return &log._errorStream;
  return nullptr;
}

}  // namespace

void LogInfo(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report("", "%s\n", format, args);
  va_end(args);
}

void LogWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report("WARNING: ", "WARNING: %s\n", format, args);
  va_end(args);
}

void LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report("ERROR: ", "ERROR: %s\n", format, args);
  va_end(args);
}

std::string JoinLogLines() {
  MessageLog& log = Log();
  std::lock_guard<std::mutex> lock(log._mutex);
  // Room for one newline per line plus one: "ab" and "c" give 2 + 1 + 3 = 6 for a text of 5
  // characters.
  size_t total = log._lines.size() + 1;
  for (const std::string& line : log._lines) total += line.size();
  std::string text;
  text.reserve(total);
  for (const std::string& line : log._lines) text.append(line).push_back('\n');
  return text;
}

size_t GetLogRequiredLength() {
  MessageLog& log = Log();
  std::lock_guard<std::mutex> lock(log._mutex);
  size_t total = log._lines.size() + 1;
  for (const std::string& line : log._lines) total += line.size();
  return total;
}

void ClearLogLines() {
  MessageLog& log = Log();
  std::lock_guard<std::mutex> lock(log._mutex);
  log._lines.clear();
}

void SetLogEchoEnabled(bool enabled) { Log()._echoEnabled = enabled; }
bool IsLogEchoEnabled() { return Log()._echoEnabled; }

FILE* GetLogOutputStream(uintptr_t selector) {
  FILE** slot = SelectStream(selector);
  return slot ? *slot : nullptr;
}

bool SetLogOutputStream(FILE* stream, uintptr_t selector) {
  FILE** slot = SelectStream(selector);
  // A refused call leaves the slot as it was. An accepted stream is stored but not owned: the one
  // it replaces is not closed here.
  if (stream == nullptr || slot == nullptr) return false;
  *slot = stream;
  return true;
}

const char* GetFatalErrorCodeText(int code) {
  switch (code) {
    case 0: return "Fatal error";
    case 1: return "Not Implemented";
    case 2: return "A null pointer was being dereferenced";
    case 3: return "An invalid operation was performed";
    default: return "";
  }
}

void RaiseFatalError(int code, const char* format, ...) {
  static const char kBanner[] = "\n\n******************************************\n\n";
  std::string message;
  {
    // One lock around formatting and printing keeps concurrent reports whole.
    std::lock_guard<std::mutex> lock(gFatalErrorMutex);
    va_list args;
    va_start(args, format);
    vsnprintf(gFatalErrorBuffer, kFatalErrorBufferSize, format, args);
    va_end(args);
    fputs(kBanner, stdout);
    fprintf(stdout, "Apocalyptic Error:\t%s (code: %d)\n\n%s\n", GetFatalErrorCodeText(code), code,
            gFatalErrorBuffer);
    fputs(kBanner, stdout);
    fflush(stdout);
    // Copied while the lock is held, since the next report overwrites the shared buffer; the throw
    // then happens with the lock released.
    message = gFatalErrorBuffer;
  }
  // Codes 1 and 3 throw std::logic_error*, any other code std::runtime_error*, so a handler must
  // catch pointers.
  if (code == 1 || code == 3) throw new std::logic_error(message);
  throw new std::runtime_error(message);
}

}  // namespace Meshvane
