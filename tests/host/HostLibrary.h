// Loads libMeshvane.so with dlopen, as a host does, for tests that see only the public header.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "Meshvane.h"

namespace hosttest {

inline void* Library() {
  static void* library = dlopen(MESHVANE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  return library;
}

inline GetMeshvaneFunction EntryPoint() {
  return reinterpret_cast<GetMeshvaneFunction>(dlsym(Library(), "GetMeshvane"));
}

// A fresh main object per test, with the echo off so test output stays readable.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Library(), nullptr) << dlerror();
    ASSERT_NE(EntryPoint(), nullptr);
    ASSERT_EQ(EntryPoint()(MESHVANE_API_VERSION, &sdk), 1);
    sdk->SetLogOutputEnabled(false);
    sdk->ClearLog();
  }
  void TearDown() override {
    if (sdk) {
      sdk->ClearLog();
      sdk->SetLogOutputEnabled(true);
      sdk->Release();
    }
  }
  std::string Log() {
    size_t required = 0;
    sdk->GetLog(nullptr, 0, &required);
    std::string text(required, '\0');
    sdk->GetLog(text.data(), text.size(), nullptr);
    text.resize(required - 1);
    return text;
  }

  Meshvane::IMeshvane* sdk = nullptr;
};

}  // namespace hosttest
