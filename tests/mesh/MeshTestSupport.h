// Log capture and small mesh builders shared by the mesh tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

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
};

// The text of the fatal error the call raises, or "" when it returns normally.
inline std::string FatalErrorText(const std::function<void()>& call) {
  try {
    call();
  } catch (std::runtime_error* error) {
    std::string text = error->what();
    delete error;
    return text;
  } catch (std::logic_error* error) {
    std::string text = error->what();
    delete error;
    return text;
  }
  return "";
}

// A valid mesh of vertexCount vertices and the given wedge indices: normals, tangent frame,
// texture channel 0 and both face arrays at their lengths.
inline void FillValidMesh(Meshvane::MeshvaneMesh& mesh, uint32_t vertexCount, const std::vector<uint32_t>& wedges) {
  using namespace Meshvane;
  mesh.Clear();
  mesh.VertexPositions.resize(vertexCount);
  for (uint32_t v = 0; v < vertexCount; ++v) mesh.VertexPositions[v] = MeshvaneVector3<float>(float(v), float(v % 2), 0.0f);
  mesh.WedgeIndices = wedges;
  const size_t w = wedges.size();
  mesh.WedgeNormals.assign(w, MeshvaneVector3<float>(0, 0, 1));
  mesh.WedgeTangents.assign(w, MeshvaneVector3<float>(1, 0, 0));
  mesh.WedgeBinormals.assign(w, MeshvaneVector3<float>(0, 1, 0));
  mesh.WedgeTexCoords[0].assign(w, MeshvaneVector2<float>(0.5f, 0.5f));
  mesh.FaceMaterialIndices.assign(w / 3, 0);
  mesh.FaceSmoothingGroups.assign(w / 3, 0u);
}

}  // namespace meshtest
