// The wedge-to-unique-vertex conversion. See VertexBufferBuilder.h for the shape of the parallel
// build; the passes below are separated by waits for all pool jobs, and each worker's block in the
// shared arrays is placed by worker index, so no lock is taken.
#include "meshops/VertexBufferBuilder.h"

#include <tbb/parallel_sort.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

#include "core/MessageLog.h"
#include "core/ThreadPool.h"
#include "core/Utilities.h"
#include "mesh/AttributeTolerances.h"
#include "mesh/CornerAngle.h"

namespace Meshvane {

namespace {

constexpr float kSkinWeightTolerance = 1e-8f;
// Faces whose normals meet at a dot product of this or less are back to back.
constexpr float kOppositeFaceDot = -0.99f;
constexpr size_t kParallelSortMinimumCount = 500;

bool VectorsDiffer(const MeshvaneVector3<float>& a, const MeshvaneVector3<float>& b, float tolerance) {
  // Written as "greater than" so that a NaN difference counts as equal.
  return std::fabs(a.x - b.x) > tolerance || std::fabs(a.y - b.y) > tolerance || std::fabs(a.z - b.z) > tolerance;
}

bool ColorsDiffer(const MeshvaneColorRGBA<float>& a, const MeshvaneColorRGBA<float>& b) {
  // Exact, and a NaN component never equals anything.
  return !(a.r == b.r) || !(a.g == b.g) || !(a.b == b.b) || !(a.a == b.a);
}

// The mean of the three corners' mean coordinates, as a bit pattern: equal faces get equal keys.
uint32_t DuplicateFaceKey(const MeshvaneVector3<float>& a, const MeshvaneVector3<float>& b,
                          const MeshvaneVector3<float>& c) {
  const float x = (a.x + b.x) + c.x;
  const float y = (a.y + b.y) + c.y;
  const float z = (a.z + b.z) + c.z;
  const float key = ((x / 3.0f + y / 3.0f) + z / 3.0f) / 3.0f;
  return std::bit_cast<uint32_t>(key);
}

struct WorkerState {
  // The wedges this worker converted, in visiting order; their local vertex sits in the shared
  // per-wedge array until the worker's block is placed.
  std::vector<uint32_t> Wedges;
  std::vector<UniqueVertex> LocalVertices;
  std::vector<UniqueVertexSideData> LocalSideData;
  std::vector<uint32_t> LocalIndices;
  uint32_t FirstVertex = 0;
  uint32_t EndVertex = 0;
  uint32_t VertexBase = 0;
  uint32_t IndexBase = 0;   // where the faces of this worker's chunk start in Indices
  uint32_t IndexCount = 0;  // and how many indices they take
  uint32_t MergeState = 0;
};

// The state of one build, shared by its passes.
class VertexBufferBuild {
 public:
  VertexBufferBuild(VertexBufferBuilder& builder, std::vector<uint32_t>& wedgeVertexIndices)
      : _builder(builder), _mesh(*builder.Mesh), _settings(builder.Settings), _output(wedgeVertexIndices) {}

