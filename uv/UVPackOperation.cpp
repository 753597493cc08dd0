// The UV pack operation. The shells of the input set are packed from a private working mesh:
// mirrored shells are flipped and duplicates collapsed there, never in the host's arrays, so every
// set of the output but the output set ends exactly as the input had it.
//
// The working mesh turns into unique vertices (one per distinct position, coordinate, material,
// sub-mesh, UV winding and, when asked, normal); the repacker joins faces through them into
// charts, and their edge adjacency marks the charts' outlines. Its wedges are welded by exact
// position first, so that wedges at one position always meet in one worker range of the
// parallel vertex-buffer build: the charts, and so the layout, do not depend on the number of
// hardware threads.
#include "uv/UVPackOperation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"
#include "meshops/VertexBufferBuilder.h"
#include "uv/ChartPacker.h"
#include "uv/NormalSeamSeparation.h"
#include "uv/ShellCleanup.h"
#include "uv/charts/ChartResult.h"

namespace Meshvane {
namespace {

constexpr uint32_t kMinimumTextureSize = 8;
constexpr int kPackAttempts = 5;
// Shells whose coordinates agree within this (and whose materials agree) are duplicates.
constexpr float kDuplicateTolerance = 0.0009765625f;
// The repacker works on coordinates scaled up from the unit square.
constexpr float kRepackerCoordinateScale = 100.0f;
constexpr uint32_t kNoNeighbour = 0xFFFFFFFFu;

uint32_t OrientationCountForMode(uint32_t shellRotationMode) {
  switch (shellRotationMode) {
    case 1:
      return 1;
    case 2:
      return 10;
    default:
      return 0;
  }
}

// The copy the pack works on: positions, indices welded by exact position, the packed set in
// channel 0, normals when they take part, and material and sub-mesh indices (missing ones 0).
// The vertex-buffer builder reads every per-wedge and per-face array it knows, so the arrays that
// take no part are present and zero.
void MakeWorkingMesh(const MeshvaneMesh& mesh, uint32_t texcoordIndex, bool compareNormals,
                     const WedgePairMap& colocatedWedges, MeshvaneMesh& work) {
  const uint32_t wedgeCount = mesh.GetWedgeCount();
  const uint32_t faceCount = mesh.GetFaceCount();
  work.VertexPositions = mesh.VertexPositions;
  work.WedgeIndices.resize(wedgeCount);
  for (uint32_t w = 0; w < wedgeCount; ++w) {
    // Every wedge at a position takes the vertex of the first wedge there.
    uint32_t first = w;
    for (const uint32_t other : colocatedWedges.Values(w)) first = std::min(first, other);
    work.WedgeIndices[w] = mesh.WedgeIndices[first];
  }
  work.WedgeTexCoords[0] = mesh.WedgeTexCoords[texcoordIndex];
  if (compareNormals)
    work.WedgeNormals = mesh.WedgeNormals;
  else
    work.WedgeNormals.assign(wedgeCount, MeshvaneVector3<float>(0.0f, 0.0f, 0.0f));
  work.WedgeTangents.assign(wedgeCount, MeshvaneVector3<float>(0.0f, 0.0f, 0.0f));
  work.WedgeBinormals.assign(wedgeCount, MeshvaneVector3<float>(0.0f, 0.0f, 0.0f));
  work.FaceMaterialIndices.assign(faceCount, 0);
  std::copy_n(mesh.FaceMaterialIndices.begin(), std::min<size_t>(faceCount, mesh.FaceMaterialIndices.size()),
              work.FaceMaterialIndices.begin());
  work.FaceSmoothingGroups.assign(faceCount, 0);
  if (!mesh.FaceSubMeshIndices.empty()) {
    work.FaceSubMeshIndices.assign(faceCount, 0);
    std::copy_n(mesh.FaceSubMeshIndices.begin(), std::min<size_t>(faceCount, mesh.FaceSubMeshIndices.size()),
                work.FaceSubMeshIndices.begin());
  }
}

// Shells that repeat another shell, found on the working mesh's channel 0.
struct DuplicateShells {
  std::vector<uint32_t> wedgeStart, wedges;  // per shell its wedges in increasing order
  std::vector<std::pair<uint32_t, uint32_t>> pairs;  // (source, duplicate), ordered by source
  std::vector<uint8_t> stackedFaces;                 // per face: of a duplicate shell

