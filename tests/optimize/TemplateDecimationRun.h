// Running a template decimator as the drivers of the geometric and attribute strategies run it:
// the unique-vertex buffer over the input (the drivers' builder settings), the fill, the
// parameters the mapper makes from the settings, the skin rows, the run, the output positions and
// remap, the output skin weights and the write-back, into a mesh built aside and swapped into the
// output. No output finishing (degenerate faces, normals) follows, so the output shows exactly
// what the decimator wrote.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "mesh/MeshvaneMesh.h"
#include "meshops/VertexBufferBuilder.h"
#include "optimize/DecimationDriverSupport.h"
#include "optimize/DecimationParameterMapper.h"
#include "optimize/MeshBuildParameters.h"
#include "optimize/OptimizeOperation.h"
#include "optimize/PositionRemap.h"
#include "optimize/VertexAttributeLayout.h"
#include "optimize/decimation/MeshDecimation.h"
#include "optimize/decimation/MeshDecimationMeshIO.h"

namespace optimizetest {

using namespace Meshvane;

inline OptimizeSettings StrategySettings(bool attributeAware) {
  OptimizeSettings s;
  s.AlgorithmStrategy = static_cast<uint32_t>(attributeAware ? OptimizeAlgorithmStrategy::AttributeQuadric
                                                             : OptimizeAlgorithmStrategy::GeometricQuadric);
  return s;
}

template <class D>
struct TemplateRun {
  std::unique_ptr<D> decimator = std::make_unique<D>();
  VertexAttributePresence presence;
  VertexAttributeLayout layout;
  DecimationOutcome outcome{false, false};
  std::vector<uint32_t> remap;
  bool skinned = false;

  // The builder, the fill, the mapped parameters and the skin rows.
  void Fill(const MeshvaneMesh& input, const OptimizeSettings& settings, double scale = 1.0, bool verbose = false) {
    presence = GetVertexAttributePresence(&input);
    layout = BuildVertexAttributeLayout(presence);
    ASSERT_EQ(layout.size(), D::kAttributeCount);
    MeshBuildParameters build;
    build.meshBuildScaleFactor = scale;
    const OptimizeOperation operation(nullptr);
    ASSERT_TRUE(MapDecimationParameters(settings, build, operation, nullptr, layout, nullptr, decimator->_parameters));
    VertexBufferBuilder builder(&input);
    builder.Settings = DecimationVertexBufferSettings(settings, D::kAttributeAware, true, true);
    builder.WorkerCount = 4;  // the grouping depends on it
    ASSERT_TRUE(FillDecimatorFromVertexBuffer(builder, *decimator, settings, build, presence, layout, verbose));
    skinned = input.SkinnedVertexData.IsInitialized();
    if (skinned) {
      ASSERT_TRUE(BuildDecimatorSkinRows(builder.SkinnedVertexData, static_cast<uint32_t>(decimator->_vertices.size()),
                                         nullptr, decimator->_skinningData));
    }
  }

  // Fill, `configure`, the run to `target`, and the output.
  void Run(const MeshvaneMesh& input, MeshvaneMesh& output, uint32_t target, const OptimizeSettings& settings,
           double scale = 1.0, const std::function<void(D&)>& configure = nullptr) {
    Fill(input, settings, scale);
    if (configure) configure(*decimator);
    outcome = decimator->Decimate(target);
    WriteBack(output, scale);
  }

  void WriteBack(MeshvaneMesh& output, double scale = 1.0) {
    const D& d = *decimator;
    MeshvaneMesh written;
    GenerateRemapBufferForPositions(d._vertices, written.VertexPositions, remap, d, 0.0, 1.0 / scale);
    if (skinned)
      WriteOutputSkinWeights(d._skinningData, remap, static_cast<uint32_t>(written.VertexPositions.size()),
                             d._skinningData.InfluencesPerVertex, SkeletonOptimizeSettings{},
                             written.SkinnedVertexData);
    written.FrontFaceWindingOrder = static_cast<int32_t>(presence.FrontFaceWindingOrder);
    written.MeshFormatType = static_cast<int32_t>(presence.MeshFormatType);
    written.WedgeTangents.assign(3 * d._faces.size(), MeshvaneVector3<float>(1, 0, 0));
    written.WedgeBinormals.assign(3 * d._faces.size(), MeshvaneVector3<float>(0, 1, 0));
    WriteDecimatedMesh(&written, d, remap, presence, layout);
    output.SwapArrays(written);
    output.FrontFaceWindingOrder = written.FrontFaceWindingOrder;
    output.MeshFormatType = written.MeshFormatType;
  }
};

}  // namespace optimizetest
