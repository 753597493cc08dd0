// The library's own printf-style formatter.
//
// Library texts (plugin paths and descriptions, file and node names, channel names such as
// "texcoord_%i") go through this engine so they read the same on every platform. The message log
// and fatal errors keep the C runtime's bounded formatting.
//
// Differences from the C runtime worth knowing at a call site:
// - "l" is accepted and ignored: "%ld" reads a 32-bit value. Pass 64-bit values with "ll" only,
//   never a `long` through "%l".
// - Other length modifiers ("h", "z", "j", "t", "L") and unknown letters make the result -1 (an
//   empty string from FormatString).
// - "%p" writes upper-case hexadecimal without a prefix ("%#p" adds "0x").
// - Floats keep 16 significant digits; NaN and infinities print "NaN".
// - The extra flag "!" always writes a decimal point ("%!.0g" of 1.0 is "1.0").
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Meshvane {

constexpr int kFormatMaxWidth = 340;
constexpr int kFormatMaxPrecision = 310;
constexpr int kFormatMaxFloatPrecision = 165;
constexpr int kFormatDefaultFloatPrecision = 6;
constexpr int kFormatMaxSignificantDigits = 16;
constexpr int kFormatExponentLimit = 350;
// Width padding reaches the sink in runs of at most this many spaces, cut from one static buffer:
// the engine's fixed run length, which FormatTest pins. The text is the same for any value; only a
// sink that looks at the pieces would see a change.
constexpr size_t kFormatPaddingPiece = 73;

// Receives the formatted text piece by piece; must accept empty pieces.
using FormatSink = void (*)(void* context, const char* text, size_t length);

// Runs the engine, handing every piece to sink (a null sink only counts). Returns the number of
// characters produced, or -1 for a format the engine rejects.
int32_t FormatWithCallback(FormatSink sink, void* context, const char* format, va_list args);

// Writes at most capacity - 1 characters and a NUL; returns the full length (or -1) even when the
// buffer cut the text. A null buffer only counts.
int32_t FormatToBuffer(char* buffer, size_t capacity, const char* format, va_list args);

// The whole result as a string; a null or empty format, or a rejected one, gives "".
std::string FormatToStringV(const char* format, va_list args);

std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Meshvane