  void Run() {
    const uint32_t wedgeCount = _mesh.GetWedgeCount();
    const uint32_t faceCount = _mesh.GetFaceCount();
    const uint32_t vertexCount = _mesh.GetVertexCount();

    _builder.RemovedDegenerateFaceCount = 0;
    _builder.RemovedDuplicateFaceCount = 0;
    _builder.SkinnedVertexData.Resize(0, 0);  // stays uninitialised unless the mesh is skinned

    _isDegenerate.assign(faceCount, 0);
    std::vector<uint32_t> degenerateFaces;  // ascending, for the face blocks' sizes
    if (_settings.RemoveDegenerateFaces) {
      IndexSet degenerate;
      _mesh.FindDegenerateFaces(degenerate, _settings.PositionTolerance);
      for (uint32_t face : degenerate) {
        if (face < faceCount && !_isDegenerate[face]) {
          _isDegenerate[face] = 1;
          degenerateFaces.push_back(face);
        }
      }
      std::sort(degenerateFaces.begin(), degenerateFaces.end());
      _builder.RemovedDegenerateFaceCount += static_cast<uint32_t>(degenerate.Size());
    }

    const uint32_t workerCount = _builder.GetWorkerCount();
    ThreadPool pool(workerCount);

    _mesh.FindWedgesWithEqualPositions(_equalPositionWedges, _settings.PositionTolerance);
    if (_settings.CompareTexCoordOrientation)
      _mesh.CalculateFaceTexCoordAreas(_faceOrientations, _settings.FirstTexCoordChannel);

    _builder.Indices.clear();
    _builder.Indices.reserve(wedgeCount);
    _output.assign(wedgeCount, kVertexRemapInvalid);

    const MeshvaneSkinnedVertexData& skin = _mesh.SkinnedVertexData;
    _influencesPerVertex = skin.IsInitialized() ? skin.GetInfluencesPerVertex() : 0;
    // Callers refuse skin weights that miss vertices before they build; a worker must never be
    // the one to find out.
    MESHVANE_CHECK(!skin.IsInitialized() || skin.GetVertexCount() >= vertexCount);

    if (_settings.RejectOppositeFaceNormals) {
      std::vector<float> faceAreas;
      _mesh.CalculateFaceNormals(_faceNormals, faceAreas, MeshvaneVector3<float>(1.0f, 0.0f, 0.0f));
    }

    // Vertex ranges: the last worker also takes the remainder, so with fewer vertices than
    // workers it holds them all.
    _workers.resize(workerCount);
    const uint32_t rangeSize = vertexCount / workerCount;
    for (uint32_t i = 0; i < workerCount; ++i) {
      _workers[i].FirstVertex = i * rangeSize;
      _workers[i].EndVertex = i + 1 == workerCount ? vertexCount : (i + 1) * rangeSize;
    }

    for (uint32_t i = 0; i < workerCount; ++i) pool.Submit([this, i](int32_t) { BuildWorkerVertices(i); });
    pool.WaitForAll();

    // The blocks follow one another in worker order, whichever worker finished first, so the
    // result depends only on the mesh, the settings and the worker count.
    for (WorkerState& worker : _workers) {
      worker.VertexBase = _mergedVertexCount;
      _mergedVertexCount += uint32_t(worker.LocalVertices.size());
    }
    _builder.Vertices.assign(_mergedVertexCount, UniqueVertex());
    _builder.SideData.assign(_mergedVertexCount, UniqueVertexSideData());
    for (uint32_t i = 0; i < workerCount; ++i) {
      pool.Submit([this, i](int32_t) {
        MergeWorkerResult(i);
        CopyWorkerVertices(i);
      });
    }
    pool.WaitForAll();

    _builder.Indices.resize(wedgeCount);
    for (WorkerState& worker : _workers) worker.LocalIndices.reserve(wedgeCount / workerCount);
    if (_settings.RemoveDuplicateFaces) _faceKeys.resize(faceCount);
    // The face chunks are consecutive runs of faces: chunk c's block starts after the kept faces of
    // the chunks before it, which puts the kept faces in Indices in face order.
    const size_t chunkCount = pool.GetChunkCount(faceCount);
    for (size_t c = 0; c < chunkCount; ++c) {
      const size_t begin = ThreadPool::GetChunkBegin(faceCount, chunkCount, c);
      const size_t end = ThreadPool::GetChunkBegin(faceCount, chunkCount, c + 1);
      const size_t degenerate = std::lower_bound(degenerateFaces.begin(), degenerateFaces.end(), end) -
                                std::lower_bound(degenerateFaces.begin(), degenerateFaces.end(), begin);
      _workers[c].IndexBase = _mainThreadIndices;
      _workers[c].IndexCount = uint32_t(3 * (end - begin - degenerate));
      _mainThreadIndices += _workers[c].IndexCount;
    }
    pool.ParallelForChunks(
        faceCount, [this](size_t chunk, size_t face) { CollectWorkerFaces(uint32_t(chunk), uint32_t(face)); }, {},
        [this](size_t chunk) { MergeWorkerResult(uint32_t(chunk)); });
    pool.WaitForAll();
    _builder.Indices.resize(_mainThreadIndices);
    _workers.clear();

    if (_settings.RemoveDuplicateFaces) FindAndRemoveDuplicateFaces(pool);

    if (skin.IsInitialized()) ReindexSkinWeights();
    if (!_settings.CompareNormals && _settings.AverageMergedNormals) AverageMergedNormals();
  }

