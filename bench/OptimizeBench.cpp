// Every strategy against meshoptimizer 1.2 (position-only or attribute simplifier) on the seamed
// 1M-triangle sphere, a noisy 871k-triangle scan and a seamed scan-like 328k-triangle blob (a box
// projection's texture) to 10 %: both times, their ratio, both errors of each, our peak memory per
// input triangle.
// The staged strategy (4) against strategy 0 on the 1M-triangle seamed sphere (N = 5) to 10 % and
// 1 %, and the staged strategy's time on a target it cannot reach (an open grid with locked
// borders). Strategies 0 and 1 on a 1M-triangle seamed sphere (smooth normals, a UV channel with its
// longitude seam: N = 5; and the same with every channel: N = 35) reduced to 10 %, with strategy 2
// on the same mesh in the same run for a ratio: triangles removed per second, peak resident memory
// above the input and the bytes per input triangle it makes. The position-only strategy on a
// 1M-triangle closed sphere reduced to 10%, the position-only
// decimator on the same sphere skinned to 16 joints (four influences a vertex, blending by
// latitude) as a skinned driver runs it (skin rows in, blended through the collapses, the remap's
// weight test, the output skin table), and the strategy on an unwelded 1M-triangle bumpy torus (every face on vertices of its own, so every vertex has five co-located
// partners): triangles removed per second, and the peak resident memory of the run above what the
// input already takes. (Not an unwelded copy of the sphere: its poles would become groups of 1000
// co-located copies, on which the set-up's border classification grows with the fourth power of
// the group size and runs for many minutes.)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "../examples/GeneratedMeshes.h"
#include "../tests/support/SurfaceDistance.h"
#include "BenchMemory.h"
#include "DecimatorBenchMeshes.h"
#include "mesh/MeshvaneMesh.h"
#include "optimize/DecimationDriverSupport.h"
#include "optimize/DecimationParameterMapper.h"
#include "optimize/MeshBuildParameters.h"
#include "optimize/OptimizeOperation.h"
#include "optimize/PositionRemap.h"
#include "optimize/VertexAttributeLayout.h"
#include "optimize/decimation/FaceTurnTest.h"
#include "optimize/decimation/PositionOnlyDecimation.h"

#ifdef MESHVANE_BENCH_MESHOPTIMIZER
#include <meshoptimizer.h>
#endif

using namespace Meshvane;
using decimatorbench::SeamedSphereEveryChannel;
using decimatorbench::UnweldedTorus;

