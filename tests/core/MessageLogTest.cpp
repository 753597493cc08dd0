/*
 * Checks the message log and the fatal error path by capturing what they print. Reporters store
 * each line in a log shared by the whole process and can also echo it to a stream; the tests read
 * the stored lines back through JoinLogLines or MeshvaneSDK::GetLog. Because that log, its stream
 * and its echo switch are global, the fixture clears or restores them around each test. Fatal
 * errors print a banner to stdout and throw a pointer to an exception, which CatchFatal turns into
 * two strings to compare.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sdk/MeshvaneSDK.h"
#include "core/MessageLog.h"

using namespace Meshvane;

namespace {

// Captures what goes to a FILE stream through a temporary file.
class StreamCapture {
 public:
  StreamCapture() : _file(tmpfile()) {}
  ~StreamCapture() { fclose(_file); }
  FILE* file() { return _file; }
  std::string Text() {
    // After the flush the stream position equals the number of bytes written, which gives the size
    // to read back. This relies on the position still being at the end of the output.
    fflush(_file);
    long size = ftell(_file);
    std::string text(size, '\0');
    rewind(_file);
    size_t got = fread(text.data(), 1, size, _file);
    text.resize(got);
    return text;
  }

 private:
  FILE* _file;
};

class MessageLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearLogLines();
    // Kept so that TearDown can put the stream back after a test has replaced it with a capture.
    _original = GetLogOutputStream(1);
  }
  void TearDown() override {
    SetLogOutputStream(_original, 1);
    SetLogEchoEnabled(true);
    ClearLogLines();
  }
  FILE* _original = nullptr;
  MeshvaneSDK sdk;
};

TEST_F(MessageLogTest, ReportersPrefixEchoAndStore) {
  struct Case {
    void (*report)(const char*);
    const char* echo;
    const char* line;
  };
  const Case cases[] = {
      {[](const char* f) { LogWarning("%s", f); }, "WARNING: word\n", "WARNING: word\n"},
      {[](const char* f) { LogError("%s", f); }, "ERROR: word\n", "ERROR: word\n"},
      {[](const char* f) { LogInfo("%s", f); }, "word\n", "word\n"},
  };
  for (const Case& c : cases) {
    for (bool echo : {true, false}) {
      ClearLogLines();
      // Its file is closed at the end of this pass, so the log must get another stream before the
      // next report; the next pass or TearDown sets one.
      StreamCapture capture;
      SetLogOutputStream(capture.file(), 1);
      SetLogEchoEnabled(echo);
      c.report("word");
      EXPECT_EQ(capture.Text(), echo ? c.echo : "");
      // The line is stored whether or not it is echoed.
      EXPECT_EQ(JoinLogLines(), c.line);
    }
  }
}

TEST_F(MessageLogTest, GetLogArithmetic) {
  SetLogEchoEnabled(false);
  LogInfo("ab");
  LogInfo("c");
  size_t required = 0;
  EXPECT_EQ(sdk.GetLog(nullptr, 0, &required), 0u);
  // "ab\nc\n" has 5 characters, and the terminator makes 6.
  EXPECT_EQ(required, 6u);

  char six[6];
  EXPECT_EQ(sdk.GetLog(six, 6, nullptr), 5u);
  EXPECT_STREQ(six, "ab\nc\n");

  char five[5];
  // The result is 5 here too, although only 4 characters and the terminator fit.
  EXPECT_EQ(sdk.GetLog(five, 5, nullptr), 5u);
  EXPECT_STREQ(five, "ab\nc");

  char untouched[3] = {'x', 'y', 'z'};
  EXPECT_EQ(sdk.GetLog(untouched, 0, nullptr), 0u);
  EXPECT_EQ(untouched[0], 'x');

  sdk.ClearLog();
  EXPECT_EQ(sdk.GetLog(nullptr, 0, &required), 0u);
  // An empty log still needs room for the terminator.
  EXPECT_EQ(required, 1u);
  char any[8] = {'x'};
  EXPECT_EQ(sdk.GetLog(any, sizeof any, nullptr), 0u);
  EXPECT_EQ(any[0], '\0');
  sdk.ClearLog();  // clearing an empty log does nothing
  EXPECT_EQ(JoinLogLines(), "");
}

TEST_F(MessageLogTest, LongMessagesAreCutAt4095Characters) {
  SetLogEchoEnabled(false);
  std::string longText(5000, 'a');
  LogInfo("%s", longText.c_str());
  // The newline is added after the cut, so the stored line has 4096 characters.
  EXPECT_EQ(JoinLogLines(), std::string(4095, 'a') + "\n");
}

TEST_F(MessageLogTest, ConcurrentReportersKeepEveryLine) {
  SetLogEchoEnabled(false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) LogInfo("thread %d line %d", t, i);
    });
  for (auto& th : threads) th.join();
  size_t required = GetLogRequiredLength();
  std::string text = JoinLogLines();
  EXPECT_EQ(text.size() + 1, required);
  // 8 threads with 200 lines each. This counts lines and says nothing about their order.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1600);
}

template <class Exception>
std::string CatchFatal(int code, const char* text, std::string* printed) {
  StreamCapture capture;
  // Pushes out earlier buffered text first, which would otherwise land in the capture.
  fflush(stdout);
  int saved = dup(fileno(stdout));
  // Redirects the descriptor itself. Both descriptors then share one file offset, so Text can find
  // the size through its own stream.
  dup2(fileno(capture.file()), fileno(stdout));
  std::string what;
  try {
    RaiseFatalError(code, "%s", text);
  } catch (Exception* e) {
    what = e->what();
    delete e;
  } catch (std::exception* e) {
    what = std::string("wrong type: ") + e->what();
    delete e;
  }
  // The banner must leave the buffer while stdout still points at the capture.
  fflush(stdout);
  dup2(saved, fileno(stdout));
  close(saved);
  *printed = capture.Text();
  return what;
}

TEST_F(MessageLogTest, FatalErrorBannerAndExceptionTypes) {
  const std::string stars = "\n\n******************************************\n\n";
  std::string printed;

  EXPECT_EQ(CatchFatal<std::runtime_error>(0, "mesh->IsValid()", &printed), "mesh->IsValid()");
  EXPECT_EQ(printed, stars + "Apocalyptic Error:\tFatal error (code: 0)\n\nmesh->IsValid()\n" + stars);

  EXPECT_EQ(CatchFatal<std::logic_error>(1, "todo", &printed), "todo");
  EXPECT_EQ(printed, stars + "Apocalyptic Error:\tNot Implemented (code: 1)\n\ntodo\n" + stars);

  EXPECT_EQ(CatchFatal<std::logic_error>(3, "bad", &printed), "bad");
  EXPECT_EQ(printed, stars + "Apocalyptic Error:\tAn invalid operation was performed (code: 3)\n\nbad\n" + stars);

  // An unknown code has no description and is thrown as std::runtime_error.
  EXPECT_EQ(CatchFatal<std::runtime_error>(7, "odd", &printed), "odd");
  EXPECT_EQ(printed, stars + "Apocalyptic Error:\t (code: 7)\n\nodd\n" + stars);

  EXPECT_EQ(CatchFatal<std::runtime_error>(2, "p", &printed), "p");
  EXPECT_NE(printed.find("A null pointer was being dereferenced (code: 2)"), std::string::npos);
}

TEST_F(MessageLogTest, FatalErrorIsNotEchoedToTheLog) {
  std::string printed;
  CatchFatal<std::runtime_error>(0, "x", &printed);
  EXPECT_EQ(JoinLogLines(), "");
}

}  // namespace
