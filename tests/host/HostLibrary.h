// Loads libMeshvane.so with dlopen, as a host does, for tests that see only the public header.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  // The log since the last call, one string a line.
  std::vector<std::string> TakeLogLines() {
    std::vector<std::string> lines;
    std::string text = Log();
    sdk->ClearLog();
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }

  Meshvane::IMeshvane* sdk = nullptr;
};

// A host test whose meshes come from NewMesh and are released after the test.
class HostMeshTest : public HostTest {
 protected:
  void TearDown() override {
    for (Meshvane::IMeshvaneMesh* mesh : meshes) sdk->DeallocMesh(mesh);
    meshes.clear();
    HostTest::TearDown();
  }
  Meshvane::IMeshvaneMesh* NewMesh() {
    meshes.push_back(sdk->AllocMesh());
    return meshes.back();
  }
  std::vector<Meshvane::IMeshvaneMesh*> meshes;
};

}  // namespace hosttest