 private:
  // The reuse rule: a wedge takes the vertex of the first earlier wedge of this worker's range at
  // its position whose stored record matches, unless their faces are back to back.
  void BuildWorkerVertices(uint32_t workerIndex) {
    WorkerState& worker = _workers[workerIndex];
    const std::vector<uint32_t>& wedges = _mesh.WedgeIndices;
    const uint32_t faceCount = _mesh.GetFaceCount();
    const uint32_t vertexCount = _mesh.GetVertexCount();
    const uint32_t workerCount = uint32_t(_workers.size());
    worker.Wedges.reserve(_mesh.GetWedgeCount() / workerCount);
    worker.LocalVertices.reserve(vertexCount / workerCount);
    worker.LocalSideData.reserve(vertexCount / workerCount);

    auto inRange = [&worker](uint32_t vertex) { return vertex >= worker.FirstVertex && vertex < worker.EndVertex; };
    UniqueVertex candidate;
    UniqueVertexSideData candidateSide;
    for (uint32_t face = 0; face < faceCount; ++face) {
      if (_isDegenerate[face]) continue;
      for (uint32_t corner = 0; corner < 3; ++corner) {
        const uint32_t w = 3 * face + corner;
        if (!inRange(wedges[w])) continue;
        _builder.FillVertex(w, _faceOrientations, candidate, candidateSide);

        uint32_t reused = kVertexRemapInvalid;
        for (const uint32_t j : _equalPositionWedges.GetMatches(w)) {
          // Only earlier wedges of this range on kept faces have a vertex of this worker yet; the
          // shared per-wedge array is read only at such wedges, which no other worker touches.
          if (j >= w || !inRange(wedges[j]) || _isDegenerate[j / 3]) continue;
          const uint32_t u = _output[j];
          if (VertexBufferBuilder::CompareVertices(candidate, worker.LocalVertices[u], candidateSide,
                                                   worker.LocalSideData[u], _settings, _influencesPerVertex) != 0)
            continue;
          if (_settings.RejectOppositeFaceNormals) {
            const MeshvaneVector3<float>& n1 = _faceNormals[j / 3];
            const MeshvaneVector3<float>& n2 = _faceNormals[face];
            const float dot = n1.x * n2.x + n1.y * n2.y + n1.z * n2.z;
            if (dot <= kOppositeFaceDot) continue;
          }
          reused = u;
          break;
        }
        if (reused == kVertexRemapInvalid) {
          reused = uint32_t(worker.LocalVertices.size());
          worker.LocalVertices.push_back(candidate);
          worker.LocalSideData.push_back(candidateSide);
        }
        _output[w] = reused;
        worker.Wedges.push_back(w);
      }
    }
  }

  // First call: makes the worker's wedges point into its block of vertices. Second call: writes the
  // faces of the worker's chunk into its block of Indices. Both blocks are placed beforehand.
  void MergeWorkerResult(uint32_t workerIndex) {
    WorkerState& worker = _workers[workerIndex];
    if (worker.MergeState == 0) {
      for (uint32_t w : worker.Wedges) _output[w] += worker.VertexBase;
      std::vector<uint32_t>().swap(worker.Wedges);
      worker.MergeState = 1;
      return;
    }
    if (worker.MergeState != 1) RaiseFatalError(1, "%s", "");
    const uint32_t start = worker.IndexBase;
    if (size_t(start) + worker.LocalIndices.size() > _builder.Indices.size())
      RaiseFatalError(0, "%s", "mainThreadIndices <= Indices.size()");
    MESHVANE_CHECK(worker.LocalIndices.size() == worker.IndexCount);
    const std::vector<UniqueVertex>& vertices = _builder.Vertices;
    for (size_t k = 0; k + 2 < worker.LocalIndices.size(); k += 3) {
      const uint32_t p = start + uint32_t(k);
      const uint32_t a = worker.LocalIndices[k], b = worker.LocalIndices[k + 1], c = worker.LocalIndices[k + 2];
      if (_settings.RemoveDuplicateFaces)
        _faceKeys[p / 3] = DuplicateFaceKey(vertices[a].Position, vertices[b].Position, vertices[c].Position);
      _builder.Indices[p] = a;
      _builder.Indices[p + 1] = b;
      _builder.Indices[p + 2] = c;
    }
    std::vector<uint32_t>().swap(worker.LocalIndices);
    worker.MergeState = 2;
  }

