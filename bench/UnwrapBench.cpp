// The chart-partition unwrap (UnwrapWithCharts, as Execute runs it) of the 199,712-triangle bumpy
// torus and the 200,458-triangle scan-like surface at 4096 x 4096 and of the 37,538-triangle torus
// at 2048 x 2048, gutter 2, ShadingImportance 3, 4 and 5 (maximum stretch 0.2, 0.1, 0.05); and the
// shell strategies (UnwrapByShellGrowing, which AutoSelect takes at this size, and
// UnwrapHardSurface) with stitching on, on the two 200k meshes at 4096 x 4096, gutter 2,
// ShadingImportance 3 and 5.
//
// Each case runs three times in an arena of one thread and three times in an arena of sixteen and
// reports the minimum and median of each and the ratio of the medians; the phases of the fastest
// sixteen-thread run (face adjacency, chart engine with the seam split, repacker, write-back with
// the normal-seam step); the chart count; the utilisation and the normalised L2 stretch measured
// by the independent layout checker; and the peak resident memory above the input. Every figure
// is printed beside its goal: the reference unwrapper took 31 s for a 202k-triangle scan at
// utilisation 0.725 and 3.2 s for a 37.6k-triangle model at utilisation 0.70 and stretch 1.003;
// the goals on 16 cores are ten times faster (3.1 s for about 200k triangles, 0.32 s for about
// 37.5k), utilisation 0.72 and stretch 1.05 in one setting. These are different meshes of similar
// size, so the ratios compare like with like only roughly. The layouts of both thread counts must
// be the same bit for bit.
//
// The scan comparison (BM_ScanUnwrap) unwraps scans with all three strategies at 1024 x 1024 in an
// arena of sixteen threads and xatlas (a bench-only peer compiled from its source) on the same
// mesh in the same run, and prints both times, their ratio, and the utilisation, L2 stretch and
// smallest gap between shells of both layouts by the same checker. Scans are the PLY, OBJ and OFF
// files of the folder given as --scans=FOLDER; without it, three scan-like stand-ins: noisy
// spheres of 202,000 and 75,000 triangles with 1,500 and 300 duplicated faces (as scans have them:
// every edge of such a face is non-manifold), and a block of 17,264 triangles with 48 spherical
// holes whose chart partition (exact distances) has the goal of at most twice xatlas's time.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if MESHVANE_BENCH_XATLAS
#include <xatlas.h>
#endif

#include "../examples/GeneratedMeshes.h"
#include "../examples/MeshFileReaders.h"
#include "../tests/support/UvLayoutChecks.h"
#include "BenchMemory.h"
#include "mesh/MeshvaneMesh.h"
#include "uv/UnwrapOperation.h"

using namespace Meshvane;

