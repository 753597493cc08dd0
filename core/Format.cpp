/*
 * Turns a printf-style format and its arguments into text that leaves in pieces through a sink.
 * FormatWithCallback does the parsing: it copies literal runs, reads each directive into a Spec,
 * looks its letter up in kDirectives and converts it, mostly in a local buffer. Output then pads,
 * forwards and counts. The other entry points are layers over that loop: FormatToBuffer supplies a
 * sink that cuts at the capacity, and FormatToStringV runs the loop twice, first to measure and
 * then to write.
 */
#include "core/Format.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/MessageLog.h"

namespace Meshvane {
namespace {

// Picks the branch of the switch in FormatWithCallback. Several letters may share a kind and
// differ only in their table row, as d, o and X do.
enum class DirectiveKind : uint8_t {
  Integer,
  Text,
  Reserved,
  GeneralFloat,
  Character,
  FixedFloat,
  ExponentFloat,
  Count,
  Percent,
  Pointer,
};

// The rows of kDirectives carry these as plain numbers, so a changed value here has to be changed
// there too.
enum : uint8_t {
  kDirectiveSigned = 1,
  kDirectiveLongPrecision = 2,  // kept for the table's shape; no row sets it
  kDirectiveTextArgument = 4,
};

constexpr uint8_t kNoPrefix = 0xff;

struct Directive {
  char letter;
  uint8_t base;
  uint8_t flags;
  DirectiveKind kind;
  uint8_t digitOffset;  // integers: start of the digit alphabet; floats: the exponent letter
  uint8_t prefixOffset;
};

// Searched in this order for the conversion letter.
constexpr Directive kDirectives[] = {
    {'d', 10, 1, DirectiveKind::Integer, 0, kNoPrefix},
    {'s', 0, 4, DirectiveKind::Text, 0, kNoPrefix},
    {'@', 0, 4, DirectiveKind::Reserved, 0, kNoPrefix},
    {'g', 0, 1, DirectiveKind::GeneralFloat, 30, kNoPrefix},
    {'c', 0, 0, DirectiveKind::Character, 0, kNoPrefix},
    {'o', 8, 0, DirectiveKind::Integer, 0, 2},
    {'u', 10, 0, DirectiveKind::Integer, 0, kNoPrefix},
    {'x', 16, 0, DirectiveKind::Integer, 16, 1},
    {'X', 16, 0, DirectiveKind::Integer, 0, 4},
    {'f', 0, 1, DirectiveKind::FixedFloat, 0, kNoPrefix},
    {'e', 0, 1, DirectiveKind::ExponentFloat, 30, kNoPrefix},
    {'E', 0, 1, DirectiveKind::ExponentFloat, 14, kNoPrefix},
    {'G', 0, 1, DirectiveKind::GeneralFloat, 14, kNoPrefix},
    {'i', 10, 1, DirectiveKind::Integer, 0, kNoPrefix},
    {'n', 0, 0, DirectiveKind::Count, 0, kNoPrefix},
    {'%', 0, 0, DirectiveKind::Percent, 0, kNoPrefix},
    {'p', 16, 0, DirectiveKind::Pointer, 0, 1},
};

// Upper-case digits start at 0 and lower-case ones at 16. Offsets 14 and 30 therefore land on 'E'
// and 'e', which is how the float rows name their exponent letter.
constexpr char kDigitSet[] = "0123456789ABCDEF0123456789abcdef";
// NUL-terminated runs, each put in front of the digits one character at a time (so "x0" reads
// "0x" once written).
constexpr char kPrefixSet[] = {'-', 'x', '0', '\0', 'X', '0', '\0'};

// Longest conversion: sign, 351 integer digits, point, 165 + 4 fraction digits, a five-character
// exponent; or 340 characters of zero fill.
constexpr size_t kConversionBufferSize = 1024;

// The terminating NUL matches no row, so a format that ends inside a directive, such as "%5", is
// rejected before the parser can step past its end.
const Directive* FindDirective(char letter) {
  for (const Directive& directive : kDirectives) {
    if (directive.letter == letter) return &directive;
  }
  return nullptr;
}

// Built afresh for each directive. Width is never negative: a negative "*" argument becomes left
// plus its magnitude.
struct Spec {
  bool space = false;
  bool bang = false;
  bool alternate = false;
  bool plus = false;
  bool left = false;
  bool zero = false;
  bool longLong = false;
  int width = 0;
  int precision = -1;  // -1: unset
};

class Output {
 public:
  Output(FormatSink sink, void* context) : _sink(sink), _context(context) {}