  void CopyWorkerVertices(uint32_t workerIndex) {
    WorkerState& worker = _workers[workerIndex];
    std::copy(worker.LocalVertices.begin(), worker.LocalVertices.end(), _builder.Vertices.begin() + worker.VertexBase);
    std::copy(worker.LocalSideData.begin(), worker.LocalSideData.end(), _builder.SideData.begin() + worker.VertexBase);
    std::vector<UniqueVertex>().swap(worker.LocalVertices);
    std::vector<UniqueVertexSideData>().swap(worker.LocalSideData);
  }

  void CollectWorkerFaces(uint32_t chunk, uint32_t face) {
    if (_isDegenerate[face]) return;
    std::vector<uint32_t>& local = _workers[chunk].LocalIndices;
    local.push_back(_output[3 * face]);
    local.push_back(_output[3 * face + 1]);
    local.push_back(_output[3 * face + 2]);
  }

  // A face is a duplicate when a later face has the same corners in the same rotation: mirrored
  // or rotated copies are different faces. Of k faces that repeat one another, the k - 1 that have
  // a later copy go and the last one stays.
  //
  // The faces are sorted by (key, face number) into one flat array, so the later faces sharing a
  // face's key are the entries after it in its run; each face is checked by one job, which alone
  // writes its flag.
  void FindAndRemoveDuplicateFaces(ThreadPool& pool) {
    const uint32_t faceCount = uint32_t(_builder.Indices.size() / 3);
    std::vector<uint64_t> order(faceCount);
    for (uint32_t f = 0; f < faceCount; ++f) order[f] = (uint64_t(_faceKeys[f]) << 32) | f;
    std::vector<uint32_t>().swap(_faceKeys);
    if (order.size() >= kParallelSortMinimumCount)
      tbb::parallel_sort(order.begin(), order.end());
    else
      std::sort(order.begin(), order.end());

    std::vector<uint8_t> isDuplicate(faceCount, 0);
    pool.ParallelForChunks(
        faceCount,
        [this, &order, &isDuplicate](size_t, size_t i) {
          const uint32_t face = uint32_t(order[i]);
          for (size_t j = i + 1; j < order.size() && (order[j] >> 32) == (order[i] >> 32); ++j) {
            if (AreSameFace(face, uint32_t(order[j]))) {
              isDuplicate[face] = 1;
              return;
            }
          }
        },
        {}, {});
    pool.WaitForAll();

    // From the highest face down, each duplicate takes the current last face, so a face still to
    // be removed never moves before its turn.
    std::vector<uint32_t>& indices = _builder.Indices;
    uint32_t removed = 0;
    for (uint32_t face = faceCount; face-- > 0;) {
      if (!isDuplicate[face]) continue;
      const size_t last = indices.size() - 3;
      indices[3 * size_t(face)] = indices[last];
      indices[3 * size_t(face) + 1] = indices[last + 1];
      indices[3 * size_t(face) + 2] = indices[last + 2];
      indices.resize(last);
      ++removed;
    }
    _builder.RemovedDuplicateFaceCount = removed;
  }

  bool AreSameFace(uint32_t face, uint32_t other) const {
    const std::vector<uint32_t>& indices = _builder.Indices;
    const std::vector<UniqueVertex>& vertices = _builder.Vertices;
    const std::vector<UniqueVertexSideData>& side = _builder.SideData;
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t a = indices[3 * face + k];
      const uint32_t b = indices[3 * other + k];
      if (!ArePositionsEqual(vertices[a].Position, vertices[b].Position, _settings.PositionTolerance) ||
          VertexBufferBuilder::CompareVertices(vertices[a], vertices[b], side[a], side[b], _settings,
                                               _influencesPerVertex) != 0)
        return false;
    }
    return true;
  }