namespace {

// 2 x 1000 x 500 = 1,000,000 triangles.
const MeshvaneMesh& Sphere() {
  static const MeshvaneMesh mesh = [] {
    MeshvaneMesh m;
    generated::FillUvSphere(&m, 1000, 500, 1.0f);
    return m;
  }();
  return mesh;
}

// Joint j sits at latitude band j of 16; a vertex weighs the four bands nearest to it.
const MeshvaneMesh& SkinnedSphere() {
  static const MeshvaneMesh mesh = [] {
    MeshvaneMesh m = Sphere();
    const uint32_t vertices = static_cast<uint32_t>(m.VertexPositions.size());
    m.SkinnedVertexData.Resize(vertices, 4);
    for (uint32_t v = 0; v < vertices; ++v) {
      const float band = (m.VertexPositions[v].z + 1.0f) * 7.5f;
      const int first = std::clamp(static_cast<int>(band) - 1, 0, 12);
      float weights[4], sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += weights[k] = 1.0f / (1.0f + std::fabs(band - static_cast<float>(first + k)));
      MeshvaneJointWeight* entries = m.SkinnedVertexData.GetVertexWeights(v);
      for (int k = 0; k < 4; ++k) entries[k] = MeshvaneJointWeight{first + k, weights[k] / sum};
    }
    return m;
  }();
  return mesh;
}

using benchmemory::ResetPeakMemory;
using benchmemory::StatusKilobytes;

void PositionOnlyToTenPercent(benchmark::State& state, const MeshvaneMesh& input) {
  OptimizeSettings settings;
  settings.AlgorithmStrategy = static_cast<uint32_t>(OptimizeAlgorithmStrategy::PositionOnly);
  settings.TargetTriangleRatio = 0.1f;
  double removed = 0.0, peakAboveStart = 0.0;
  for (auto _ : state) {
    MeshvaneMesh output;
    const double before = StatusKilobytes("VmRSS");
    ResetPeakMemory();
    OptimizeOperation operation(nullptr);
    const OptimizeResult result = operation.Execute(&input, &output, settings);
    peakAboveStart = std::max(peakAboveStart, StatusKilobytes("VmHWM") - before);
    if (!result.Success) state.SkipWithError("optimization failed");
    removed += static_cast<double>(input.GetFaceCount()) - output.GetFaceCount();
  }
  state.counters["triangles_removed_per_s"] = benchmark::Counter(removed, benchmark::Counter::kIsRate);
  state.counters["peak_MiB_above_input"] = peakAboveStart / 1024.0;
  state.counters["input_triangles"] = input.GetFaceCount();
}

void BM_PositionOnlyToTenPercent(benchmark::State& state) { PositionOnlyToTenPercent(state, Sphere()); }
void BM_PositionOnlyDecimatorSkinnedToTenPercent(benchmark::State& state) {
  const MeshvaneMesh& input = SkinnedSphere();
  const VertexAttributePresence presence = GetVertexAttributePresence(&input);
  const VertexAttributeLayout layout = BuildVertexAttributeLayout(presence);
  OptimizeSettings settings;
  settings.AlgorithmStrategy = static_cast<uint32_t>(OptimizeAlgorithmStrategy::PositionOnly);
  const OptimizeOperation operation(nullptr);
  MeshBuildParameters parameters;
  parameters.meshBuildScaleFactor = 1.0;
  double peakAboveStart = 0.0;
  for (auto _ : state) {
    MeshvaneMesh output;
    const double before = StatusKilobytes("VmRSS");
    ResetPeakMemory();
    auto d = std::make_unique<PositionOnlyDecimation>();
    if (!MapDecimationParameters(settings, parameters, operation, nullptr, layout, nullptr, d->_parameters))
      state.SkipWithError("parameters refused");
    d->FillFromMesh(&input, parameters, presence);
    if (!BuildDecimatorSkinRows(input.SkinnedVertexData, static_cast<uint32_t>(input.VertexPositions.size()), nullptr,
                                d->_skinningData))
      state.SkipWithError("skin rows refused");
    d->Decimate(static_cast<uint32_t>(input.GetFaceCount() / 10));
    std::vector<uint32_t> remap;
    GenerateRemapBufferForPositions(d->_vertices, output.VertexPositions, remap, *d, 0.0, 1.0);
    WriteOutputSkinWeights(d->_skinningData, remap, static_cast<uint32_t>(output.VertexPositions.size()), 4,
                           SkeletonOptimizeSettings{}, output.SkinnedVertexData);
    peakAboveStart = std::max(peakAboveStart, StatusKilobytes("VmHWM") - before);
  }
  state.counters["peak_MiB_above_input"] = peakAboveStart / 1024.0;
}
void BM_PositionOnlyUnweldedTorusToTenPercent(benchmark::State& state) {
  PositionOnlyToTenPercent(state, UnweldedTorus());
}

// Strategy 0 or 1 (the first argument) on the seamed sphere with one UV channel or every channel
// (the second, N), to 10 %, and strategy 2 on the same mesh: both rates and their ratio.
void BM_StrategyAgainstPositionOnly(benchmark::State& state) {
  const uint32_t strategy = static_cast<uint32_t>(state.range(0));
  const MeshvaneMesh& input = state.range(1) == 35 ? SeamedSphereEveryChannel() : decimatorbench::SeamedSphere();
  auto run = [&](uint32_t which, double& seconds, double& peakMiB, double& removed) {
    OptimizeSettings settings;
    settings.AlgorithmStrategy = which;
    settings.TargetTriangleRatio = 0.1f;
    MeshvaneMesh output;
    OptimizeOperation operation(nullptr);
    benchmemory::PeakMemoryScope memory;
    OptimizeResult result;
    seconds += decimatorbench::Milliseconds([&] { result = operation.Execute(&input, &output, settings); }) / 1000.0;
    peakMiB = std::max(peakMiB, memory.PeakMiB());
    if (!result.Success) state.SkipWithError("optimization failed");
    removed += static_cast<double>(input.GetFaceCount()) - output.GetFaceCount();
  };
  double ours = 0.0, reference = 0.0, ourPeak = 0.0, referencePeak = 0.0, ourRemoved = 0.0, referenceRemoved = 0.0;
  for (auto _ : state) {
    run(strategy, ours, ourPeak, ourRemoved);
    run(static_cast<uint32_t>(OptimizeAlgorithmStrategy::PositionOnly), reference, referencePeak, referenceRemoved);
  }
  state.counters["triangles_removed_per_s"] = ourRemoved / ours;
  state.counters["strategy2_triangles_removed_per_s"] = referenceRemoved / reference;
  state.counters["time_ratio_to_strategy2"] = ours / reference;
  state.counters["peak_MiB_above_input"] = ourPeak;
  state.counters["bytes_per_input_triangle"] = ourPeak * 1048576.0 / input.GetFaceCount();
  state.counters["strategy2_peak_MiB_above_input"] = referencePeak;
}

// The staged strategy (4, default settings) against strategy 0 on the seamed sphere (N = 5), to
// the given per-mille of its faces, the two alternating: the time ratio of each pair (min and
// median), triangles removed per second and peak resident memory above the input of each.
void BM_SmartStagedAgainstStrategyZero(benchmark::State& state) {
  const MeshvaneMesh& input = decimatorbench::SeamedSphere();
  const float ratio = static_cast<float>(state.range(0)) / 1000.0f;
  auto run = [&](uint32_t strategy, double& peakMiB, double& removed) {
    OptimizeSettings settings;
    settings.AlgorithmStrategy = strategy;
    settings.TargetTriangleRatio = ratio;
    MeshvaneMesh output;
    OptimizeOperation operation(nullptr);
    benchmemory::PeakMemoryScope memory;
    OptimizeResult result;
    const double seconds =
        decimatorbench::Milliseconds([&] { result = operation.Execute(&input, &output, settings); }) / 1000.0;
    peakMiB = std::max(peakMiB, memory.PeakMiB());
    if (!result.Success) state.SkipWithError("optimization failed");
    removed = static_cast<double>(input.GetFaceCount()) - output.GetFaceCount();
    return seconds;
  };
  std::vector<double> ratios;
  double staged = 0.0, zero = 0.0, stagedPeak = 0.0, zeroPeak = 0.0, stagedRemoved = 0.0, zeroRemoved = 0.0;
  for (auto _ : state) {
    const double s = run(static_cast<uint32_t>(OptimizeAlgorithmStrategy::SmartStaged), stagedPeak, stagedRemoved);
    const double z = run(static_cast<uint32_t>(OptimizeAlgorithmStrategy::AttributeQuadric), zeroPeak, zeroRemoved);
    staged += s;
    zero += z;
    ratios.push_back(s / z);
  }
  std::sort(ratios.begin(), ratios.end());
  const double runs = static_cast<double>(ratios.size());
  state.counters["strategy4_s"] = staged / runs;
  state.counters["strategy0_s"] = zero / runs;
  state.counters["time_ratio_min"] = ratios.front();
  state.counters["time_ratio_median"] = ratios[ratios.size() / 2];
  state.counters["strategy4_triangles_removed_per_s"] = stagedRemoved * runs / staged;
  state.counters["strategy0_triangles_removed_per_s"] = zeroRemoved * runs / zero;
  state.counters["strategy4_peak_MiB_above_input"] = stagedPeak;
  state.counters["strategy0_peak_MiB_above_input"] = zeroPeak;
}

// The staged strategy on a target it cannot reach: an open bumpy grid of 64 x 64 quads with locked
// borders, to 4 faces, where the iterative stage may use all its 500 iterations.
void BM_SmartStagedUnreachableTarget(benchmark::State& state) {
  static const MeshvaneMesh input = [] {
    MeshvaneMesh m;
    generated::FillGrid(&m, 64, 1.0f);
    for (MeshvaneVector3<float>& p : m.VertexPositions) p.z = 0.05f * std::sin(20.0f * p.x) * std::sin(17.0f * p.y);
    return m;
  }();
  OptimizeSettings settings;
  settings.LockBorders = true;
  settings.TargetTriangleCount = 4;
  uint32_t faces = 0;
  for (auto _ : state) {
    MeshvaneMesh output;
    OptimizeOperation operation(nullptr);
    if (!operation.Execute(&input, &output, settings).Success) state.SkipWithError("optimization failed");
    faces = output.GetFaceCount();
  }
  state.counters["input_faces"] = static_cast<double>(input.GetFaceCount());
  state.counters["output_faces"] = static_cast<double>(faces);
}

// Strategy 2 and meshoptimizer's simplifier on the same positions and triangles, to 10 %, in one
// run: both times and their ratio.
void BM_PositionOnlyAgainstMeshoptimizer(benchmark::State& state) {
#ifndef MESHVANE_BENCH_MESHOPTIMIZER
  state.SkipWithError("meshoptimizer 1.2 (the shared peers' copy) is not built in: no reference");
  for (auto _ : state) {
  }
#else
  const MeshvaneMesh& input = Sphere();
  OptimizeSettings settings;
  settings.AlgorithmStrategy = static_cast<uint32_t>(OptimizeAlgorithmStrategy::PositionOnly);
  settings.TargetTriangleRatio = 0.1f;
  double ours = 0.0, peer = 0.0;
  size_t peerTriangles = 0, ourTriangles = 0;
  for (auto _ : state) {
    MeshvaneMesh output;
    OptimizeOperation operation(nullptr);
    ours += decimatorbench::Milliseconds([&] { operation.Execute(&input, &output, settings); }) / 1000.0;
    ourTriangles = output.GetFaceCount();
    std::vector<uint32_t> destination(input.WedgeIndices.size());
    peer += decimatorbench::Milliseconds([&] {
              peerTriangles = meshopt_simplify(destination.data(), input.WedgeIndices.data(), input.WedgeIndices.size(),
                                               &input.VertexPositions[0].x, input.VertexPositions.size(),
                                               sizeof(MeshvaneVector3<float>), input.WedgeIndices.size() / 10, 1e30f,
                                               0, nullptr) / 3;
            }) / 1000.0;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["ours_s"] = ours / runs;
  state.counters["meshopt_s"] = peer / runs;
  state.counters["ratio"] = ours / peer;
  state.counters["our_triangles"] = static_cast<double>(ourTriangles);
  state.counters["meshopt_triangles"] = static_cast<double>(peerTriangles);
#endif
}

// A scan-like surface of about 871,000 triangles: the height field with holes of FillScanSurface
// on 678 x 678 quads, every vertex moved along z by noise of up to 0.15 % of the side (the classic
// linear congruential sequence, seed 7), smooth normals from the noisy positions, channel 0 (x, y).
const MeshvaneMesh& NoisyScan() {
  static const MeshvaneMesh mesh = [] {
    MeshvaneMesh m;
    generated::FillScanSurface(&m, 678);
    uint32_t state = 7;
    std::vector<MeshvaneVector3<double>> positions(m.VertexPositions.size());
    for (size_t v = 0; v < positions.size(); ++v) {
      state = state * 214013u + 2531011u;
      const double noise = (double((state >> 16) & 0x7fffu) / 32767.0 - 0.5) * 0.003;
      MeshvaneVector3<float>& p = m.VertexPositions[v];
      p.z = static_cast<float>(p.z + noise);
      positions[v] = MeshvaneVector3<double>(p.x, p.y, p.z);
    }
    const std::vector<MeshvaneVector3<float>> normals = generated::SmoothVertexNormals(positions, m.WedgeIndices);
    for (size_t w = 0; w < m.WedgeIndices.size(); ++w) m.WedgeNormals[w] = normals[m.WedgeIndices[w]];
    return m;
  }();
  return mesh;
}

// A seamed scan-like closed shape of 327,680 triangles: the bumpy blob of FillBumpyBlob split 7
// times, smooth normals, channel 0 from a host's box projection, so short seams run around the
// many small charts where the projection's axis changes.
const MeshvaneMesh& SeamedBlob() {
  static const MeshvaneMesh mesh = [] {
    MeshvaneMesh m;
    generated::FillBumpyBlob(&m, 7);
    return m;
  }();
  return mesh;
}

#ifdef MESHVANE_BENCH_MESHOPTIMIZER
// The peer's input for the attribute simplifier: one vertex per distinct (position, normal, UV)
// wedge, eight floats each, and the triangles over them.
struct PeerAttributeMesh {
  std::vector<float> vertices;  // x y z nx ny nz u v
  std::vector<uint32_t> indices;
  size_t vertexCount = 0;
};
constexpr size_t kPeerStride = 8;

PeerAttributeMesh BuildPeerAttributeMesh(const MeshvaneMesh& m) {
  const size_t wedges = m.WedgeIndices.size();
  std::vector<float> stream(wedges * kPeerStride);
  for (size_t w = 0; w < wedges; ++w) {
    const MeshvaneVector3<float>& p = m.VertexPositions[m.WedgeIndices[w]];
    const MeshvaneVector3<float>& n = m.WedgeNormals[w];
    const MeshvaneVector2<float>& t = m.WedgeTexCoords[0][w];
    const float values[kPeerStride] = {p.x, p.y, p.z, n.x, n.y, n.z, t.x, t.y};
    std::copy(values, values + kPeerStride, &stream[w * kPeerStride]);
  }
  PeerAttributeMesh peer;
  std::vector<uint32_t> remap(wedges);
  peer.vertexCount =
      meshopt_generateVertexRemap(remap.data(), nullptr, wedges, stream.data(), wedges, kPeerStride * sizeof(float));
  peer.vertices.resize(peer.vertexCount * kPeerStride);
  meshopt_remapVertexBuffer(peer.vertices.data(), stream.data(), wedges, kPeerStride * sizeof(float), remap.data());
  peer.indices.resize(wedges);
  meshopt_remapIndexBuffer(peer.indices.data(), nullptr, wedges, remap.data());
  return peer;
}
#endif

// Every strategy (the first argument) against the peer on the same mesh (the second: 0 the
// seamed 1M-triangle sphere, 1 the noisy 871k scan, 2 the seamed 328k blob), both to a tenth of
// the faces, the two
// interleaved in one run: strategy 2 against meshoptimizer's position-only simplifier, the others
// against its attribute simplifier with the normal and UV (weights 1). Both times and their
// ratio, our calling thread's CPU time (steadier than the wall time on a loaded machine), both
// errors of each (the root mean square of the surface distance both ways, and the largest
// distance either way, over the input's box diagonal), both face counts, and our peak resident
// memory above the input per input triangle.
void BM_StrategyAgainstMeshoptimizer(benchmark::State& state) {
  const uint32_t strategy = static_cast<uint32_t>(state.range(0));
  const MeshvaneMesh& input =
      state.range(1) == 0 ? decimatorbench::SeamedSphere() : state.range(1) == 1 ? NoisyScan() : SeamedBlob();
  OptimizeSettings settings;
  settings.AlgorithmStrategy = strategy;
  settings.TargetTriangleRatio = 0.1f;
  MeshvaneMesh output;
  double ours = 0.0, ourThreadCpu = 0.0, ourPeak = 0.0;
#ifdef MESHVANE_BENCH_MESHOPTIMIZER
  const bool positionOnly = strategy == static_cast<uint32_t>(OptimizeAlgorithmStrategy::PositionOnly);
  const PeerAttributeMesh peerInput = positionOnly ? PeerAttributeMesh{} : BuildPeerAttributeMesh(input);
  const float attributeWeights[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  std::vector<uint32_t> destination(input.WedgeIndices.size());
  size_t peerIndexCount = 0;
  double peer = 0.0;
#endif
  for (auto _ : state) {
    {
      OptimizeOperation operation(nullptr);
      benchmemory::PeakMemoryScope memory;
      OptimizeResult result;
      ours += decimatorbench::Milliseconds([&] {
                ourThreadCpu +=
                    decimatorbench::ThreadCpuSeconds([&] { result = operation.Execute(&input, &output, settings); });
              }) / 1000.0;
      ourPeak = std::max(ourPeak, memory.PeakMiB());
      if (!result.Success) state.SkipWithError("optimization failed");
    }
#ifdef MESHVANE_BENCH_MESHOPTIMIZER
    const size_t target = input.WedgeIndices.size() / 10;
    peer += decimatorbench::Milliseconds([&] {
              if (positionOnly) {
                peerIndexCount = meshopt_simplify(destination.data(), input.WedgeIndices.data(),
                                                  input.WedgeIndices.size(), &input.VertexPositions[0].x,
                                                  input.VertexPositions.size(), sizeof(MeshvaneVector3<float>), target,
                                                  FLT_MAX, 0, nullptr);
              } else {
                peerIndexCount = meshopt_simplifyWithAttributes(
                    destination.data(), peerInput.indices.data(), peerInput.indices.size(), peerInput.vertices.data(),
                    peerInput.vertexCount, kPeerStride * sizeof(float), peerInput.vertices.data() + 3,
                    kPeerStride * sizeof(float), attributeWeights, 5, nullptr, target, FLT_MAX, 0, nullptr);
              }
            }) / 1000.0;
#endif
  }
  const double runs = static_cast<double>(state.iterations());
  const double diagonal = surfacedistance::BoxDiagonal(input);
  state.counters["ours_s"] = ours / runs;
  state.counters["ours_thread_cpu_s"] = ourThreadCpu / runs;
  state.counters["our_faces"] = static_cast<double>(output.GetFaceCount());
  state.counters["our_rms_per_diagonal"] = surfacedistance::SymmetricRms(output, input) / diagonal;
  state.counters["our_largest_per_diagonal"] = surfacedistance::Hausdorff(output, input) / diagonal;
  state.counters["our_bytes_per_input_triangle"] = ourPeak * 1048576.0 / input.GetFaceCount();
  state.counters["input_faces"] = static_cast<double>(input.GetFaceCount());
#ifdef MESHVANE_BENCH_MESHOPTIMIZER
  MeshvaneMesh peerOutput;
  if (positionOnly) {
    peerOutput.VertexPositions = input.VertexPositions;
  } else {
    peerOutput.VertexPositions.resize(peerInput.vertexCount);
    for (size_t v = 0; v < peerInput.vertexCount; ++v)
      peerOutput.VertexPositions[v] = MeshvaneVector3<float>(
          peerInput.vertices[v * kPeerStride], peerInput.vertices[v * kPeerStride + 1], peerInput.vertices[v * kPeerStride + 2]);
  }
  peerOutput.WedgeIndices.assign(destination.begin(), destination.begin() + peerIndexCount);
  state.counters["meshopt_s"] = peer / runs;
  state.counters["ratio"] = ours / peer;
  state.counters["meshopt_faces"] = static_cast<double>(peerOutput.GetFaceCount());
  state.counters["meshopt_rms_per_diagonal"] = surfacedistance::SymmetricRms(peerOutput, input) / diagonal;
  state.counters["meshopt_largest_per_diagonal"] = surfacedistance::Hausdorff(peerOutput, input) / diagonal;
#else
  state.SetLabel("meshoptimizer 1.2 (the shared peers' copy) is not built in: no reference");
#endif
}

// The last sweep of the flip test on rings of `size` faces around a collapse (the first argument),
// one face at a time (second argument 0) or four side by side (1, where the processor has AVX2):
// 4096 rings whose faces all keep their orientation, as nearly every ring does, spread over a few
// megabytes like the faces of a large mesh. Time per ring.
void BM_FlipTestRings(benchmark::State& state) {
  const uint32_t size = static_cast<uint32_t>(state.range(0));
  const bool fourLanes = state.range(1) != 0;
  if (fourLanes && !processorfeatures::kHasAvx2) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  constexpr uint32_t kRings = 4096;
  std::mt19937 random(17);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<DecimationFace> faces(kRings * size);
  std::vector<DecimationVector> positions(2 * kRings * size), targets(kRings);
  std::vector<faceturn::RingFace> ring(kRings * size);
  for (uint32_t r = 0; r < kRings; ++r) {
    targets[r] = DecimationVector(unit(random), unit(random), unit(random)) * 0.1;
    for (uint32_t k = 0; k < size; ++k) {
      const uint32_t i = r * size + k;
      const DecimationVector d1(unit(random), unit(random), unit(random)), d2(unit(random), unit(random), unit(random));
      positions[2 * i] = targets[r] + d1;
      positions[2 * i + 1] = targets[r] + d2;
      faces[i] = DecimationFace{};
      faces[i].Normal = Normalized(d1.Cross(d2));
      ring[i] = {&faces[i], {2 * i, 2 * i + 1}};
    }
  }
  uint32_t turned = 0;
  for (auto _ : state)
    for (uint32_t r = 0; r < kRings; ++r) {
#if defined(__x86_64__) && defined(__GNUC__)
      if (fourLanes) {
        turned += faceturn::AnyTurnsOverAvx2(&ring[r * size], size, positions.data(), targets[r], 0.0);
        continue;
      }
#endif
      turned += faceturn::AnyTurnsOverOneByOne(&ring[r * size], size, positions.data(), targets[r], 0.0);
    }
  benchmark::DoNotOptimize(turned);
  state.counters["seconds_per_ring"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRings, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (turned != 0) state.SkipWithError("a ring of kept faces turned over");
}

}  // namespace

BENCHMARK(BM_FlipTestRings)->ArgNames({"faces", "four_lanes"})->ArgsProduct({{6, 12, 24}, {0, 1}});
BENCHMARK(BM_StrategyAgainstMeshoptimizer)
    ->ArgNames({"strategy", "mesh"})
    ->ArgsProduct({{2, 0, 1, 3, 4}, {0, 1, 2}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_StrategyAgainstPositionOnly)
    ->Args({0, 5})
    ->Args({1, 5})
    ->Args({0, 35})
    ->Args({1, 35})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_SmartStagedAgainstStrategyZero)->Arg(100)->Arg(10)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SmartStagedUnreachableTarget)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PositionOnlyAgainstMeshoptimizer)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_PositionOnlyToTenPercent)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_PositionOnlyDecimatorSkinnedToTenPercent)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_PositionOnlyUnweldedTorusToTenPercent)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