  void Put(const char* text, size_t length) {
    // Characters are counted with or without a sink, and whatever the sink drops, so a measuring
    // pass and a writing pass agree.
    if (_sink) _sink(_context, text, length);
    _count += static_cast<int64_t>(length);
  }

  void Spaces(size_t count) {
    // The literal has to hold exactly kFormatPaddingPiece spaces. If the constant alone grew, the
    // rest of the array would be NUL bytes and would go out as padding.
    static const char kSpaces[kFormatPaddingPiece + 1] =
        "                                                                         ";
    while (count > 0) {
      const size_t piece = std::min(count, kFormatPaddingPiece);
      Put(kSpaces, piece);
      count -= piece;
    }
  }

  int64_t count() const { return _count; }

 private:
  FormatSink _sink;
  void* _context;
  int64_t _count = 0;
};

// Returns 0 when there is no digit, so "%.f" means precision 0, not an unset one.
int ParseDecimal(const char*& p) {
  int value = 0;
  while (*p >= '0' && *p <= '9') {
    // Anything this large is cut to the limits afterwards; stop growing before it overflows.
    value = std::min(value * 10 + (*p - '0'), 1000000);
    ++p;
  }
  return value;
}

// Writes the text of an integer or pointer conversion ending at end; returns its start.
char* ConvertInteger(const Directive& directive, const Spec& spec, va_list& args, char* end) {
  uint64_t magnitude = 0;
  char sign = 0;
  const bool isSigned = (directive.flags & kDirectiveSigned) != 0;
  if (directive.kind == DirectiveKind::Pointer) {
    magnitude = reinterpret_cast<uintptr_t>(va_arg(args, void*));
  } else if (spec.longLong) {
    if (isSigned) {
      const long long value = va_arg(args, long long);
      magnitude = static_cast<uint64_t>(value);
      if (value < 0) {
        // Negating in unsigned arithmetic also covers the most negative value, whose magnitude
        // does not fit in a signed long long.
        magnitude = 0 - magnitude;
        sign = '-';
      }
    } else {
      magnitude = va_arg(args, unsigned long long);
    }
  } else {
    if (isSigned) {
      const int value = va_arg(args, int);
      magnitude = static_cast<uint64_t>(static_cast<int64_t>(value));
      if (value < 0) {
        magnitude = 0 - magnitude;
        sign = '-';
      }
    } else {
      magnitude = va_arg(args, unsigned int);
    }
  }
  if (isSigned && sign == 0) {
    if (spec.plus) sign = '+';
    else if (spec.space) sign = ' ';
  }

  int precision = std::max(spec.precision, 0);
  // Zero fill works as a precision, so it applies even when left-justified.
  if (spec.zero) precision = std::max(precision, spec.width - (sign ? 1 : 0));

  char* p = end;
  uint64_t rest = magnitude;
  // The body runs once even for zero, which prints as "0".
  do {
    *--p = kDigitSet[directive.digitOffset + rest % directive.base];
    rest /= directive.base;
  } while (rest != 0);
  while (end - p < precision) *--p = '0';
  if (sign) *--p = sign;
  // Octal's prefix is a single zero: a text that already starts with one keeps it alone.
  if (magnitude != 0 && spec.alternate && directive.prefixOffset != kNoPrefix &&
      *p != kPrefixSet[directive.prefixOffset]) {
    for (const char* q = kPrefixSet + directive.prefixOffset; *q; ++q) *--p = *q;
  }
  return p;
}

// Writes the text of a float conversion at buffer; returns its length.
size_t ConvertFloat(const Directive& directive, const Spec& spec, double value, char* buffer) {
  static const char kNaN[] = "NaN";
  if (std::isnan(value)) {
    memcpy(buffer, kNaN, 3);
    return 3;
  }
  const bool fixed = directive.kind == DirectiveKind::FixedFloat;
  const bool general = directive.kind == DirectiveKind::GeneralFloat;

  int precision = spec.precision < 0 ? kFormatDefaultFloatPrecision
                                     : std::min(spec.precision, kFormatMaxFloatPrecision);
  char sign = 0;
  if (value < 0) {
    value = -value;
    sign = '-';
  } else if (spec.plus) {
    sign = '+';
  } else if (spec.space) {
    sign = ' ';
  }
  // For %g the precision counts significant digits, and the one before the point is already one of
  // them. The default 6 leaves 5.
  if (general && precision > 0) --precision;

  // Half a unit of the last digit printed, so that cutting the digits off later rounds. Fixed
  // notation counts places from the point and adds it before scaling: "%.2f" of 0.006 becomes
  // 0.011 and prints "0.01".
  double rounder = 0.5;
  for (int i = 0; i < precision; ++i) rounder *= 0.1;
  if (fixed) value += rounder;

  int exponent = 0;
  // Scales the value into 1..10 in coarse steps, then fine ones: 12345 ends as 1.2345 with
  // exponent 4. Zero has to skip this, because no multiplication would lift it and the exponent
  // would run out of range.
  if (value != 0) {
    while (value >= 1e32 && exponent <= kFormatExponentLimit) {
      value *= 1e-32;
      exponent += 32;
    }
    while (value >= 1e8 && exponent <= kFormatExponentLimit) {
      value *= 1e-8;
      exponent += 8;
    }
    while (value >= 10 && exponent <= kFormatExponentLimit) {
      value *= 0.1;
      exponent += 1;
    }
    while (value < 1e-8 && exponent >= -kFormatExponentLimit) {
      value *= 1e8;
      exponent -= 8;
    }
    while (value < 1 && exponent >= -kFormatExponentLimit) {
      value *= 10;
      exponent -= 1;
    }
  }
  // Infinities run the exponent out of range as well.
  if (exponent < -kFormatExponentLimit || exponent > kFormatExponentLimit) {
    memcpy(buffer, kNaN, 3);
    return 3;
  }
  if (!fixed) {
    // The other notations count digits from the leading one, so they round after scaling. That can
    // carry: "%e" of 9.9999996 passes 10 and is scaled once more, giving "1.000000e+01".
    value += rounder;
    if (value >= 10) {
      value *= 0.1;
      exponent += 1;
    }
  }

  bool exponentLayout = true;
  int fractionDigits = precision;
  if (fixed) {
    exponentLayout = false;
  } else if (general) {
    // With the default precision, 123456 has exponent 5 and stays plain, while 1234567 has
    // exponent 6 and prints "1.23457e+06".
    exponentLayout = exponent < -4 || exponent > precision;
    if (!exponentLayout) fractionDigits = precision - exponent;
  }

  int significant = 0;
  // Takes the leading digit off value and shifts the next one up. Once the significant digits are
  // used up it yields zeros, which keep the length right.
  auto nextDigit = [&]() -> char {
    if (significant >= kFormatMaxSignificantDigits) return '0';
    ++significant;
    const int digit = std::clamp(static_cast<int>(value), 0, 9);
    value = (value - digit) * 10;
    return static_cast<char>('0' + digit);
  };

  char* out = buffer;
  if (sign) *out++ = sign;
  if (exponentLayout) {
    *out++ = nextDigit();
  } else if (exponent < 0) {
    *out++ = '0';
  } else {
    for (int i = 0; i <= exponent; ++i) *out++ = nextDigit();
  }
  const bool point = fractionDigits > 0 || spec.bang || spec.alternate;
  if (point) *out++ = '.';
  int remaining = fractionDigits;
  if (!exponentLayout && exponent < 0) {
    // Zeros between the point and the first digit are written directly and do not use up
    // significant digits. They stop at the precision: "%.2f" of 0.001 is "0.00".
    const int zeros = std::min(-exponent - 1, remaining);
    for (int i = 0; i < zeros; ++i) *out++ = '0';
    remaining -= zeros;
  }
  for (; remaining > 0; --remaining) *out++ = nextDigit();

  // Trailing zeros go only when a point was written: "100.000" becomes "100", but the zeros of a
  // plain "100000" belong to the number.
  if (general && !spec.alternate && point) {
    while (out[-1] == '0') --out;
    if (out[-1] == '.') {
      if (spec.bang) *out++ = '0';
      else --out;
    }
  }
  if (exponentLayout && (!general || exponent != 0)) {
    *out++ = kDigitSet[directive.digitOffset];
    *out++ = exponent < 0 ? '-' : '+';
    int magnitude = std::abs(exponent);
    if (magnitude >= 100) {
      *out++ = static_cast<char>('0' + magnitude / 100);
      magnitude %= 100;
    }
    *out++ = static_cast<char>('0' + magnitude / 10);
    *out++ = static_cast<char>('0' + magnitude % 10);
  }

  size_t length = static_cast<size_t>(out - buffer);
  // Zeros go between sign and digits: "%08.2f" of -3.14159 turns "-3.14" into "-0003.14". The
  // ranges may overlap, hence memmove. Unlike in ConvertInteger, left-justifying switches the fill
  // off.
  if (spec.zero && !spec.left && length < static_cast<size_t>(spec.width)) {
    const size_t fill = static_cast<size_t>(spec.width) - length;
    const size_t start = sign ? 1 : 0;
    memmove(buffer + start + fill, buffer + start, length - start);
    memset(buffer + start, '0', fill);
    length += fill;
  }
  return length;
}

struct BoundedBuffer {
  char* buffer;
  size_t capacity;
  size_t length;
};

void BoundedSink(void* context, const char* text, size_t length) {
  BoundedBuffer& target = *static_cast<BoundedBuffer*>(context);
  // One byte stays reserved for the NUL, so capacity must be at least 1; with 0 the subtraction
  // would wrap.
  const size_t room = target.capacity - 1 - target.length;
  const size_t take = std::min(length, room);
  if (take == 0) return;
  memcpy(target.buffer + target.length, text, take);
  target.length += take;
  target.buffer[target.length] = '\0';
}

}  // namespace

// Pieces already handed to the sink stay there when the result is -1. Arguments are read from a
// copy of the caller's list.
int32_t FormatWithCallback(FormatSink sink, void* context, const char* format, va_list callerArgs) {
  va_list args;
  va_copy(args, callerArgs);
  Output output(sink, context);
  // The sink is called at least once, even for an empty format.
  output.Put("", 0);
  bool failed = false;
  const char* p = format ? format : "";
  char buffer[kConversionBufferSize];

  while (*p) {
    const char* run = p;
    while (*p && *p != '%') ++p;
    if (p != run) output.Put(run, static_cast<size_t>(p - run));
    if (!*p) break;
    ++p;  // the '%'
    if (!*p) {
      output.Put("%", 1);
      failed = true;
      break;
    }

    Spec spec;
    for (bool more = true; more;) {
      switch (*p) {
        case ' ': spec.space = true; break;
        case '!': spec.bang = true; break;
        case '#': spec.alternate = true; break;
        case '+': spec.plus = true; break;
        case '-': spec.left = true; break;
        case '0': spec.zero = true; break;
        // Here continue belongs to the for loop: it skips the ++p below and leaves p on the first
        // character that is no flag.
        default: more = false; continue;
      }
      ++p;
    }
    if (*p == '*') {
      // Held in 64 bits so that negating the smallest int cannot overflow.
      int64_t width = va_arg(args, int);
      if (width < 0) {
        spec.left = true;
        width = -width;
      }
      spec.width = static_cast<int>(std::min<int64_t>(width, kFormatMaxWidth));
      ++p;
    } else {
      spec.width = std::min(ParseDecimal(p), kFormatMaxWidth);
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        const int64_t precision = va_arg(args, int);
        spec.precision = static_cast<int>(std::min<int64_t>(std::abs(precision), 1000000));
        ++p;
      } else {
        spec.precision = ParseDecimal(p);
      }
    }
    if (*p == 'l') {
      ++p;
      if (*p == 'l') {
        spec.longLong = true;
        ++p;
      }
    }
    const Directive* directive = FindDirective(*p);
    if (directive == nullptr) {
      failed = true;
      break;
    }
    ++p;
    // An unset precision of -1 passes through unchanged. The cap keeps zero-filled integers and
    // repeated characters within buffer.
    spec.precision = std::min(spec.precision, kFormatMaxPrecision);

    const char* text = buffer;
    size_t length = 0;
    switch (directive->kind) {
      case DirectiveKind::Integer:
      case DirectiveKind::Pointer: {
        char* end = buffer + kConversionBufferSize;
        text = ConvertInteger(*directive, spec, args, end);
        length = static_cast<size_t>(end - text);
        break;
      }
      case DirectiveKind::FixedFloat:
      case DirectiveKind::ExponentFloat:
      case DirectiveKind::GeneralFloat:
        length = ConvertFloat(*directive, spec, va_arg(args, double), buffer);
        break;
      case DirectiveKind::Text: {
        const char* value = va_arg(args, const char*);
        if (value == nullptr) value = "";
        // A width both fills and cuts; never read further than either bound allows.
        size_t limit = std::numeric_limits<size_t>::max();
        if (spec.width > 0) limit = static_cast<size_t>(spec.width);
        if (spec.precision >= 0) limit = std::min(limit, static_cast<size_t>(spec.precision));
        // The argument is passed on without a copy, so its length is not tied to the size of
        // buffer. With a limit set, it need not be NUL-terminated within that limit.
        text = value;
        length = strnlen(value, limit);
        break;
      }
      case DirectiveKind::Character: {
        const char value = static_cast<char>(va_arg(args, int));
        // A precision repeats the character: "%.3c" of 'x' is "xxx".
        length = spec.precision < 0 ? 1 : static_cast<size_t>(spec.precision);
        memset(buffer, value, length);
        break;
      }
      case DirectiveKind::Percent:
        buffer[0] = '%';
        length = 1;
        break;
      case DirectiveKind::Count: {
        int* target = va_arg(args, int*);
        if (target) *target = static_cast<int>(output.count());
        // Goes straight to the next literal run, so no text or padding is written.
        continue;
      }
      case DirectiveKind::Reserved:
        va_end(args);
        RaiseFatalError(FatalErrorNotImplemented, "%s", "");
    }

    // Compared before subtracting, since the unsigned difference would wrap for a text longer than
    // the width.
    const size_t fill = length < static_cast<size_t>(spec.width) ? static_cast<size_t>(spec.width) - length : 0;
    if (!spec.left) output.Spaces(fill);
    output.Put(text, length);
    if (spec.left) output.Spaces(fill);
  }
  va_end(args);

  if (failed || output.count() > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int32_t>(output.count());
}

int32_t FormatToBuffer(char* buffer, size_t capacity, const char* format, va_list args) {
  if (buffer == nullptr || capacity == 0) return FormatWithCallback(nullptr, nullptr, format, args);
  // BoundedSink ignores empty pieces, so the NUL for an empty result has to be set here.
  buffer[0] = '\0';
  BoundedBuffer target{buffer, capacity, 0};
  return FormatWithCallback(BoundedSink, &target, format, args);
}

std::string FormatToStringV(const char* format, va_list args) {
  if (format == nullptr || *format == '\0') return std::string();
  va_list counting;
  va_copy(counting, args);
  const int32_t count = FormatWithCallback(nullptr, nullptr, format, counting);
  va_end(counting);
  if (count < 0) return std::string();
  // The extra character is room for the NUL that BoundedSink writes; the resize below drops it
  // again.
  std::string text(static_cast<size_t>(count) + 1, '\0');
  FormatToBuffer(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(count));
  return text;
}

std::string FormatString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatToStringV(format, args);
  va_end(args);
  return text;
}

}  // namespace Meshvane