  // A vertex that absorbed wedges of mesh vertices with different weights (weights not compared)
  // keeps those of the highest wedge.
  void ReindexSkinWeights() {
    const MeshvaneSkinnedVertexData& skin = _mesh.SkinnedVertexData;
    MeshvaneSkinnedVertexData& target = _builder.SkinnedVertexData;
    target.Resize(uint32_t(_builder.Vertices.size()), skin.GetInfluencesPerVertex());
    const std::vector<uint32_t>& wedges = _mesh.WedgeIndices;
    for (size_t w = 0; w < _output.size(); ++w) {
      if (_output[w] != kVertexRemapInvalid) target.SetVertexWeights(skin.GetVertexWeights(wedges[w]), _output[w]);
    }
  }

  // Weights each absorbed wedge normal by its corner angle times its face area. Every wedge of a
  // vertex sits at the vertex's position, so the equal-position list of any of them covers all.
  void AverageMergedNormals() {
    const std::vector<MeshvaneVector3<float>>& normals = _mesh.WedgeNormals;
    std::vector<UniqueVertex>& vertices = _builder.Vertices;
    std::vector<uint8_t> done(vertices.size(), 0);
    auto weightedNormal = [this, &normals](uint32_t wedge, MeshvaneVector3<float>& weighted) {
      MeshvaneVector3<float> faceNormal;
      float area = 0.0f;
      if (!_mesh.GetFaceNormal(wedge / 3, faceNormal, area, 0.0f)) return false;
      weighted = normals[wedge] * (CalculateWedgeCornerAngle(_mesh, wedge) * area);
      return true;
    };
    for (uint32_t w = 0; w < uint32_t(_output.size()); ++w) {
      const uint32_t u = _output[w];
      if (u == kVertexRemapInvalid || done[u] || ArePositionsEqual(normals[w], vertices[u].Normal, 0.0f)) continue;
      MeshvaneVector3<float> sum;
      if (!weightedNormal(w, sum)) continue;
      for (const uint32_t j : _equalPositionWedges.GetMatches(w)) {
        MeshvaneVector3<float> weighted;
        if (_output[j] == u && weightedNormal(j, weighted)) sum += weighted;
      }
      sum.Normalize();
      if (sum.IsFinite() && sum != MeshvaneVector3<float>(0.0f, 0.0f, 0.0f)) {
        vertices[u].Normal = sum;
        done[u] = 1;
      }
    }
  }

  VertexBufferBuilder& _builder;
  const MeshvaneMesh& _mesh;
  const VertexBufferBuilderSettings& _settings;
  std::vector<uint32_t>& _output;

  std::vector<uint8_t> _isDegenerate;
  PartitionedWedgePairMap _equalPositionWedges;
  std::vector<float> _faceOrientations;
  std::vector<MeshvaneVector3<float>> _faceNormals;
  uint32_t _influencesPerVertex = 0;
  std::vector<WorkerState> _workers;
  uint32_t _mergedVertexCount = 0;
  uint32_t _mainThreadIndices = 0;  // indices of all kept faces, known before the face pass
  std::vector<uint32_t> _faceKeys;  // per kept face, when duplicates are removed
};

}  // namespace

VertexBufferBuilder::~VertexBufferBuilder() = default;

uint32_t VertexBufferBuilder::GetWorkerCount() const {
  if (WorkerCount > 0) return WorkerCount;
  return GetHardwareThreadCount(4);
}

void VertexBufferBuilder::Build(std::vector<uint32_t>& wedgeVertexIndices) {
  MESHVANE_CHECK(Mesh != nullptr);
  VertexBufferBuild(*this, wedgeVertexIndices).Run();
}

void VertexBufferBuilder::BuildVertices() {
  std::vector<uint32_t> wedgeVertexIndices;
  Build(wedgeVertexIndices);
}

bool VertexBufferBuilder::ReleaseIndices() {
  std::vector<uint32_t>().swap(Indices);
  return true;
}

