// What the message log and the fatal-error routine say during a test.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/MessageLog.h"

namespace meshtest {

// Silences the echo and hands each test the log lines it produced.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Meshvane::SetLogEchoEnabled(false);
    Meshvane::ClearLogLines();
  }
  void TearDown() override {
    Meshvane::ClearLogLines();
    Meshvane::SetLogEchoEnabled(true);
  }
  // The log since the last call, each line followed by '\n'.
  std::string TakeLog() {
    std::string text = Meshvane::JoinLogLines();
    Meshvane::ClearLogLines();
    return text;
  }
  // The same, one string a line.
  std::vector<std::string> TakeLogLines() {
    std::vector<std::string> lines;
    std::istringstream text(TakeLog());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
};

// Runs `call` and returns the text of the fatal error it raises ("" when it returns normally).
// Fatal errors throw a heap-allocated exception that the handler owns.
inline std::string FatalErrorText(const std::function<void()>& call) {
  try {
    call();
  } catch (std::exception* error) {
    std::string text = error->what();
    delete error;
    return text;
  }
  return "";
}

}  // namespace meshtest
