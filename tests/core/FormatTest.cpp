/*
 * Checks the text formatter of core/Format.h against literal expected strings, counts and piece
 * lengths. Small variadic helpers turn a test's arguments into a va_list and pass them to one of
 * three entry points: the string result, the callback sink or the bounded buffer. A table of
 * conversions covers the string form, and further tests cover rejected formats, the pieces a sink
 * receives, truncation and a fatal directive. The expectations follow the engine's own rules,
 * which differ in places from those of printf, so the C library's output is no guide when changing
 * them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Format.h"

using namespace Meshvane;

namespace {

// No format attribute here: the cases use the engine's own flags and letters on purpose.
std::string Fmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatToStringV(format, args);
  va_end(args);
  return text;
}

// With neither callback nor context, the formatter only measures: the return value is the length
// the text would have.
int32_t Count(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t count = FormatWithCallback(nullptr, nullptr, format, args);
  va_end(args);
  return count;
}

int32_t ToBuffer(char* buffer, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t count = FormatToBuffer(buffer, capacity, format, args);
  va_end(args);
  return count;
}

// Keeps the joined text and the length of each piece, so a test can check how the output was split
// as well as what it says. Empty pieces are recorded too.
struct Recorder {
  std::string text;
  std::vector<size_t> pieces;
};

// The context must be the Recorder that was passed along with this callback. The text is appended
// by its length, so no terminator is relied on.
void Record(void* context, const char* text, size_t length) {
  Recorder& recorder = *static_cast<Recorder*>(context);
  recorder.text.append(text, length);
  recorder.pieces.push_back(length);
}

int32_t Recorded(Recorder& recorder, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t count = FormatWithCallback(Record, &recorder, format, args);
  va_end(args);
  return count;
}

// Gives %p a fixed value, so its digits can be compared with a literal. The pointer is printed and
// never dereferenced.
void* AsPointer(uintptr_t value) { return reinterpret_cast<void*>(value); }

}  // namespace

TEST(Format, ConversionTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The format member is only a label for the failure message and may differ from the string
  // really formatted: the "%6d" row formats "%6d|".
  struct Case {
    const char* format;
    std::string actual;
    const char* expected;
  };
  // Rows that depart from printf: a width also cuts text (%5s keeps "abcde"), %-05d still pads
  // with zeros, infinities print as NaN, negative zero loses its sign, and %p gives upper-case
  // digits with a prefix only under #. The %ld row passes plain ints, and the 9 after it shows
  // that %ld consumed exactly one of them.
  const Case cases[] = {
      // Text: the width fills and cuts, the precision cuts.
      {"%5s", Fmt("%5s", "abcdefghij"), "abcde"},
      {"%-8s|", Fmt("%-8s|", "ab"), "ab      |"},
      {"%8s|", Fmt("%8s|", "ab"), "      ab|"},
      {"%.2s", Fmt("%.2s", "abcdef"), "ab"},
      {"%s null", Fmt("[%s]", static_cast<const char*>(nullptr)), "[]"},
      {"%s/%s", Fmt("%s/%s", "plugins", "reader"), "plugins/reader"},
      // Signed and unsigned integers.
      {"%05d", Fmt("%05d", -42), "-0042"},
      {"%-05d", Fmt("%-05d", 42), "00042"},
      {"%+d", Fmt("%+d", 5), "+5"},
      {"% d", Fmt("% d", 5), " 5"},
      {"%+d negative", Fmt("%+d", -5), "-5"},
      {"%.5d", Fmt("%.5d", 42), "00042"},
      {"%6d", Fmt("%6d|", 42), "    42|"},
      {"%d min", Fmt("%d", std::numeric_limits<int32_t>::min()), "-2147483648"},
      {"%i", Fmt("%i", 17), "17"},
      {"%u of -1", Fmt("%u", -1), "4294967295"},
      {"%lld", Fmt("%lld", 1LL << 40), "1099511627776"},
      {"%lld min", Fmt("%lld", std::numeric_limits<long long>::min()), "-9223372036854775808"},
      {"%llu max", Fmt("%llu", std::numeric_limits<unsigned long long>::max()), "18446744073709551615"},
      {"%ld keeps one slot per value", Fmt("%ld|%d", -7, 9), "-7|9"},
      {"%*d left", Fmt("%*d|", -4, 7), "7   |"},
      {"%*d", Fmt("%*d|", 4, 7), "   7|"},
      // Bases, prefixes and pointers.
      {"%x", Fmt("%x", 255), "ff"},
      {"%#x", Fmt("%#x", 255), "0xff"},
      {"%#X", Fmt("%#X", 255), "0XFF"},
      {"%#x of 0", Fmt("%#x", 0), "0"},
      {"%o", Fmt("%o", 8), "10"},
      {"%#o", Fmt("%#o", 8), "010"},
      {"%#o of 0", Fmt("%#o", 0), "0"},
      {"%#.4o", Fmt("%#.4o", 8), "0010"},
      {"%p", Fmt("%p", AsPointer(255)), "FF"},
      {"%#p", Fmt("%#p", AsPointer(255)), "0xFF"},
      {"%llx", Fmt("%llx", 0x123456789abcULL), "123456789abc"},
      // Floats.
      {"%f", Fmt("%f", 1.5), "1.500000"},
      {"%.0f", Fmt("%.0f", 2.5), "3"},
      {"%#.0f", Fmt("%#.0f", 2.0), "2."},
      {"%!.0f", Fmt("%!.0f", 2.0), "2."},
      {"%f of 0", Fmt("%f", 0.0), "0.000000"},
      {"%f of -0", Fmt("%f", -0.0), "0.000000"},
      {"%f small", Fmt("%f", 0.00125), "0.001250"},
      {"%.3f", Fmt("%.3f", -3.14159), "-3.142"},
      {"%08.3f", Fmt("%08.3f", -3.5), "-003.500"},
      {"%-8.2f|", Fmt("%-8.2f|", 1.25), "1.25    |"},
      {"%+.1f", Fmt("%+.1f", 2.0), "+2.0"},
      {"%.*f", Fmt("%.*f", 2, 1.0), "1.00"},
      {"%e", Fmt("%e", 12345.678), "1.234568e+04"},
      {"%E", Fmt("%E", 12345.678), "1.234568E+04"},
      {"%e of 0", Fmt("%e", 0.0), "0.000000e+00"},
      {"%.2e", Fmt("%.2e", 0.000123), "1.23e-04"},
      {"%e of 1e100", Fmt("%e", 1e100), "1.000000e+100"},
      {"%g 0.0001", Fmt("%g", 0.0001), "0.0001"},
      {"%g 0.00001", Fmt("%g", 0.00001), "1e-05"},
      {"%g 100000", Fmt("%g", 100000.0), "100000"},
      {"%g 1000000", Fmt("%g", 1000000.0), "1e+06"},
      {"%G", Fmt("%G", 1000000.0), "1E+06"},
      {"%g 1.5", Fmt("%g", 1.5), "1.5"},
      {"%#g", Fmt("%#g", 1.5), "1.50000"},
      {"%!.0g", Fmt("%!.0g", 1.0), "1.0"},
      {"%.0g", Fmt("%.0g", 1.0), "1"},
      {"%f NaN", Fmt("%f", nan), "NaN"},
      {"%e NaN", Fmt("%e", nan), "NaN"},
      {"%g NaN", Fmt("%g", nan), "NaN"},
      {"%f inf", Fmt("%f", inf), "NaN"},
      {"%e inf", Fmt("%e", inf), "NaN"},
      {"%f -inf", Fmt("%f", -inf), "NaN"},
      {"%5f NaN", Fmt("%5f", nan), "  NaN"},
      // Characters, percent, mixed slots.
      {"%c", Fmt("%c", 'a'), "a"},
      {"%.3c", Fmt("%.3c", 'a'), "aaa"},
      {"%.0c", Fmt("[%.0c]", 'a'), "[]"},
      {"%%", Fmt("100%%"), "100%"},
      {"%3%", Fmt("%3%"), "  %"},
      {"channel", Fmt("texcoord_%i", 3), "texcoord_3"},
      {"mixed", Fmt("%d %.1f %s %c", 1, 2.0, "three", '4'), "1 2.0 three 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.format;
  // Widths are cut to 340, precisions to 310.
  EXPECT_EQ(Fmt("%999d", 1), std::string(339, ' ') + "1");
  // 310 digits in all: 309 zeros, then the 1.
  EXPECT_EQ(Fmt("%.999d", 1), std::string(309, '0') + "1");
}

TEST(Format, RejectedFormatsGiveMinusOneAndEmptyStrings) {
  struct Case {
    const char* format;
    const char* handedOver;
  };
  // The second member is what the sink has already received when the format is rejected: "%d%llld"
  // delivers "1" before failing at its second directive.
  const Case cases[] = {
      {"ab%q", "ab"}, {"%zu", ""}, {"%hd", ""}, {"%jd", ""}, {"%Lf", ""}, {"%d%llld", "1"}, {"abc%", "abc%"},
  };
  // Each format runs twice, because a sink keeps the partial text while the string form discards
  // it.
  for (const Case& c : cases) {
    Recorder recorder;
    EXPECT_EQ(Recorded(recorder, c.format, 1, 2), -1) << c.format;
    EXPECT_EQ(recorder.text, c.handedOver) << c.format;
    EXPECT_EQ(Fmt(c.format, 1, 2), "") << c.format;
  }
  // The argument list is null as well, so the call must return before reading any argument.
  EXPECT_EQ(FormatToStringV(nullptr, nullptr), "");
  EXPECT_EQ(Fmt(""), "");
}

TEST(Format, SinkGetsAnEmptyFirstPieceAndPaddingInPiecesOf73) {
  Recorder recorder;
  EXPECT_EQ(Recorded(recorder, "x%200d", 7), 201);
  // The empty piece comes first, then "x". Width 200 less one digit leaves 199 spaces, split as 73
  // + 73 + 53, and the digit comes last.
  const std::vector<size_t> expected = {0, 1, 73, 73, 53, 1};
  EXPECT_EQ(recorder.pieces, expected);
  EXPECT_EQ(recorder.text, "x" + std::string(199, ' ') + "7");
}

TEST(Format, CountsAndBoundedBuffers) {
  EXPECT_EQ(Count("%s-%d", "abc", 12), 6);
  char buffer[8];
  // The filler makes a write past the given capacity visible.
  memset(buffer, 'z', sizeof(buffer));
  // Capacity counts the terminator, so 4 leaves room for "abc", while the result is still the full
  // length of "abc-12".
  EXPECT_EQ(ToBuffer(buffer, 4, "%s-%d", "abc", 12), 6);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(buffer[4], 'z');
  // A capacity of 1 holds nothing but the terminator.
  EXPECT_EQ(ToBuffer(buffer, 1, "%d", 12345), 5);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(ToBuffer(nullptr, 0, "%d", 12345), 5);
  EXPECT_EQ(ToBuffer(buffer, sizeof(buffer), "%d", 42), 2);
  EXPECT_STREQ(buffer, "42");

  int written = -1;
  // %n takes the pointer from the arguments and stores the three characters produced so far. It
  // adds no text, and %d goes on to read the 5.
  EXPECT_EQ(Fmt("abc%n%d", &written, 5), "abc5");
  EXPECT_EQ(written, 3);
  EXPECT_EQ(FormatString("%s/%s", "a", "b"), "a/b");
}

TEST(Format, ReservedDirectiveIsFatalNotImplemented) {
  try {
    Fmt("%@", "x");
    FAIL() << "no fatal error";
  } catch (std::logic_error* error) {
    // The error is thrown as a pointer, so the handler catches it by pointer and has to delete it.
    EXPECT_STREQ(error->what(), "");
    delete error;
  }
}