namespace {

constexpr int kRuns = 3;
constexpr double kUtilisationGoal = 0.72;
constexpr double kStretchGoal = 1.05;

enum MeshKind { kTorus200k = 0, kScan200k = 1, kTorus37k = 2 };
const char* const kMeshNames[] = {"torus 199,712", "scan 200,458", "torus 37,538"};
const uint32_t kTextureSizes[] = {4096, 4096, 2048};
const double kTimeGoals[] = {3.1, 3.1, 0.32};

const MeshvaneMesh& Input(int kind) {
  static std::map<int, std::unique_ptr<MeshvaneMesh>> meshes;
  std::unique_ptr<MeshvaneMesh>& mesh = meshes[kind];
  if (!mesh) {
    mesh = std::make_unique<MeshvaneMesh>();
    if (kind == kTorus200k) generated::FillBumpyTorus(mesh.get(), 316);
    if (kind == kScan200k) generated::FillScanSurface(mesh.get(), 325);
    if (kind == kTorus37k) generated::FillBumpyTorus(mesh.get(), 137);
  }
  return *mesh;
}

struct Run {
  double seconds = 0.0, peakMiB = 0.0;
  UnwrapStatistics statistics;
  std::vector<MeshvaneVector2<float>> layout;
};

Run UnwrapOnce(const MeshvaneMesh& input, const UnwrapSettings& settings, int threads,
               UnwrapStrategyFunction strategy = UnwrapWithCharts) {
  Run run;
  MeshvaneMesh output;
  tbb::task_arena arena(threads);
  arena.execute([&] {
    UnwrapOperation operation(nullptr);
    benchmemory::PeakMemoryScope memory;
    const auto start = std::chrono::steady_clock::now();
    const bool success = strategy(operation, &input, &output, settings).Success;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMiB = memory.PeakMiB();
    run.statistics = operation.GetLastStatistics();
    if (!success) run.seconds = -1.0;
  });
  run.layout = output.WedgeTexCoords[0];
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Three runs in an arena of one thread and three in one of sixteen (layouts compared bit for bit,
// also between the runs on one thread), the fastest sixteen-thread layout measured by the checker,
// and the counters every case shares. False when a run failed or layouts differ (the state then
// carries the error).
bool MeasureUnwrap(benchmark::State& state, int kind, const UnwrapSettings& settings, UnwrapStrategyFunction strategy,
                   Run& fastest) {
  const MeshvaneMesh& input = Input(kind);
  std::vector<double> single, many;
  Run first;
  for (int i = 0; i < kRuns; ++i) {
    Run run = UnwrapOnce(input, settings, 1, strategy);
    if (run.seconds < 0.0) return state.SkipWithError("unwrap failed"), false;
    single.push_back(run.seconds);
    if (i == 0) {
      first = std::move(run);
    } else if (run.layout != first.layout) {
      return state.SkipWithError("layouts differ between runs"), false;
    }
  }
  for (int i = 0; i < kRuns; ++i) {
    Run run = UnwrapOnce(input, settings, 16, strategy);
    if (run.seconds < 0.0) return state.SkipWithError("unwrap failed"), false;
    many.push_back(run.seconds);
    if (run.layout != first.layout) return state.SkipWithError("layouts differ between thread counts"), false;
    if (i == 0 || run.seconds < fastest.seconds) fastest = std::move(run);
  }
  state.SetIterationTime(Median(many));

  MeshvaneMesh output = input;
  output.WedgeTexCoords[0] = fastest.layout;
  uvcheck::UvLayoutOptions options;
  options.width = static_cast<uint32_t>(fastest.statistics.width);
  options.height = static_cast<uint32_t>(fastest.statistics.height);
  options.gutterSearchTexels = 4.0;
  const uvcheck::UvLayoutReport report = uvcheck::CheckUvLayout(&output, options);

  state.counters["t1_min_s"] = *std::min_element(single.begin(), single.end());
  state.counters["t1_median_s"] = Median(single);
  state.counters["t16_min_s"] = *std::min_element(many.begin(), many.end());
  state.counters["t16_median_s"] = Median(many);
  state.counters["t1_over_t16"] = Median(single) / Median(many);
  state.counters["t16_over_goal"] = Median(many) / kTimeGoals[kind];
  state.counters["attempts"] = fastest.statistics.attempts;
  state.counters["layout_charts"] = report.chartCount;
  state.counters["utilisation"] = report.utilisation;
  state.counters["util_over_goal"] = report.utilisation / kUtilisationGoal;
  state.counters["stretch"] = report.stretch;
  state.counters["stretch_goal"] = kStretchGoal;
  state.counters["clean"] = report.IsClean(2.0 - 1e-3) ? 1.0 : 0.0;
  state.counters["peak_MiB"] = fastest.peakMiB;
  return true;
}

UnwrapSettings BenchSettings(int kind, UnwrapStrategyType strategy, uint32_t importance) {
  UnwrapSettings settings;
  settings.UnwrapStrategy = static_cast<uint32_t>(strategy);
  settings.TextureWidth = settings.TextureHeight = kTextureSizes[kind];
  settings.GutterSize = 2;
  settings.ShadingImportance = importance;
  return settings;
}

void BM_ChartPartitionUnwrap(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const uint32_t importance = static_cast<uint32_t>(state.range(1));
  const UnwrapSettings settings = BenchSettings(kind, UnwrapStrategyType::ChartPartition, importance);
  for (auto _ : state) {
    Run fastest;
    if (!MeasureUnwrap(state, kind, settings, UnwrapWithCharts, fastest)) return;
    const UnwrapStatistics& s = fastest.statistics;
    state.counters["adjacency_s"] = s.adjacencySeconds;
    state.counters["engine_s"] = s.partitionSeconds;
    state.counters["pack_s"] = s.packSeconds;
    state.counters["write_s"] = s.writeSeconds;
    state.counters["charts"] = double(s.chartCount);
    char label[64];
    snprintf(label, sizeof(label), "%s, level %u", kMeshNames[kind], importance);
    state.SetLabel(label);
  }
}

// The shell strategies with stitching on, as Execute runs them: the phases of the fastest
// sixteen-thread run (shell growth, both stitchings together, first pack, second pack) and the
// shell count before stitching.
void BM_ShellUnwrap(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const auto strategy = static_cast<UnwrapStrategyType>(state.range(1));
  const uint32_t importance = static_cast<uint32_t>(state.range(2));
  const UnwrapSettings settings = BenchSettings(kind, strategy, importance);
  const bool growing = strategy == UnwrapStrategyType::ShellGrowing;
  for (auto _ : state) {
    Run fastest;
    if (!MeasureUnwrap(state, kind, settings, growing ? UnwrapByShellGrowing : UnwrapHardSurface, fastest)) return;
    const UnwrapStatistics& s = fastest.statistics;
    state.counters["growth_s"] = s.growthSeconds;
    state.counters["stitch_s"] = s.stitchSeconds;
    state.counters["pack1_s"] = s.firstPackSeconds;
    state.counters["pack2_s"] = s.secondPackSeconds;
    state.counters["shells"] = double(s.shellCount);
    char label[96];
    snprintf(label, sizeof(label), "%s, %s, level %u", kMeshNames[kind], growing ? "shell growing" : "hard surface",
             importance);
    state.SetLabel(label);
  }
}

// ---- scans against xatlas ----

struct Scan {
  std::string name;
  std::unique_ptr<MeshvaneMesh> mesh;
  // The largest chart-partition time as a multiple of xatlas's, when the scan has a goal.
  double goalOverXatlas = 0.0;
};


// A sphere of rings x segments quads (fans at the poles) with radial noise of a few per cent at
// two scales, and `duplicates` faces spread over it appended again with the same corners.
void FillNoisySphere(MeshvaneMesh& mesh, uint32_t rings, uint32_t segments, uint32_t duplicates) {
  const double pi = 3.14159265358979323846;
  uint32_t state = 7u;
  const auto draw = [&state] {
    state = state * 1664525u + 1013904223u;
    return double(state >> 8) / double(1u << 24) - 0.5;
  };
  std::vector<MeshvaneVector3<float>> positions;
  positions.push_back({0.0f, 0.0f, 1.0f});
  for (uint32_t r = 1; r < rings; ++r) {
    const double theta = pi * r / rings;
    for (uint32_t s = 0; s < segments; ++s) {
      const double phi = 2.0 * pi * s / segments;
      const double radius = 1.0 + 0.03 * std::sin(5.0 * theta) * std::cos(7.0 * phi) + 0.004 * draw();
      positions.push_back({float(radius * std::sin(theta) * std::cos(phi)), float(radius * std::sin(theta) * std::sin(phi)),
                           float(radius * std::cos(theta))});
    }
  }
  positions.push_back({0.0f, 0.0f, -1.0f});
  const uint32_t south = uint32_t(positions.size() - 1);
  const auto at = [segments](uint32_t r, uint32_t s) { return 1 + (r - 1) * segments + s % segments; };
  std::vector<uint32_t> indices;
  for (uint32_t s = 0; s < segments; ++s) indices.insert(indices.end(), {0, at(1, s), at(1, s + 1)});
  for (uint32_t r = 1; r + 1 < rings; ++r) {
    for (uint32_t s = 0; s < segments; ++s) {
      indices.insert(indices.end(), {at(r, s), at(r + 1, s), at(r + 1, s + 1), at(r, s), at(r + 1, s + 1), at(r, s + 1)});
    }
  }
  for (uint32_t s = 0; s < segments; ++s) indices.insert(indices.end(), {at(rings - 1, s), south, at(rings - 1, s + 1)});
  const uint64_t faces = indices.size() / 3;
  for (uint32_t k = 0; k < duplicates; ++k) {
    const uint64_t f = (uint64_t(k) * 104729u + 17u) % faces;
    indices.insert(indices.end(), {indices[3 * f], indices[3 * f + 1], indices[3 * f + 2]});
  }
  mesh.Clear();
  mesh.VertexPositions = positions;
  mesh.WedgeIndices = indices;
}

// OFF: "OFF", counts, vertices, then polygons as fans from their first corner.
bool ReadOff(const std::string& path, meshfile::MeshFileData& data) {
  std::ifstream in(path);
  std::string word;
  if (!(in >> word) || word != "OFF") return false;
  uint64_t vertexCount = 0, faceCount = 0, edgeCount = 0;
  if (!(in >> vertexCount >> faceCount >> edgeCount)) return false;
  data.Positions.resize(vertexCount);
  for (auto& p : data.Positions) {
    if (!(in >> p.x >> p.y >> p.z)) return false;
  }
  for (uint64_t f = 0; f < faceCount; ++f) {
    uint32_t n = 0;
    if (!(in >> n) || n < 3) return false;
    std::vector<uint32_t> corners(n);
    for (auto& c : corners) {
      if (!(in >> c) || c >= vertexCount) return false;
    }
    std::string rest;
    std::getline(in, rest);
    for (uint32_t k = 1; k + 1 < n; ++k) data.Triangles.insert(data.Triangles.end(), {corners[0], corners[k], corners[k + 1]});
  }
  return true;
}

std::string& ScanFolder() {
  static std::string folder;
  return folder;
}

const std::vector<Scan>& Scans() {
  static std::vector<Scan> scans;
  if (!scans.empty()) return scans;
  if (!ScanFolder().empty()) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(ScanFolder())) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::string extension = file.extension().string();
      std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
      meshfile::MeshFileData data;
      std::string error;
      bool read = false;
      if (extension == ".off") {
        read = ReadOff(file.string(), data);
        if (!read) error = file.string() + ": not a readable OFF file";
      } else if (extension == ".ply" || extension == ".obj") {
        read = meshfile::ReadMeshFile(file.string(), data, error);
      } else {
        continue;
      }
      auto mesh = std::make_unique<MeshvaneMesh>();
      if (!read || !meshfile::FillMesh(data, mesh.get())) {
        std::fprintf(stderr, "skipped %s\n", error.empty() ? file.string().c_str() : error.c_str());
        continue;
      }
      // Only positions and faces take part, as in the peer's run.
      mesh->WedgeNormals.clear();
      mesh->WedgeTexCoords[0].clear();
      scans.push_back({file.filename().string(), std::move(mesh)});
    }
  }
  if (scans.empty()) {
    auto large = std::make_unique<MeshvaneMesh>();
    FillNoisySphere(*large, 251, 404, 1500);
    scans.push_back({"noisy sphere 203,500 (1,500 duplicated faces)", std::move(large)});
    auto small = std::make_unique<MeshvaneMesh>();
    FillNoisySphere(*small, 151, 250, 300);
    scans.push_back({"noisy sphere 75,300 (300 duplicated faces)", std::move(small)});
    auto cheese = std::make_unique<MeshvaneMesh>();
    generated::FillCheeseBlock(cheese.get(), 48, 0.084);
    scans.push_back({"cheese block 17,264 (48 spherical holes)", std::move(cheese), 2.0});
  }
  return scans;
}