void VertexBufferBuilder::FillVertex(uint32_t wedge, const std::vector<float>& faceOrientations, UniqueVertex& vertex,
                                     UniqueVertexSideData& sideData) const {
  const MeshvaneMesh& mesh = *Mesh;
  const uint32_t face = wedge / 3;
  const uint32_t v = mesh.WedgeIndices[wedge];
  vertex.Position = mesh.VertexPositions[v];
  vertex.Normal = mesh.WedgeNormals[wedge];
  vertex.Binormal = mesh.WedgeBinormals[wedge];
  vertex.Tangent = mesh.WedgeTangents[wedge];
  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) {
    const auto& channel = mesh.WedgeColors[c];
    vertex.Colors[c] = wedge < channel.size() ? channel[wedge] : MeshvaneColorRGBA<float>(0.0f, 0.0f, 0.0f, 1.0f);
  }
  for (uint32_t t = 0; t < MESHVANE_MAX_MESH_TEXCOORDS; ++t) {
    const auto& channel = mesh.WedgeTexCoords[t];
    vertex.TexCoords[t] = wedge < channel.size() ? channel[wedge] : MeshvaneVector2<float>(0.0f, 0.0f);
  }
  vertex.OptimizerWeight = v < mesh.VertexOptimizerWeights.size() ? mesh.VertexOptimizerWeights[v] : 0.0f;
  vertex.SmoothingGroup = mesh.FaceSmoothingGroups[face];
  vertex.MaterialIndex = uint32_t(mesh.FaceMaterialIndices[face]);
  vertex.SubMeshIndex = face < mesh.FaceSubMeshIndices.size() ? mesh.FaceSubMeshIndices[face] : 0u;

  if (faceOrientations.empty()) {
    sideData.TexCoordOrientation = 1.0f;
  } else {
    const float area = faceOrientations[face];
    // An area that cannot be told apart from zero, or is not a number, matches either orientation.
    if (!(std::fabs(area) > Settings.TexCoordOrientationEpsilon))
      sideData.TexCoordOrientation = 0.0f;
    else
      sideData.TexCoordOrientation = area > 0.0f ? 1.0f : -1.0f;
  }
  sideData.SkinWeights = mesh.SkinnedVertexData.IsInitialized() ? mesh.SkinnedVertexData.GetVertexWeights(v) : nullptr;
}