  const uint32_t* ShellWedges(uint32_t shell) const { return wedges.data() + wedgeStart[shell]; }
  uint32_t ShellSize(uint32_t shell) const { return wedgeStart[shell + 1] - wedgeStart[shell]; }
};

// Shells (joined across shared edges with equal coordinates and winding) whose wedges agree one by
// one in material and within 2^-10 in u and v repeat the first such shell of equal size. Their
// coordinates become (0, 0) in the working mesh and their faces are marked stacked, so the
// repacker sees each as a point that takes no room and places nothing. `report` receives 0.1 after the shells, intermediate values and
// 0.25 at the end.
template <class Report>
void FindDuplicateShells(MeshvaneMesh& work, const WedgePairMap& colocatedWedges, bool reportSteps, Report&& report,
                         DuplicateShells& duplicates) {
  std::vector<uint32_t> wedgeShell;
  uint32_t shellCount = 0;
  work.CalculateFaceShells(colocatedWedges, wedgeShell, shellCount, true, 0, 1, 0.0f, true);
  report(0.1f);
  const uint32_t wedgeLimit = work.GetFaceCount() * 3;
  duplicates.wedgeStart.assign(shellCount + 1, 0);
  for (uint32_t w = 0; w < wedgeLimit; ++w) ++duplicates.wedgeStart[wedgeShell[w] + 1];
  for (uint32_t s = 0; s < shellCount; ++s) duplicates.wedgeStart[s + 1] += duplicates.wedgeStart[s];
  duplicates.wedges.resize(wedgeLimit);
  {
    std::vector<uint32_t> fill(duplicates.wedgeStart.begin(), duplicates.wedgeStart.end() - 1);
    for (uint32_t w = 0; w < wedgeLimit; ++w) duplicates.wedges[fill[wedgeShell[w]]++] = w;
  }

  // Shells by wedge count, smallest first; equal counts keep shell order.
  std::vector<uint32_t> sorted(shellCount);
  for (uint32_t s = 0; s < shellCount; ++s) sorted[s] = s;
  std::stable_sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
    return duplicates.ShellSize(a) < duplicates.ShellSize(b);
  });

  const MeshvaneVector2<float>* uv = work.WedgeTexCoords[0].data();
  const int32_t* materials = work.FaceMaterialIndices.data();
  auto repeats = [&](uint32_t source, uint32_t candidate) {
    const uint32_t* a = duplicates.ShellWedges(source);
    const uint32_t* b = duplicates.ShellWedges(candidate);
    for (uint32_t i = 0; i < duplicates.ShellSize(source); ++i) {
      if (materials[a[i] / 3] != materials[b[i] / 3]) return false;
      if (!(std::fabs(uv[a[i]].x - uv[b[i]].x) <= kDuplicateTolerance) ||
          !(std::fabs(uv[a[i]].y - uv[b[i]].y) <= kDuplicateTolerance)) {
        return false;
      }
    }
    return true;
  };