uvcheck::UvLayoutReport CheckLayout(const MeshvaneMesh& input, const std::vector<MeshvaneVector2<float>>& layout,
                                    uint32_t size) {
  MeshvaneMesh output = input;
  output.WedgeTexCoords[0] = layout;
  uvcheck::UvLayoutOptions options;
  options.width = options.height = size;
  options.gutterSearchTexels = 8.0;
  return uvcheck::CheckUvLayout(&output, options);
}

#if MESHVANE_BENCH_XATLAS
// xatlas on the same positions and faces, its own threads, padding the gutter, one 1024 atlas; the
// coordinates come back per output vertex and are mapped to the input's wedges in face order.
double RunXatlas(const MeshvaneMesh& input, uint32_t size, uint32_t gutter, std::vector<MeshvaneVector2<float>>& layout) {
  xatlas::Atlas* atlas = xatlas::Create();
  xatlas::MeshDecl decl;
  decl.vertexPositionData = input.VertexPositions.data();
  decl.vertexCount = uint32_t(input.VertexPositions.size());
  decl.vertexPositionStride = sizeof(MeshvaneVector3<float>);
  decl.indexData = input.WedgeIndices.data();
  decl.indexCount = uint32_t(input.WedgeIndices.size());
  decl.indexFormat = xatlas::IndexFormat::UInt32;
  const auto start = std::chrono::steady_clock::now();
  if (xatlas::AddMesh(atlas, decl) != xatlas::AddMeshError::Success) {
    xatlas::Destroy(atlas);
    return -1.0;
  }
  xatlas::PackOptions pack;
  pack.resolution = size;
  pack.padding = gutter;
  xatlas::Generate(atlas, xatlas::ChartOptions(), pack);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const xatlas::Mesh& mesh = atlas->meshes[0];
  layout.assign(input.WedgeIndices.size(), {0.0f, 0.0f});
  const float w = float(atlas->width), h = float(atlas->height);
  for (uint32_t i = 0; i < mesh.indexCount && i < layout.size(); ++i) {
    const xatlas::Vertex& v = mesh.vertexArray[mesh.indexArray[i]];
    layout[i] = {v.uv[0] / w, v.uv[1] / h};
  }
  const bool oneAtlas = atlas->atlasCount <= 1;
  xatlas::Destroy(atlas);
  return oneAtlas ? seconds : -seconds;
}
#endif

