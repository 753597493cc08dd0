// A host writes meshes as OBJ through the public interface.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "../../examples/GeneratedMeshes.h"
#include "HostLibrary.h"

namespace {

using hosttest::HostTest;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(HostTest, WriteOBJ_WritesTheSampleMeshAndRefusesAnInvalidOne) {
  Meshvane::IMeshvaneMesh* mesh = sdk->AllocSampleMesh();
  ASSERT_NE(mesh, nullptr);
  const std::string path = ::testing::TempDir() + "meshvane_host_" + std::to_string(getpid()) + ".obj";
  ASSERT_TRUE(mesh->WriteOBJ(path.c_str()));
  const std::string text = ReadFile(path);
  EXPECT_EQ(text.rfind("# mesh written by Meshvane (4.2)\n", 0), 0u);
  EXPECT_NE(text.find("\nmtllib Meshvane.mtl\nusemtl vaneMaterial0\nf "), std::string::npos);
  EXPECT_EQ(Log(), "");

  // A wedge index past the last vertex: refused, and the file written before stays.
  mesh->GetWedgeIndices()[0] = 100000;
  EXPECT_FALSE(mesh->WriteOBJ(path.c_str()));
  EXPECT_NE(Log().find("ERROR: "), std::string::npos);
  EXPECT_EQ(ReadFile(path), text);
  EXPECT_FALSE(mesh->WriteOBJ(nullptr));
  std::remove(path.c_str());
  sdk->DeallocMesh(mesh);
}

TEST_F(HostTest, WriteOBJ_SameMeshGivesTheSameBytesOnEveryCall) {
  // The sample mesh and a 100000-triangle sphere, each written four times in this process: caches,
  // diffs and reviews of a content pipeline need one file per input.
  Meshvane::IMeshvaneMesh* sample = sdk->AllocSampleMesh();
  Meshvane::IMeshvaneMesh* sphere = sdk->AllocMesh();
  generated::FillUvSphere(sphere, 250, 200, 1.0f);
  const std::string path = ::testing::TempDir() + "meshvane_host_repeat_" + std::to_string(getpid()) + ".obj";
  for (Meshvane::IMeshvaneMesh* mesh : {sample, sphere}) {
    ASSERT_TRUE(mesh->WriteOBJ(path.c_str()));
    const std::string first = ReadFile(path);
    ASSERT_FALSE(first.empty());
    for (int call = 1; call < 4; ++call) {
      ASSERT_TRUE(mesh->WriteOBJ(path.c_str()));
      EXPECT_TRUE(ReadFile(path) == first) << "call " << call << " wrote other bytes";
    }
  }
  std::remove(path.c_str());
  sdk->DeallocMesh(sphere);
  sdk->DeallocMesh(sample);
}

}  // namespace