  std::vector<uint8_t> isDuplicate(shellCount, 0);
  const uint32_t reportStep = std::max(1u, shellCount / 100);
  // Within a run of equal sizes only shells whose first coordinate lies within the tolerance can
  // repeat each other; they are found through the run sorted by that u (the window is widened so
  // that float rounding of the test cannot put a match outside it).
  struct FirstU {
    double u;
    uint32_t rank;  // position in `sorted`
  };
  std::vector<FirstU> window;
  const double reach = 1.5 * static_cast<double>(kDuplicateTolerance);
  for (uint32_t runStart = 0; runStart < shellCount;) {
    uint32_t runEnd = runStart + 1;
    while (runEnd < shellCount && duplicates.ShellSize(sorted[runEnd]) == duplicates.ShellSize(sorted[runStart])) {
      ++runEnd;
    }
    window.clear();
    if (duplicates.ShellSize(sorted[runStart]) > 0) {
      for (uint32_t r = runStart; r < runEnd; ++r) window.push_back(FirstU{uv[duplicates.ShellWedges(sorted[r])[0]].x, r});
      std::sort(window.begin(), window.end(),
                [](const FirstU& a, const FirstU& b) { return a.u < b.u || (a.u == b.u && a.rank < b.rank); });
    }
    for (uint32_t r = runStart; r < runEnd; ++r) {
      const uint32_t source = sorted[r];
      if (isDuplicate[source]) continue;
      if (reportSteps && source % reportStep == 0) {
        report(static_cast<float>(0.1 + 0.15 * static_cast<double>(r) / static_cast<double>(shellCount)));
      }
      if (window.empty()) continue;
      const double u = uv[duplicates.ShellWedges(source)[0]].x;
      auto it = std::lower_bound(window.begin(), window.end(), u - reach,
                                 [](const FirstU& a, double value) { return a.u < value; });
      for (; it != window.end() && it->u <= u + reach; ++it) {
        if (it->rank <= r) continue;
        const uint32_t candidate = sorted[it->rank];
        if (isDuplicate[candidate] || !repeats(source, candidate)) continue;
        duplicates.pairs.emplace_back(source, candidate);
        isDuplicate[candidate] = 1;
      }
    }
    runStart = runEnd;
  }
  std::stable_sort(duplicates.pairs.begin(), duplicates.pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  MeshvaneVector2<float>* coordinates = work.WedgeTexCoords[0].data();
  duplicates.stackedFaces.assign(work.GetFaceCount(), 0);
  for (const auto& [source, duplicate] : duplicates.pairs) {
    const uint32_t* w = duplicates.ShellWedges(duplicate);
    for (uint32_t i = 0; i < duplicates.ShellSize(duplicate); ++i) {
      coordinates[w[i]] = MeshvaneVector2<float>(0.0f, 0.0f);
      duplicates.stackedFaces[w[i] / 3] = 1;
    }
  }
  report(0.25f);
}

// The neighbour of every face across each edge (0, 1), (1, 2), (2, 0) of unique vertices, or
// kNoNeighbour. Corners are found through the unique vertex they share (every later corner of the
// same vertex, in corner order); a face with the same three vertices in the same order as another
// is never its neighbour, and each edge takes the first match.
void BuildUniqueVertexAdjacency(const std::vector<uint32_t>& indices, size_t vertexCount,
                                std::vector<uint32_t>& adjacency) {
  const uint32_t cornerCount = static_cast<uint32_t>(indices.size());
  std::vector<uint32_t> start(vertexCount + 1, 0), corners(cornerCount), rank(cornerCount);
  for (uint32_t c = 0; c < cornerCount; ++c) ++start[indices[c] + 1];
  for (size_t v = 0; v < vertexCount; ++v) start[v + 1] += start[v];
  {
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (uint32_t c = 0; c < cornerCount; ++c) {
      rank[c] = fill[indices[c]];
      corners[fill[indices[c]]++] = c;
    }
  }
  adjacency.assign(cornerCount, kNoNeighbour);
  auto complete = [&](uint32_t f) {
    return adjacency[3 * f] != kNoNeighbour && adjacency[3 * f + 1] != kNoNeighbour &&
           adjacency[3 * f + 2] != kNoNeighbour;
  };
  for (uint32_t c = 0; c < cornerCount; ++c) {
    const uint32_t f = c / 3;
    const uint32_t end = start[indices[c] + 1];
    for (uint32_t k = rank[c] + 1; k < end && !complete(f); ++k) {
      const uint32_t e = corners[k] / 3;
      if (indices[3 * e] == indices[3 * f] && indices[3 * e + 1] == indices[3 * f + 1] &&
          indices[3 * e + 2] == indices[3 * f + 2]) {
        continue;
      }
      bool joined = false;
      for (uint32_t i = 0; i < 3 && !joined; ++i) {
        if (adjacency[3 * f + i] != kNoNeighbour) continue;
        const uint32_t a0 = indices[3 * f + i], a1 = indices[3 * f + (i + 1) % 3];
        for (uint32_t j = 0; j < 3; ++j) {
          if (adjacency[3 * e + j] != kNoNeighbour) continue;
          const uint32_t b0 = indices[3 * e + j], b1 = indices[3 * e + (j + 1) % 3];
          if ((a0 == b0 && a1 == b1) || (a0 == b1 && a1 == b0)) {
            adjacency[3 * f + i] = e;
            adjacency[3 * e + j] = f;
            joined = true;
            break;
          }
        }
      }
    }
  }
}

bool AllFinite(const std::vector<MeshvaneVector2<float>>& texCoords) {
  for (const MeshvaneVector2<float>& t : texCoords) {
    if (!std::isfinite(t.x) || !std::isfinite(t.y)) return false;
  }
  return true;
}

// The host's mistakes that Execute refuses before it touches the output, each with its line.
bool CheckPackInput(const MeshvaneMesh& source, const UVPackSettings& settings, bool packedSetOnly) {
  // Set 0 must be there even when another set is packed, and every other set must be empty or
  // hold one coordinate per wedge: the output copies all of them.
  const IsValidFlags checks =
      packedSetOnly ? IsValidFlags::CheckIndices : IsValidFlags::CheckIndices | IsValidFlags::CheckTexCoords;
  if (!source.IsValidWithFlags(checks)) {
    LogError("Invalid input mesh indices or missing texcoords.");
    return false;
  }
  const uint32_t inputSet = settings.TexCoordIndexInput, outputSet = settings.TexCoordIndexOutput;
  if (inputSet >= MESHVANE_MAX_MESH_TEXCOORDS) {
    LogError("Invalid TexCoordIndexInput value.");
    return false;
  }
  if (outputSet >= MESHVANE_MAX_MESH_TEXCOORDS) {
    LogError("Invalid TexCoordIndexOutput value.");
    return false;
  }
  if (source.WedgeTexCoords[inputSet].empty()) {
    LogError("WedgeTexCoords at specified index not available on input mesh.");
    return false;
  }
  if (source.WedgeTexCoords[inputSet].size() != source.GetWedgeCount()) {
    LogError("Invalid input mesh indices or missing texcoords.");
    return false;
  }
  // A NaN or infinite coordinate has no place in any layout and would stall the scale search.
  if (!AllFinite(source.WedgeTexCoords[inputSet])) {
    LogError("Input texture coordinates are not finite.");
    return false;
  }
  return true;
}

// A side below the smallest texture the pack lays out is raised to it, with a warning unless the
// caller suppresses it.
uint32_t RaiseToMinimumSize(uint32_t size, const char* side, bool suppressWarning) {
  if (size >= kMinimumTextureSize) return size;
  if (!suppressWarning) {
    LogWarning("Texture %s=%i below minimum size=%i. Enforcing minimum size.", side, static_cast<int>(size),
               static_cast<int>(kMinimumTextureSize));
  }
  return kMinimumTextureSize;
}

// What the repacker gets: one record per unique vertex of the working mesh (its position and its
// coordinates scaled up), the faces' 32-bit indices as bytes and their edge adjacency; and per
// wedge the unique vertex it became, for the write-back.
struct RepackerInput {
  std::vector<ChartAtlasVertex> vertices;
  std::vector<uint8_t> indexBytes;
  std::vector<uint32_t> adjacency;
  std::vector<uint32_t> wedgeVertex;
  uint64_t faceCount = 0;
  const uint8_t* stackedFaces = nullptr;  // faces that take a duplicate's place, or none
};

// Turns the working mesh into unique vertices (one per distinct position, coordinate, material,
// sub-mesh, UV winding and, when asked, normal); false, with the line, when a wedge got none.
bool BuildRepackerInput(const MeshvaneMesh& work, bool splitAtNormalSeams, uint32_t workerCount, RepackerInput& input) {
  VertexBufferBuilder builder(&work);
  builder.WorkerCount = workerCount;
  VertexBufferBuilderSettings& vertexSettings = builder.Settings;
  vertexSettings = VertexBufferBuilderSettings();
  vertexSettings.PositionTolerance = 0.0f;
  vertexSettings.CompareNormals = splitAtNormalSeams;
  vertexSettings.CompareMaterialIndices = true;
  vertexSettings.CompareTexCoordOrientation = true;
  vertexSettings.CompareSubMeshIndices = true;
  vertexSettings.TexCoordOrientationEpsilon = 0.0f;
  vertexSettings.FirstTexCoordChannel = 0;
  vertexSettings.TexCoordChannelCount = 1;
  vertexSettings.TexCoordTolerance = 0.0f;
  builder.Build(input.wedgeVertex);
  for (const uint32_t vertex : input.wedgeVertex) {
    if (vertex == kVertexRemapInvalid) {
      LogError("Failed to build mesh buffer.");
      return false;
    }
  }

  BuildUniqueVertexAdjacency(builder.Indices, builder.Vertices.size(), input.adjacency);
  // The layout does not depend on a power of two the coordinates are scaled by, so they are
  // brought into [-1, 1] by one: a set far beyond it (a projection in small units) would overflow
  // the packer's single-precision areas, one far below it underflow them.
  float largest = 0.0f;
  for (const UniqueVertex& vertex : builder.Vertices) {
    largest = std::max({largest, std::fabs(vertex.TexCoords[0].x), std::fabs(vertex.TexCoords[0].y)});
  }
  int exponent = 0;
  if (largest > 0.0f) std::frexp(largest, &exponent);
  input.vertices.resize(builder.Vertices.size());
  for (size_t v = 0; v < input.vertices.size(); ++v) {
    const UniqueVertex& vertex = builder.Vertices[v];
    input.vertices[v] = ChartAtlasVertex{vertex.Position.x, vertex.Position.y, vertex.Position.z,
                                         std::ldexp(vertex.TexCoords[0].x, -exponent) * kRepackerCoordinateScale,
                                         std::ldexp(vertex.TexCoords[0].y, -exponent) * kRepackerCoordinateScale};
  }
  input.indexBytes.resize(builder.Indices.size() * sizeof(uint32_t));
  std::memcpy(input.indexBytes.data(), builder.Indices.data(), input.indexBytes.size());
  input.faceCount = builder.Indices.size() / 3;
  return true;
}

// Writes every wedge's packed coordinates into the output set, and gives every duplicate shell
// its source's, wedge by wedge.
void WritePackedSet(const RepackerInput& input, const DuplicateShells& duplicates, uint32_t outputSet,
                    MeshvaneMesh& mesh) {
  const uint32_t wedgeCount = mesh.GetWedgeCount();
  mesh.ResizeWedgeTexCoords(outputSet, wedgeCount);
  MeshvaneVector2<float>* packedSet = mesh.WedgeTexCoords[outputSet].data();
  for (uint32_t w = 0; w < wedgeCount; ++w) {
    const ChartAtlasVertex& vertex = input.vertices[input.wedgeVertex[w]];
    packedSet[w] = MeshvaneVector2<float>(vertex.u, vertex.v);
  }
  for (const auto& [sourceShell, duplicate] : duplicates.pairs) {
    if (duplicates.ShellSize(sourceShell) != duplicates.ShellSize(duplicate)) {
      RaiseFatalError(FatalErrorGeneric, "%s",
                      "duplicateShellWedgesInput.size() == duplicateShellWedgesOutput.size()");
    }
    const uint32_t* from = duplicates.ShellWedges(sourceShell);
    const uint32_t* to = duplicates.ShellWedges(duplicate);
    for (uint32_t i = 0; i < duplicates.ShellSize(duplicate); ++i) packedSet[to[i]] = packedSet[from[i]];
  }
}

const char* DescribeRepackFailure(RepackFailure failure) {
  switch (failure) {
    case RepackFailure::OutOfMemory:
      return "out of memory";
    case RepackFailure::TextureTooLarge:
      return "the texture is too large to lay out";
    default:
      return "the shells cannot be measured";
  }
}

// Repacks, growing both sides to the next power of two after each failure that lacked room, five
// attempts in all.
bool RepackWithGrowingTexture(RepackerInput& input, uint64_t width, uint64_t height, float gutter,
                              uint32_t shellRotationMode, bool suppressSizeWarnings, UVPackStatistics& statistics,
                              const std::function<void(float)>& report) {
  // The repack's own progress, from all attempts, reaches the host only when it passes the
  // largest value seen, and never beyond 0.965; the host cannot stop a repack through it.
  float largestRepackProgress = -1.0f;
  ChartProgressCallback repackProgress = [&](float value) -> HRESULT {
    if (!(value > largestRepackProgress)) return S_OK;
    largestRepackProgress = value;
    report(0.3f + 0.7f * std::clamp(value, 0.0f, 0.95f));
    return S_OK;
  };
  uint64_t packWidth = width, packHeight = height;
  for (int attempt = 1;; ++attempt) {
    statistics.attempts = static_cast<uint32_t>(attempt);
    statistics.width = packWidth;
    statistics.height = packHeight;
    const HRESULT packed = RepackCharts(&input.vertices, input.vertices.size(), &input.indexBytes, input.faceCount,
                                        input.adjacency.data(), true, packWidth, packHeight, gutter, 0x10001,
                                        repackProgress, 0.5f, OrientationCountForMode(shellRotationMode),
                                        &statistics.repack, input.stackedFaces);
    if (!Failed(packed)) return true;
    // Only a layout that lacked room can succeed in a larger texture; any other failure would
    // repeat at every size, so it ends the pack at once with its cause.
    const RepackFailure failure = statistics.repack.failure;
    if (failure != RepackFailure::TooManyCharts && failure != RepackFailure::NoScaleFound) {
      LogError("UV packing failed at %llux%llu: %s; a larger texture cannot help.",
               static_cast<unsigned long long>(packWidth), static_cast<unsigned long long>(packHeight),
               DescribeRepackFailure(failure));
      LogError("UV operation failed");
      return false;
    }
    if (attempt == kPackAttempts) {
      LogError("UV operation failed");
      return false;
    }
    packWidth = NextPowerOfTwoAbove(packWidth);
    packHeight = NextPowerOfTwoAbove(packHeight);
    if (!suppressSizeWarnings) {
      LogWarning("UV packing failed, adjusting texture size to %llux%llu", static_cast<unsigned long long>(packWidth),
                 static_cast<unsigned long long>(packHeight));
    }
  }
}

}  // namespace