// One scan: the three strategies (one run each in sixteen threads) and xatlas, side by side.
void BM_ScanUnwrap(benchmark::State& state) {
  const Scan& scan = Scans()[size_t(state.range(0))];
  constexpr uint32_t kSize = 1024;
  UnwrapSettings settings;
  settings.TextureWidth = settings.TextureHeight = kSize;
  const struct {
    const char* name;
    UnwrapStrategyType type;
    UnwrapStrategyFunction function;
  } strategies[] = {{"partition", UnwrapStrategyType::ChartPartition, UnwrapWithCharts},
                    {"growing", UnwrapStrategyType::ShellGrowing, UnwrapByShellGrowing},
                    {"hard", UnwrapStrategyType::HardSurfaceAxial, UnwrapHardSurface}};
  for (auto _ : state) {
    double peerSeconds = 0.0;
#if MESHVANE_BENCH_XATLAS
    std::vector<MeshvaneVector2<float>> peerLayout;
    peerSeconds = RunXatlas(*scan.mesh, kSize, settings.GutterSize, peerLayout);
    const uvcheck::UvLayoutReport peer = CheckLayout(*scan.mesh, peerLayout, kSize);
    state.counters["xatlas_s"] = std::fabs(peerSeconds);
    state.counters["xatlas_util"] = peer.utilisation;
    state.counters["xatlas_stretch"] = peer.stretch;
    std::printf("%s: xatlas %.2f s%s, utilisation %.3f, L2 stretch %.3f, smallest gap %.2f texels\n", scan.name.c_str(),
                std::fabs(peerSeconds), peerSeconds < 0.0 ? " (more than one atlas)" : "", peer.utilisation,
                peer.stretch, peer.minGutterTexels);
#else
    std::printf("%s: xatlas not built (its source was not found), no peer time\n", scan.name.c_str());
#endif
    for (const auto& strategy : strategies) {
      settings.UnwrapStrategy = static_cast<uint32_t>(strategy.type);
      const Run run = UnwrapOnce(*scan.mesh, settings, 16, strategy.function);
      if (run.seconds < 0.0) {
        std::printf("%s: %s failed\n", scan.name.c_str(), strategy.name);
        continue;
      }
      const uvcheck::UvLayoutReport report = CheckLayout(*scan.mesh, run.layout, kSize);
      const std::string key = strategy.name;
      state.counters[key + "_s"] = run.seconds;
      state.counters[key + "_util"] = report.utilisation;
      state.counters[key + "_stretch"] = report.stretch;
      if (peerSeconds != 0.0) state.counters[key + "_over_xatlas"] = run.seconds / std::fabs(peerSeconds);
      std::printf("%s: %s %.2f s (%.3f of xatlas), utilisation %.3f, L2 stretch %.3f, smallest gap %.2f texels "
                  "(gutter %u), charts %u\n",
                  scan.name.c_str(), strategy.name, run.seconds,
                  peerSeconds != 0.0 ? run.seconds / std::fabs(peerSeconds) : 0.0, report.utilisation, report.stretch,
                  report.minGutterTexels, settings.GutterSize, report.chartCount);
      if (strategy.type == UnwrapStrategyType::ChartPartition) {
        if (scan.goalOverXatlas > 0.0 && peerSeconds != 0.0) {
          std::printf("  goal: at most %.1f of xatlas (%s)\n", scan.goalOverXatlas,
                      run.seconds <= scan.goalOverXatlas * std::fabs(peerSeconds) ? "met" : "missed");
        }
        const UnwrapStatistics& s = run.statistics;
        std::printf("  phases: adjacency %.2f s, engine %.2f s, pack %.2f s, write %.2f s\n", s.adjacencySeconds,
                    s.partitionSeconds, s.packSeconds, s.writeSeconds);
      }
      std::fflush(stdout);
    }
    state.SetIterationTime(1.0);
    state.SetLabel(scan.name);
  }
}

}  // namespace

BENCHMARK(BM_ChartPartitionUnwrap)
    ->ArgsProduct({{kTorus37k, kTorus200k, kScan200k}, {3, 4, 5}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// ShellGrowing is what AutoSelect takes at this size.
BENCHMARK(BM_ShellUnwrap)
    ->ArgsProduct({{kTorus200k, kScan200k},
                   {int64_t(UnwrapStrategyType::ShellGrowing), int64_t(UnwrapStrategyType::HardSurfaceAxial)},
                   {3, 5}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// --scans=FOLDER (taken out before the benchmark library sees the arguments) names a folder of
// scans; one scan benchmark is registered per scan.
int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--scans=", 8) == 0) {
      ScanFolder() = argv[i] + 8;
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = int(rest.size());
  benchmark::Initialize(&count, rest.data());
  // The stand-ins are generated only when a scan benchmark runs; a folder is read now to count it.
  const int scanCount = ScanFolder().empty() ? 3 : int(Scans().size());
  if (scanCount == 0) return 1;
  benchmark::RegisterBenchmark("BM_ScanUnwrap", [](benchmark::State& state) { BM_ScanUnwrap(state); })
      ->DenseRange(0, scanCount - 1, 1)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kSecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