uint32_t VertexBufferBuilder::CompareVertices(const UniqueVertex& a, const UniqueVertex& b,
                                              const UniqueVertexSideData& sideA, const UniqueVertexSideData& sideB,
                                              const VertexBufferBuilderSettings& settings,
                                              uint32_t influencesPerVertex) {
  uint32_t difference = 0;
  if (settings.CompareSubMeshIndices && a.SubMeshIndex != b.SubMeshIndex)
    difference |= VertexDifferenceFlags::SubMeshIndex;
  if (settings.CompareMaterialIndices && a.MaterialIndex != b.MaterialIndex)
    difference |= VertexDifferenceFlags::MaterialIndex;
  if (settings.CompareSmoothingGroups && a.SmoothingGroup != b.SmoothingGroup)
    difference |= VertexDifferenceFlags::SmoothingGroup;
  if (settings.CompareOptimizerWeights && !(a.OptimizerWeight == b.OptimizerWeight))
    difference |= VertexDifferenceFlags::OptimizerWeight;
  if (settings.CompareNormals && VectorsDiffer(a.Normal, b.Normal, kDirectionMatchTolerance))
    difference |= VertexDifferenceFlags::Normal;

  // The ranges are checked by the callers; the bounds only keep a bad one inside the record.
  const uint32_t colorEnd = uint32_t(std::min<uint64_t>(
      uint64_t(settings.FirstColorChannel) + settings.ColorChannelCount, MESHVANE_MAX_MESH_COLORS));
  for (uint32_t c = settings.FirstColorChannel; c < colorEnd; ++c) {
    if (ColorsDiffer(a.Colors[c], b.Colors[c])) difference |= VertexDifferenceFlags::Colors;
  }

  if (settings.CompareTangentBasis) {
    if (VectorsDiffer(a.Tangent, b.Tangent, kDirectionMatchTolerance)) difference |= VertexDifferenceFlags::Tangent;
    if (VectorsDiffer(a.Binormal, b.Binormal, kDirectionMatchTolerance)) difference |= VertexDifferenceFlags::Binormal;
  }

  // An orientation of 0 could not be told and matches either sign.
  if (settings.CompareTexCoordOrientation && sideA.TexCoordOrientation != sideB.TexCoordOrientation &&
      sideA.TexCoordOrientation != 0.0f && sideB.TexCoordOrientation != 0.0f)
    difference |= VertexDifferenceFlags::TexCoordOrientation;

  const uint32_t texCoordEnd = uint32_t(std::min<uint64_t>(
      uint64_t(settings.FirstTexCoordChannel) + settings.TexCoordChannelCount, MESHVANE_MAX_MESH_TEXCOORDS));
  for (uint32_t t = settings.FirstTexCoordChannel; t < texCoordEnd; ++t) {
    if (std::fabs(a.TexCoords[t].x - b.TexCoords[t].x) > settings.TexCoordTolerance ||
        std::fabs(a.TexCoords[t].y - b.TexCoords[t].y) > settings.TexCoordTolerance) {
      difference |= VertexDifferenceFlags::TexCoords;
      break;
    }
  }

  if (settings.CompareSkinWeights) {
    if ((sideA.SkinWeights == nullptr) != (sideB.SkinWeights == nullptr)) {
      difference |= VertexDifferenceFlags::SkinWeights;
    } else if (sideA.SkinWeights != nullptr) {
      for (uint32_t i = 0; i < influencesPerVertex; ++i) {
        const MeshvaneJointWeight& wa = sideA.SkinWeights[i];
        const MeshvaneJointWeight& wb = sideB.SkinWeights[i];
        if (wa.JointIndex != wb.JointIndex || std::fabs(wa.Weight - wb.Weight) > kSkinWeightTolerance) {
          difference |= VertexDifferenceFlags::SkinWeights;
          break;
        }
      }
    }
  }
  return difference;
}

bool CheckVertexBufferInput(const MeshvaneMesh& mesh, const VertexBufferBuilderSettings& settings) {
  if (!mesh.IsValid()) {
    LogError("Invalid input mesh.");
    return false;
  }
  // The skin check of IsValid already demands one row per vertex; kept explicit because a build
  // that meets a short table would fail inside a worker.
  const MeshvaneSkinnedVertexData& skin = mesh.SkinnedVertexData;
  if (skin.IsInitialized() && skin.GetVertexCount() < mesh.GetVertexCount()) {
    LogError("SkinnedVertexData covers %u of %u vertices.", skin.GetVertexCount(), mesh.GetVertexCount());
    return false;
  }
  // Sums in 64 bits so that a huge count cannot wrap back into range.
  if (uint64_t(settings.FirstTexCoordChannel) + settings.TexCoordChannelCount > MESHVANE_MAX_MESH_TEXCOORDS) {
    LogError("Texture-coordinate channels %u to %u are out of range [0...%i].", settings.FirstTexCoordChannel,
             settings.FirstTexCoordChannel + settings.TexCoordChannelCount - 1, MESHVANE_MAX_MESH_TEXCOORDS - 1);
    return false;
  }
  if (uint64_t(settings.FirstColorChannel) + settings.ColorChannelCount > MESHVANE_MAX_MESH_COLORS) {
    LogError("Color channels %u to %u are out of range [0...%i].", settings.FirstColorChannel,
             settings.FirstColorChannel + settings.ColorChannelCount - 1, MESHVANE_MAX_MESH_COLORS - 1);
    return false;
  }
  if (settings.CompareTexCoordOrientation && settings.FirstTexCoordChannel >= MESHVANE_MAX_MESH_TEXCOORDS) {
    LogError("Texture-coordinate orientation channel %u is out of range [0...%i].", settings.FirstTexCoordChannel,
             MESHVANE_MAX_MESH_TEXCOORDS - 1);
    return false;
  }
  return true;
}

}  // namespace Meshvane