void UVPackOperation::SetProgressCallback(UVPackProgressCallback callback) {
  if (callback == nullptr) {
    _progressCallback = nullptr;
    return;
  }
  _progressCallback = [callback](IUVPackOperation* operation, const IMeshvaneMesh* input, IMeshvaneMesh* output,
                                 float progress) { callback(operation, input, output, progress); };
}

UVPackResult UVPackOperation::Execute(const IMeshvaneMesh* input, IMeshvaneMesh* output,
                                      const UVPackSettings& settings) {
  UVPackResult result;
  _statistics = UVPackStatistics();
  if (input == nullptr || output == nullptr) {
    LogError("Input/output mesh pointer is null.");
    return result;
  }
  if (!CheckPackInput(*MeshvaneMesh::Cast(input), settings, _checkPackedSetOnly)) return result;
  const uint32_t inputSet = settings.TexCoordIndexInput, outputSet = settings.TexCoordIndexOutput;

  MeshvaneMesh& mesh = *MeshvaneMesh::Cast(output);
  mesh.CopyFrom(input);

  const uint32_t width = RaiseToMinimumSize(settings.TextureWidth, "width", _suppressSizeWarnings);
  const uint32_t height = RaiseToMinimumSize(settings.TextureHeight, "height", _suppressSizeWarnings);
  const float gutter = static_cast<float>(std::max(1u, settings.GutterSize));

  auto report = [&](float value) {
    if (_progressCallback) _progressCallback(this, input, output, value);
  };
  report(0.05f);

  const bool compareNormals = settings.SplitAtNormalSeams && mesh.WedgeNormals.size() == mesh.GetWedgeCount();
  WedgePairMap colocatedWedges;
  mesh.GetWedgePairMap(colocatedWedges, 0.0f);
  RepackerInput repackerInput;
  DuplicateShells duplicates;
  {
    MeshvaneMesh work;
    MakeWorkingMesh(mesh, inputSet, compareNormals, colocatedWedges, work);
    FlipMirroredShells(work, 0, colocatedWedges);
    if (settings.StackDuplicateShells) {
      FindDuplicateShells(work, colocatedWedges, static_cast<bool>(_progressCallback), report, duplicates);
    }
    if (!BuildRepackerInput(work, settings.SplitAtNormalSeams, _vertexBufferWorkerCount, repackerInput)) return result;
  }
  if (!duplicates.stackedFaces.empty()) repackerInput.stackedFaces = duplicates.stackedFaces.data();
  report(0.3f);

  if (!RepackWithGrowingTexture(repackerInput, width, height, gutter, settings.ShellRotationMode, _suppressSizeWarnings,
                                _statistics, report)) {
    return result;
  }
  WritePackedSet(repackerInput, duplicates, outputSet, mesh);

  if (settings.SplitAtNormalSeams) {
    // Positions have not changed since the map was made: it is still the co-located map.
    AdjustShellsAtNormalSeams(mesh, outputSet, colocatedWedges, UVTextureSize{width, height, settings.GutterSize});
  }
  report(1.0f);
  result.Success = true;
  return result;
}

}  // namespace Meshvane
