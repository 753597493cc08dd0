// The remeshing's occlusion shell (BuildUnsignedDistanceShell with the shell's own settings) at
// resolution 256, with and without the pretest that skips the full hidden-face cull when a cull
// from an eighth of its views already proves the 2 % rule will reject it. Inputs: a closed bumpy
// torus of 7,200 triangles (nothing hidden: rejected), an open tube of 2,000 triangles (a cup
// without a bottom: rejected), the tube with a closed bottom (a cup: its inside is seen, rejected)
// and a deep narrow cup (its lower inside is hidden: caps built, the pretest's cost added).
// Reported per input: wall and CPU time of both ways, the outcome and whether the caps are equal.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../examples/GeneratedMeshes.h"
#include "core/Stopwatch.h"
#include "mesh/MeshvaneMesh.h"
#include "remesh/SurfaceConstruction.h"

using namespace Meshvane;

namespace {

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec) +
         1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

MeshvaneMesh Input(int which) {
  MeshvaneMesh mesh;
  if (which == 0) {
    generated::FillBumpyTorus(&mesh, 60);
  } else {
    // A tube of 2,000 triangles; the last input is ten times as deep and narrow.
    if (which == 3) {
      generated::FillCylinder(&mesh, 40, 25, 0.2f, 4.0f);
    } else {
      generated::FillCylinder(&mesh, 40, 25, 1.0f, 2.0f);
    }
    if (which >= 2) {
      // A fan over the bottom ring closes the tube into a cup.
      const uint32_t centre = mesh.GetVertexCount();
      mesh.VertexPositions.emplace_back(0.0f, 0.0f, 0.0f);
      for (uint32_t i = 0; i < 40; ++i) mesh.WedgeIndices.insert(mesh.WedgeIndices.end(), {centre, i + 1, i});
      mesh.WedgeNormals.clear();
      mesh.WedgeTangents.clear();
      mesh.WedgeBinormals.clear();
      mesh.WedgeTexCoords[0].clear();
      mesh.FaceMaterialIndices.assign(mesh.GetFaceCount(), 0);
      mesh.FaceSmoothingGroups.assign(mesh.GetFaceCount(), 0);
    }
  }
  // The remeshing scales small inputs up before building its fields.
  for (auto& p : mesh.VertexPositions) p *= 100.0f;
  return mesh;
}

void BM_OcclusionShell(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const char* names[] = {"closed torus", "open tube", "cup", "deep cup"};
  const MeshvaneMesh input = Input(which);
  DistanceFieldSettings fieldSettings;
  fieldSettings.ResolutionX = fieldSettings.ResolutionY = fieldSettings.ResolutionZ = 256;
  fieldSettings.FitVoxelsToResolution = true;
  for (auto _ : state) {
    MeshvaneMesh caps[2];
    bool built[2];
    double wall[2], cpu[2];
    for (int pretest = 0; pretest < 2; ++pretest) {
      SurfaceConstructionSettings settings = OcclusionShellSurfaceSettings();
      if (!pretest) settings.MinimumCulledFaceRatio = 0.0f;
      SparseDistanceField field(nullptr);
      const double cpuBefore = ProcessCpuSeconds();
      Stopwatch watch;
      built[pretest] = BuildUnsignedDistanceShell(&input, &caps[pretest], &field, fieldSettings, {}, settings);
      wall[pretest] = watch.Seconds();
      cpu[pretest] = ProcessCpuSeconds() - cpuBefore;
    }
    state.SetIterationTime(wall[1]);
    state.counters["full_s"] = wall[0];
    state.counters["pretest_s"] = wall[1];
    state.counters["full_cpu_s"] = cpu[0];
    state.counters["pretest_cpu_s"] = cpu[1];
    const bool same = built[0] == built[1] && caps[0].VertexPositions == caps[1].VertexPositions &&
                      caps[0].WedgeIndices == caps[1].WedgeIndices;
    std::printf("shell of %s (%u triangles): full cull %.2f s (%.1f CPU-s), with pretest %.2f s (%.1f CPU-s), %s, %s\n",
                names[which], input.GetFaceCount(), wall[0], cpu[0], wall[1], cpu[1],
                built[1] ? "caps built" : "rejected", same ? "same result" : "RESULTS DIFFER");
  }
}

}  // namespace

BENCHMARK(BM_OcclusionShell)->ArgName("input")->DenseRange(0, 3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
