// Set-up of a position-only decimation run: everything derived from the vertex and face records
// is rebuilt at the start of every Decimate call, so parameters changed between calls take effect.
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/DisjointSet.h"
#include "core/MessageLog.h"
#include "core/ParallelForEach.h"
#include "core/PositionSweep.h"
#include "optimize/decimation/PositionOnlyDecimation.h"

namespace Meshvane {
namespace {

// Squared length below which an edge is too short to carry a border plane (2^-23).
constexpr double kShortBorderEdgeSquared = 1.1920928955078125e-7;
// A border plane within this |cos| of one a vertex already has adds nothing new.
constexpr double kSameBorderPlaneDot = 0.975;

// (id, occurrences) pairs of the few vertices around one vertex; a linear list beats a hash
// table at these sizes.
struct OccurrenceList {
  std::vector<std::pair<uint32_t, uint32_t>> entries;
  void Count(uint32_t id) {
    for (auto& e : entries)
      if (e.first == id) {
        ++e.second;
        return;
      }
    entries.emplace_back(id, 1);
  }
};

}  // namespace

void PositionOnlyDecimation::Initialize() {
  ParallelTaskGroup taskGroup;
  InitializeVerticesAndFaces();
  FindCoLocatedVertices();
  ClassifyBorderVertices();
  BuildSubMeshInfos();
  BuildVertexQuadrics();
  BuildBorderPlanes();
  ComputeInitialFaceCosts(&taskGroup);
  RebuildTaskQueue();
}

void PositionOnlyDecimation::InitializeVerticesAndFaces() {
  for (size_t i = 0; i < _vertices.size(); ++i) {
    DecimationVertexCore& v = _vertices[i];
    v.Index = static_cast<uint32_t>(i);
    v.PartnerCount = 0;
    v.AdjacencyOffset = 0;
    v.FaceCount = 0;
    v.IsBorder = false;
  }
  for (DecimationFace& face : _faces) {
    const DecimationVector& p0 = _vertices[face.Vertices[0]].Position;
    const DecimationVector e1 = _vertices[face.Vertices[1]].Position - p0;
    const DecimationVector e2 = _vertices[face.Vertices[2]].Position - p0;
    const DecimationVector c = e1.Cross(e2);
    const double length = c.Length();
    const double area = length / 2;
    face.Area = 0.0;
    face.PlaneOffset = 0.0;
    if (area > kDegenerateArea) {
      if (std::fabs(Normalized(e1).Dot(Normalized(e2))) < 1.0) {
        face.Normal = c / length;
        face.Area = area;
        face.PlaneOffset = face.Normal.Dot(p0);
      } else {
        face.Normal = DecimationVector(0.0, 0.0, 1.0);  // exactly collinear edges
      }
    } else {
      face.Normal = length == 0.0 ? DecimationVector(0.0, 0.0, 1.0) : c / length;
    }
    face.Version = 0;
    face.IsRemoved = false;
  }
  if (_parameters.trackMaterialFaceCounts) {
    _materialFaceCounts.Clear();
    for (const DecimationFace& face : _faces) ++_materialFaceCounts[_vertices[face.Vertices[0]].MaterialId];
  }
  BuildVertexFaceAdjacency();
}

void PositionOnlyDecimation::BuildVertexFaceAdjacency() {
  for (DecimationVertexCore& v : _vertices) {
    v.AdjacencyOffset = 0;
    v.FaceCount = 0;
  }
  for (const DecimationFace& face : _faces)
    for (uint32_t c : face.Vertices) ++_vertices[c].FaceCount;
  uint32_t total = 0;
  for (DecimationVertexCore& v : _vertices) {
    v.AdjacencyOffset = total;
    total += v.FaceCount;
    v.FaceCount = 0;
  }
  // Headroom for the slices that collapses append before the next rebuild.
  const size_t wanted = static_cast<uint32_t>(total * 1.25);
  if (_vertexFaces.capacity() < wanted) _vertexFaces.reserve(wanted);
  _vertexFaces.resize(total);
  for (uint32_t f = 0; f < _faces.size(); ++f) {
    for (uint32_t k = 0; k < 3; ++k) {
      DecimationVertexCore& v = _vertices[_faces[f].Vertices[k]];
      _vertexFaces[v.AdjacencyOffset + v.FaceCount++] = VertexFaceRef{f, k};
    }
  }
  _counters.RemovedVertexCount = 0;
  _counters.RemovedCoLocatedVertexCount = 0;
  for (const DecimationVertexCore& v : _vertices) {
    if (v.FaceCount != 0) continue;
    ++_counters.RemovedVertexCount;
    if (v.PartnerCount > 0) ++_counters.RemovedCoLocatedVertexCount;
  }
}

void PositionOnlyDecimation::FindCoLocatedVertices() {
  const double tolerance = CoLocatedTolerance(_parameters.meshBuildScaleFactor);
  _coLocatedVertices.Clear();

  // The mesh's sort-and-sweep matcher, over the build positions in double. The pairs are sorted
  // below, so the partner lists do not depend on the order in which the sweep finds them.
  UninitializedVector<PositionSortRecord<double>> records;
  SortByMeanCoordinate<double>(
      nullptr, static_cast<uint32_t>(_vertices.size()),
      [this](uint32_t i) -> const DecimationVector& { return _vertices[i].Position; }, records);
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  SweepSortedPositions(
      records, tolerance,
      [this, tolerance](const PositionSortRecord<double>& a, const PositionSortRecord<double>& b) {
        return WithinTolerance(a, b, tolerance) && _vertices[a.index].SubMeshId == _vertices[b.index].SubMeshId;
      },
      [&](size_t i, size_t j) {
        pairs.emplace_back(records[i].index, records[j].index);
        pairs.emplace_back(records[j].index, records[i].index);
      });
  std::sort(pairs.begin(), pairs.end());
  for (DecimationVertexCore& v : _vertices) v.PartnerCount = 0;
  for (const auto& [a, b] : pairs) {
    _coLocatedVertices[a].push_back(b);
    ++_vertices[a].PartnerCount;
  }

  // A group whose members may all merge (same smoothing group, same ids, no back-to-back faces)
  // becomes a source of vertex-cluster tasks.
  _mergeableCoLocatedVertices.Clear();
  IndexSet visited;
  for (DecimationVertexCore& v : _vertices) {
    if (v.PartnerCount == 0 || visited.Contains(v.Index)) continue;
    visited.Insert(v.Index);
    const std::vector<uint32_t>& partners = PartnersOf(v.Index);
    bool mergeable = true;
    for (uint32_t p : partners) {
      bool backToBack = false;
      if (mergeable)
        mergeable = v.SmoothingGroup == _vertices[p].SmoothingGroup && CanMergeCoLocatedPair(v.Index, p, backToBack);
      visited.Insert(p);
    }
    if (!mergeable) continue;
    _mergeableCoLocatedVertices.Insert(v.Index);
    for (uint32_t p : partners) _mergeableCoLocatedVertices.Insert(p);
  }
}

bool PositionOnlyDecimation::CanMergeCoLocatedPair(uint32_t a, uint32_t b, bool& backToBack) const {
  const DecimationVertexCore& va = _vertices[a];
  const DecimationVertexCore& vb = _vertices[b];
  if (va.SubMeshId != vb.SubMeshId || va.MaterialId != vb.MaterialId) return false;
  for (uint32_t j = 0; j < vb.FaceCount; ++j) {
    const DecimationFace& fb = _faces[_vertexFaces[vb.AdjacencyOffset + j].Face];
    if (fb.Area == 0.0) continue;
    for (uint32_t i = 0; i < va.FaceCount; ++i) {
      const DecimationFace& fa = _faces[_vertexFaces[va.AdjacencyOffset + i].Face];
      if (fa.Area > 0.0 && fa.Normal.Dot(fb.Normal) <= kBackToBackDot) {
        backToBack = true;
        return false;
      }
    }
  }
  return true;
}

void PositionOnlyDecimation::ClassifyBorderVertices() {
  for (DecimationVertexCore& v : _vertices) {
    v.IsBorder = false;
    v.IsDoubleSided = false;
  }
  // A vertex's neighbour that occurs in only one of its faces (counting the faces around its
  // co-located partners as its own) ends an open edge: it is a border vertex.
  OccurrenceList occurrences;
  auto countCorners = [&](const DecimationFace& face) {
    for (uint32_t c : face.Vertices) {
      occurrences.Count(c);
      if (_parameters.preserveSeams && _vertices[c].PartnerCount > 0)
        for (uint32_t p : PartnersOf(c)) occurrences.Count(p);
    }
  };
  for (const DecimationVertexCore& v : _vertices) {
    occurrences.entries.clear();
    for (uint32_t i = 0; i < v.FaceCount; ++i) countCorners(_faces[_vertexFaces[v.AdjacencyOffset + i].Face]);
    if (_parameters.preserveSeams && v.PartnerCount > 0) {
      for (uint32_t p : PartnersOf(v.Index)) {
        const DecimationVertexCore& partner = _vertices[p];
        for (uint32_t j = 0; j < partner.FaceCount; ++j) {
          const DecimationFace& f = _faces[_vertexFaces[partner.AdjacencyOffset + j].Face];
          bool backToBack = false;
          if (f.Area > 0.0) {
            for (uint32_t i = 0; i < v.FaceCount && !backToBack; ++i) {
              const DecimationFace& g = _faces[_vertexFaces[v.AdjacencyOffset + i].Face];
              backToBack = g.Area > 0.0 && g.Normal.Dot(f.Normal) <= kBackToBackDot;
            }
          }
          if (!backToBack) countCorners(f);
        }
      }
    }
    for (const auto& [id, count] : occurrences.entries)
      if (count == 1) _vertices[id].IsBorder = true;
  }
  for (DecimationVertexCore& v : _vertices) {
    for (uint32_t i = 0; i < v.FaceCount && !v.IsDoubleSided; ++i) {
      const DecimationFace& a = _faces[_vertexFaces[v.AdjacencyOffset + i].Face];
      if (a.Area == 0.0) continue;
      for (uint32_t j = i + 1; j < v.FaceCount; ++j) {
        const DecimationFace& b = _faces[_vertexFaces[v.AdjacencyOffset + j].Face];
        if (b.Area != 0.0 && a.Normal.Dot(b.Normal) <= kBackToBackDot) {
          v.IsBorder = true;
          v.IsDoubleSided = true;
          break;
        }
      }
    }
  }
}

void PositionOnlyDecimation::BuildSubMeshInfos() {
  if (_faces.empty()) return;
  DisjointSet components(_faces.size());
  for (const DecimationVertexCore& v : _vertices) {
    if (v.FaceCount == 0) continue;
    const uint32_t first = _vertexFaces[v.AdjacencyOffset].Face;
    for (uint32_t i = 1; i < v.FaceCount; ++i) components.Union(first, _vertexFaces[v.AdjacencyOffset + i].Face);
    if (v.PartnerCount == 0) continue;
    for (uint32_t p : PartnersOf(v.Index)) {
      const DecimationVertexCore& partner = _vertices[p];
      for (uint32_t j = 0; j < partner.FaceCount; ++j)
        components.Union(first, _vertexFaces[partner.AdjacencyOffset + j].Face);
    }
  }
  std::vector<std::pair<uint64_t, uint32_t>> roots(_faces.size());
  for (uint32_t f = 0; f < _faces.size(); ++f) roots[f] = {components.Find(f), f};
  std::sort(roots.begin(), roots.end());

  _subMeshInfos.clear();
  const SubMeshInfo zero{0, 0, DecimationVector(0.0, 0.0, 0.0), 0.0, 0.0};
  _subMeshInfos.push_back(zero);
  std::vector<std::pair<DecimationVector, DecimationVector>> boxes;
  const DecimationVector inverted(FLT_MAX, FLT_MAX, FLT_MAX);
  boxes.emplace_back(inverted, -inverted);
  size_t largest = 0;
  for (size_t s = 0; s < roots.size(); ++s) {
    if (s > 0 && roots[s].first != roots[s - 1].first) {
      _subMeshInfos.push_back(zero);
      boxes.emplace_back(inverted, -inverted);
    }
    const uint32_t index = static_cast<uint32_t>(_subMeshInfos.size() - 1);
    DecimationFace& face = _faces[roots[s].second];
    if (face.IsRemoved) continue;
    SubMeshInfo& info = _subMeshInfos[index];
    face.ComponentIndex = index;
    for (uint32_t c : face.Vertices) {
      _vertices[c].ComponentIndex = index;
      const DecimationVector& p = _vertices[c].Position;
      auto& box = boxes[index];
      for (size_t a = 0; a < 3; ++a) {
        box.first[a] = std::min(box.first[a], p[a]);
        box.second[a] = std::max(box.second[a], p[a]);
      }
    }
    info.Area += face.Area;
    ++info.FaceCount;
    info.CornerCount += 3;
    if (info.Area > _subMeshInfos[largest].Area) largest = index;
  }

  _meshBoundsMin = inverted;
  _meshBoundsMax = -inverted;
  for (const DecimationVertexCore& v : _vertices) {
    for (size_t a = 0; a < 3; ++a) {
      _meshBoundsMin[a] = std::min(_meshBoundsMin[a], v.Position[a]);
      _meshBoundsMax[a] = std::max(_meshBoundsMax[a], v.Position[a]);
    }
  }
  const DecimationVector extent = _meshBoundsMax - _meshBoundsMin;
  _meshCentre = _meshBoundsMin + extent / 2;
  _meshRadius = (extent / 2).Length();
  for (size_t i = 0; i < _subMeshInfos.size(); ++i)
    _subMeshInfos[i].Centre = boxes[i].first + (boxes[i].second - boxes[i].first) / 2;

  // A mesh whose faces all have zero area has no largest part to compare with: every part then
  // counts as the largest, ratio 1.
  const double largestArea = _subMeshInfos[largest].Area;
  double ratioSum = 0.0;
  for (SubMeshInfo& info : _subMeshInfos) {
    info.AreaRatio = largestArea > 0.0 ? info.Area / largestArea : 1.0;
    ratioSum += info.AreaRatio;
  }
  _meanSubMeshAreaRatio = ratioSum / static_cast<double>(_subMeshInfos.size());
}

void PositionOnlyDecimation::BuildVertexQuadrics() {
  const bool skinProtection = _skinningData.VertexData.size() >= _vertices.size() && !_vertices.empty() &&
                              _parameters.skinJointProtectionWeight > 0.0;
  _vertexQuadrics.assign(_vertices.size(), Quadric());
  for (const DecimationVertexCore& v : _vertices) {
    double k = 0.0;
    if (_parameters.useVertexWeights && v.Weight > 0.0f) {
      const double w = v.Weight;
      k = w * w * w * w * 10000.0;
    }
    if (skinProtection) {
      const uint32_t influences = GetSkinInfluenceCount(v.Index);
      if (influences > 1 && _skinningData.InfluencesPerVertex > 0) {
        const double share = static_cast<double>(influences) / _skinningData.InfluencesPerVertex;
        k += std::clamp(share, 0.0, 1.0) * _parameters.skinJointProtectionWeight;
      }
    }
    if (k > 0.0) {
      Quadric& q = _vertexQuadrics[v.Index];
      q = Quadric::FromPoint(v.Position);
      q.Scale(k);
    }
  }
  for (uint32_t f = 0; f < _faces.size(); ++f) {
    const DecimationFace& face = _faces[f];
    if (face.IsRemoved) continue;
    Quadric qf = Quadric::FromTriangle(_vertices[face.Vertices[0]].Position, _vertices[face.Vertices[1]].Position,
                                       _vertices[face.Vertices[2]].Position);
    if (_parameters.weightQuadricsByArea) {
      const double s = std::max(face.Area, _parameters.minimumFaceArea);
      qf.Scale(_parameters.areaExponent <= 1.0 ? s : std::pow(s, _parameters.areaExponent) / _parameters.areaExponent);
    }
    for (uint32_t c : face.Vertices) {
      const DecimationVertexCore& v = _vertices[c];
      // Back-to-back duplicates describe one surface: only the lower-indexed face counts.
      bool duplicate = false;
      if (v.IsDoubleSided) {
        for (uint32_t i = 0; i < v.FaceCount && !duplicate; ++i) {
          const uint32_t g = _vertexFaces[v.AdjacencyOffset + i].Face;
          const DecimationFace& other = _faces[g];
          duplicate = g < f && !other.IsRemoved && other.Area != 0.0 && other.Normal.Dot(face.Normal) <= kBackToBackDot;
        }
      }
      if (!duplicate) _vertexQuadrics[c].Add(qf);
    }
  }
  if (_parameters.useVertexWeights && _parameters.useNegativeVertexWeights) {
    for (const DecimationVertexCore& v : _vertices) {
      if (v.Weight >= 0.0f) continue;
      const double s = std::clamp(1.0 - std::fabs(static_cast<double>(v.Weight)), 0.001, 1.0);
      _vertexQuadrics[v.Index].Scale(s * s * s);
    }
  }
}

void PositionOnlyDecimation::BuildBorderPlanes() {
  if (_subMeshInfos.empty()) RaiseFatalError(FatalErrorGeneric, "%s", "!_subMeshInfos.empty()\nSubmesh infos required");
  _borderPlanes.Clear();
  if (!_parameters.preserveBorders || _parameters.borderPlaneWeight <= 0.0) return;
  for (uint32_t f = 0; f < _faces.size(); ++f) AddBorderPlaneQuadrics(f);
}

void PositionOnlyDecimation::AddBorderPlaneQuadrics(uint32_t f) {
  const DecimationFace& face = _faces[f];
  if (face.Area == 0.0) return;
  for (uint32_t k = 0; k < 3; ++k) {
    const DecimationEdge edge{face.Vertices[k], face.Vertices[(k + 1) % 3], f};
    if (!IsBorderEdge(edge)) continue;
    const DecimationVertexCore& from = _vertices[edge.KeptVertex];
    const DecimationVertexCore& to = _vertices[edge.RemovedVertex];
    const DecimationVertexCore& other = _vertices[face.Vertices[(k + 2) % 3]];
    // A lone triangle hanging off the border at `other` would pin a plane across its tip.
    if (from.IsBorder && to.IsBorder && other.IsBorder && from.FaceCount > 1 && to.FaceCount > 1 &&
        other.FaceCount == 1)
      continue;
    if ((from.Position - to.Position).LengthSquared() < kShortBorderEdgeSquared) continue;
    DecimationVector n = Normalized(from.Position - to.Position).Cross(face.Normal);
    const double d = -n.Dot(from.Position);
    const double weight =
        (_subMeshInfos[face.ComponentIndex].AreaRatio + 1.0) * (_parameters.borderPlaneWeight * face.Area);
    Quadric border = Quadric::FromPlane(n, d);
    border.Scale(weight);
    for (uint32_t end : {edge.KeptVertex, edge.RemovedVertex}) {
      const DecimationVertexCore& v = _vertices[end];
      if (!v.IsBorder) continue;
      std::vector<DecimationVector>& planes = _borderPlanes[end];
      bool known = false;
      for (const DecimationVector& m : planes) known = known || std::fabs(m.Dot(n)) >= kSameBorderPlaneDot;
      if (known || !(v.Weight > -0.9f)) continue;
      planes.push_back(n);
      _vertexQuadrics[end].Add(border);
    }
  }
}

bool PositionOnlyDecimation::IsBorderEdge(const DecimationEdge& edge) const {
  const DecimationVertexCore& from = _vertices[edge.KeptVertex];
  const DecimationVertexCore& to = _vertices[edge.RemovedVertex];
  if (!(from.IsBorder || from.PartnerCount > 0) || !(to.IsBorder || to.PartnerCount > 0) ||
      !(from.IsBorder || to.IsBorder))
    return false;
  uint32_t sharing = 0;
  for (uint32_t i = 0; i < from.FaceCount; ++i) {
    const VertexFaceRef& ref = _vertexFaces[from.AdjacencyOffset + i];
    const DecimationFace& f = _faces[ref.Face];
    if (f.IsRemoved) continue;
    if (f.Vertices[(ref.Corner + 1) % 3] == edge.RemovedVertex ||
        f.Vertices[(ref.Corner + 2) % 3] == edge.RemovedVertex)
      ++sharing;
  }
  // Two faces on one edge make it interior; back-to-back sheets may stack a third.
  if (sharing >= (from.IsDoubleSided ? 3u : 2u)) return false;
  if (!_parameters.preserveSeams || from.PartnerCount == 0 || from.PartnerCount != to.PartnerCount) return true;

  // A seam edge is a border only when no partner face continues the surface across it.
  const DecimationFace& face = _faces[edge.Face];
  if (face.Area == 0.0) return false;
  std::vector<DecimationEdge> pairs;
  CollectSeamCollapsePairs(edge, from.Position, &pairs, nullptr, false);
  for (const DecimationEdge& pair : pairs) {
    const DecimationFace& g = _faces[pair.Face];
    if (g.Area > 0.0 && g.Normal.Dot(face.Normal) > kBackToBackDot) return false;
  }
  return true;
}

void PositionOnlyDecimation::ComputeInitialFaceCosts(ParallelTaskGroup* taskGroup) {
  auto body = [this](size_t f) {
    ++_faces[f].Version;
    FindBestFaceEdge(static_cast<uint32_t>(f));
  };
  if (taskGroup) {
    ParallelForEach(*taskGroup, _faces.size(), body);
    taskGroup->Wait();
  } else {
    for (size_t f = 0; f < _faces.size(); ++f) body(f);
  }
}

double PositionOnlyDecimation::ComputeSeamCost(const DecimationEdge& edge, const DecimationVector& target,
                                               double& weight) const {
  const DecimationVertexCore& from = _vertices[edge.KeptVertex];
  const DecimationVertexCore& to = _vertices[edge.RemovedVertex];
  double cost = 0.0;
  if (from.PartnerCount == 0 || to.PartnerCount == 0) {
    for (const DecimationVertexCore* end : {&from, &to}) {
      if (end->PartnerCount == 0) continue;
      for (uint32_t q : PartnersOf(end->Index)) {
        weight += _vertexQuadrics[q].Weight();
        cost += std::max(_vertexQuadrics[q].Evaluate(target), 0.0);
      }
    }
    return cost;
  }
  // Called from the parallel set-up as well as from the loop: per-thread scratch.
  static thread_local std::vector<DecimationEdge> pairs;
  static thread_local std::vector<uint32_t> unpaired;
  if (!CollectSeamCollapsePairs(edge, target, &pairs, &unpaired, true)) return 0.0;
  for (const DecimationEdge& pair : pairs) {
    const Quadric q = _vertexQuadrics[pair.KeptVertex] + _vertexQuadrics[pair.RemovedVertex];
    weight += _vertexQuadrics[pair.KeptVertex].Weight() + _vertexQuadrics[pair.RemovedVertex].Weight();
    cost += std::max(q.Evaluate(target), 0.0);
  }
  for (uint32_t u : unpaired) {
    const DecimationVertexCore& v = _vertices[u];
    Quadric q = _vertexQuadrics[u];
    // A partner that must move alone pays for the distance it travels.
    const double r = (target - v.Position).Length() + 1.0;
    if (r > 1.0) {
      Quadric point = Quadric::FromPoint(v.Position);
      point.Scale(r * r);
      q.Add(point);
    }
    weight += q.Weight();
    cost += std::max(q.Evaluate(target), 0.0) * _parameters.unpairedSeamWeight;
  }
  return cost;
}

bool PositionOnlyDecimation::IsSeamPositionValid(uint32_t vertex, const DecimationVector& target) const {
  const DecimationVertexCore& u = _vertices[vertex];
  if (_parameters.seamMoveLimitSquared == 0.0) return false;
  if (_parameters.seamMoveLimitSquared > 0.0 &&
      (u.Position - target).LengthSquared() > _parameters.seamMoveLimitSquared)
    return false;
  for (uint32_t i = 0; i < u.FaceCount; ++i) {
    const VertexFaceRef& ref = _vertexFaces[u.AdjacencyOffset + i];
    const DecimationFace& face = _faces[ref.Face];
    if (face.IsRemoved) continue;
    const DecimationVector& c1 = _vertices[face.Vertices[(ref.Corner + 1) % 3]].Position;
    const DecimationVector& c2 = _vertices[face.Vertices[(ref.Corner + 2) % 3]].Position;
    const DecimationVector n = Normalized(Normalized(c1 - target).Cross(Normalized(c2 - target)));
    if (n.Dot(face.Normal) < -0.8) return false;
  }
  return true;
}

const std::vector<uint32_t>& PositionOnlyDecimation::PartnersOf(uint32_t vertex) const {
  const std::vector<uint32_t>* partners = _coLocatedVertices.Find(vertex);
  if (partners == nullptr) RaiseFatalError(FatalErrorGeneric, "%s", "_coLocatedVertices.Contains(vertex)");
  return *partners;
}

}  // namespace Meshvane
