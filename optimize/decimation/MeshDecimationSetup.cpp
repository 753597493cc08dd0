// The set-up every decimator shares: face geometry, vertex-face adjacency, co-located partners,
// border and double-sided flags, connected components, the rules of the vertex quadrics, border
// planes and the initial face costs. Everything derived from the vertex and face records is
// rebuilt at the start of every run, so parameters changed between runs take effect.
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/DisjointSet.h"
#include "core/MessageLog.h"
#include "core/Parallel.h"
#include "core/ParallelForEach.h"
#include "core/PositionSweep.h"
#include "core/platform/HugePages.h"
#include "optimize/decimation/MeshDecimationBase.h"
#include "optimize/decimation/SkinWeightHelpers.h"
#include "optimize/decimation/VertexQuadricBuild.h"

namespace Meshvane {
namespace {

// Squared length below which an edge is too short to carry a border plane (2^-23).
constexpr double kShortBorderEdgeSquared = 1.1920928955078125e-7;
// A border plane within this |cos| of one a vertex already has adds nothing new.
constexpr double kSameBorderPlaneDot = 0.975;
// Border planes stay away from vertices of this weight or below.
constexpr float kBorderPlaneWeightFloor = -0.9f;
// Two co-located vertices whose compared attributes differ by more than this (2^-23) stay apart.
constexpr double kCoLocatedAttributeTolerance = 1.1920928955078125e-7;
// Point-quadric factor of an optimizer weight w > 0: w^4 times this.
constexpr double kVertexWeightPin = 10000.0;
// Negative weights soften a quadric by (1 - |w|)^3, never below this^3.
constexpr double kMinimumSoftening = 0.001;

}  // namespace

void MeshDecimationBase::InitializeVerticesAndFaces() {
  _positions.resize(_vertices.size());
  for (size_t i = 0; i < _vertices.size(); ++i) {
    _positions[i] = _vertices[i].Position;
    DecimationVertexCore& v = _vertices[i];
    v.Index = static_cast<uint32_t>(i);
    v.PartnerCount = 0;
    v.AdjacencyOffset = 0;
    v.FaceCount = 0;
    v.IsBorder = false;
  }
  // Each face its own record.
  ParallelFor(0, _faces.size(), 1, [this](size_t f) {
    DecimationFace& face = _faces[f];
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
        face.Normal = DecimationVector(0.0, 0.0, 1.0);  // exactly parallel edges
      }
    } else {
      face.Normal = length == 0.0 ? DecimationVector(0.0, 0.0, 1.0) : c / length;
    }
    face.Version = 0;
    face.IsRemoved = false;
  });
  if (_parameters.trackMaterialFaceCounts) {
    _materialFaceCounts.Clear();
    for (const DecimationFace& face : _faces) ++_materialFaceCounts[_vertices[face.Vertices[0]].MaterialId];
  }
  BuildVertexFaceAdjacency();
}

void MeshDecimationBase::BuildVertexFaceAdjacency() {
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
  // Headroom for the blocks that collapses append before the next rebuild.
  const size_t wanted = static_cast<uint32_t>(total * 1.25);
  ReserveWithHugePages(_vertexFaces, wanted);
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

void MeshDecimationBase::FindCoLocatedVertices() {
  const double tolerance = kCoLocatedTolerance;
  const uint32_t vertexCount = static_cast<uint32_t>(_vertices.size());

  // The mesh's sort-and-sweep matcher, over the build positions in double. The pairs are sorted
  // below, so the partner lists do not depend on the order in which the sweep finds them.
  UninitializedVector<PositionSortRecord<double>> records;
  SortByMeanCoordinate<double>(
      nullptr, vertexCount, [this](uint32_t i) -> const DecimationVector& { return _vertices[i].Position; }, records);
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

  // Sorted by vertex, then partner, the second ids are the lists one after another in vertex
  // order: each vertex's slot is its run of them. Headroom for lists that collapses rebuild longer.
  ClearPartnerLists();
  _coLocatedPartnerIds.reserve(pairs.size() + pairs.size() / 4);
  for (DecimationVertexCore& v : _vertices) v.PartnerCount = 0;
  for (const auto& [a, b] : pairs) {
    CoLocationSlot& slot = _coLocationSlots[a];
    if (!slot.HasList) {
      slot = CoLocationSlot{static_cast<uint32_t>(_coLocatedPartnerIds.size()), 0, 1};
      ++_coLocatedListCount;
    }
    _coLocatedPartnerIds.push_back(b);
    ++slot.Capacity;
    ++_vertices[a].PartnerCount;
  }

  // A group (a vertex and its own partners, the vertex being the lowest not yet seen) whose
  // members may all merge with it becomes a source of vertex-cluster tasks. A vertex seen as a
  // partner starts no group of its own, even when its group was refused.
  _mergeableCoLocatedVertices.assign(vertexCount, 0);
  std::vector<uint8_t> visited(vertexCount, 0);
  for (const DecimationVertexCore& v : _vertices) {
    if (v.PartnerCount == 0 || visited[v.Index]) continue;
    visited[v.Index] = 1;
    bool mergeable = true;
    for (uint32_t p : Partners(v.Index)) {
      bool backToBack = false;
      if (mergeable)
        mergeable = v.SmoothingGroup == _vertices[p].SmoothingGroup && CanMergeCoLocatedPair(v.Index, p, backToBack);
      visited[p] = 1;
    }
    if (!mergeable) continue;
    _mergeableCoLocatedVertices[v.Index] = 1;
    for (uint32_t p : Partners(v.Index)) _mergeableCoLocatedVertices[p] = 1;
  }
}

bool MeshDecimationBase::CanMergeCoLocatedPair(uint32_t a, uint32_t b, bool& backToBack) const {
  const DecimationVertexCore& va = _vertices[a];
  const DecimationVertexCore& vb = _vertices[b];
  if (va.SubMeshId != vb.SubMeshId || va.MaterialId != vb.MaterialId) return false;
  if (!IsVertexDataEqual(a, b, kCoLocatedAttributeTolerance)) return false;
  // Copies a host skinned apart (a seam between two bones' regions) stay apart, as the output's
  // position remap keeps them: merging would blend both sides' weights.
  if (!_skinningData.Empty() &&
      !AreSkinWeightsEqual(_skinningData.Row(a), _skinningData.Row(b), kSkinWeightMatchTolerance))
    return false;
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

void MeshDecimationBase::ClassifyBorderVertices() {
  for (DecimationVertexCore& v : _vertices) {
    v.IsBorder = false;
    v.IsDoubleSided = false;
  }
  // A vertex's neighbour that occurs in only one of its faces (counting the faces around its
  // co-located partners as its own, and each corner's partners with the corner) ends an open
  // edge: it is a border vertex.
  //
  // The counts go into one array indexed by vertex, cleared through the list of ids touched. The
  // members of a co-located group (each the partner of all the others) count the same faces, so
  // unless one of them leaves out a partner face lying back to back with its own, the group is
  // counted once: the flags only ever turn on, and the same counts turn on the same flags.
  const uint32_t vertexCount = static_cast<uint32_t>(_vertices.size());
  std::vector<uint32_t> occurrences(vertexCount, 0);
  std::vector<uint32_t> touched;
  auto count = [&](uint32_t id) {
    if (occurrences[id]++ == 0) touched.push_back(id);
  };
  auto countCorners = [&](const DecimationFace& face) {
    for (uint32_t c : face.Vertices) {
      count(c);
      if (_parameters.preserveSeams && _vertices[c].PartnerCount > 0)
        for (uint32_t p : Partners(c)) count(p);
    }
  };
  // The other side of a sheet modelled with its own vertices does not close this side.
  auto isBackToBackWith = [this](const DecimationVertexCore& v, const DecimationFace& f) {
    if (!(f.Area > 0.0)) return false;
    for (uint32_t i = 0; i < v.FaceCount; ++i) {
      const DecimationFace& g = _faces[_vertexFaces[v.AdjacencyOffset + i].Face];
      if (g.Area > 0.0 && g.Normal.Dot(f.Normal) <= kBackToBackDot) return true;
    }
    return false;
  };
  // Groups counted in full without a face left out, by their lowest member: the sorted members.
  std::vector<uint32_t> countedGroupOf(vertexCount, kVertexRemapInvalid);
  std::vector<std::vector<uint32_t>> countedGroups;
  std::vector<uint32_t> group;
  for (const DecimationVertexCore& v : _vertices) {
    const bool withPartners = _parameters.preserveSeams && v.PartnerCount > 0;
    bool leavesFaceOut = false;
    if (withPartners) {
      for (uint32_t p : Partners(v.Index)) {
        const DecimationVertexCore& partner = _vertices[p];
        for (uint32_t j = 0; j < partner.FaceCount && !leavesFaceOut; ++j)
          leavesFaceOut = isBackToBackWith(v, _faces[_vertexFaces[partner.AdjacencyOffset + j].Face]);
      }
      if (!leavesFaceOut) {
        const std::span<const uint32_t> partners = Partners(v.Index);
        group.assign(partners.begin(), partners.end());
        group.push_back(v.Index);
        std::sort(group.begin(), group.end());
        uint32_t& counted = countedGroupOf[group.front()];
        if (counted != kVertexRemapInvalid && countedGroups[counted] == group) continue;
        if (counted == kVertexRemapInvalid) {
          counted = static_cast<uint32_t>(countedGroups.size());
          countedGroups.push_back(group);
        }
      }
    }
    for (uint32_t i = 0; i < v.FaceCount; ++i) countCorners(_faces[_vertexFaces[v.AdjacencyOffset + i].Face]);
    if (withPartners) {
      for (uint32_t p : Partners(v.Index)) {
        const DecimationVertexCore& partner = _vertices[p];
        for (uint32_t j = 0; j < partner.FaceCount; ++j) {
          const DecimationFace& f = _faces[_vertexFaces[partner.AdjacencyOffset + j].Face];
          if (!leavesFaceOut || !isBackToBackWith(v, f)) countCorners(f);
        }
      }
    }
    for (uint32_t id : touched) {
      if (occurrences[id] == 1) _vertices[id].IsBorder = true;
      occurrences[id] = 0;
    }
    touched.clear();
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

void MeshDecimationBase::BuildSubMeshInfos() {
  if (_faces.empty()) return;
  DisjointSet components(_faces.size());
  for (const DecimationVertexCore& v : _vertices) {
    // A vertex without faces has no block to read a first face from: it joins nothing, and its
    // partners' faces are joined through the partners' own lists.
    if (v.FaceCount == 0) continue;
    const uint32_t first = _vertexFaces[v.AdjacencyOffset].Face;
    for (uint32_t i = 1; i < v.FaceCount; ++i) components.Union(first, _vertexFaces[v.AdjacencyOffset + i].Face);
    if (v.PartnerCount == 0) continue;
    for (uint32_t p : Partners(v.Index)) {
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
  // A component's box takes the corners of its faces only: a vertex without faces names no
  // component of its own.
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
  // counts as the largest, ratio 1 (a ratio 0/0 would weight every border plane by NaN).
  const double largestArea = _subMeshInfos[largest].Area;
  double ratioSum = 0.0;
  for (SubMeshInfo& info : _subMeshInfos) {
    info.AreaRatio = largestArea > 0.0 ? info.Area / largestArea : 1.0;
    ratioSum += info.AreaRatio;
  }
  _meanSubMeshAreaRatio = ratioSum / static_cast<double>(_subMeshInfos.size());
}

bool MeshDecimationBase::IsSkinProtectionActive() const {
  return _skinningData.RowCount() >= _vertices.size() && _parameters.skinJointProtectionWeight > 0.0;
}

double MeshDecimationBase::PointQuadricFactor(const DecimationVertexCore& v, bool skinProtection) const {
  double s = 0.0;
  if (_parameters.useVertexWeights && v.Weight > 0.0f)
    s = std::pow(static_cast<double>(v.Weight), 4.0) * kVertexWeightPin;
  if (skinProtection) {
    const uint32_t influences = GetSkinInfluenceCount(v.Index);
    if (influences >= 2) {
      // In single precision; no influence count (never set with skin rows) gives the full share.
      const float share = static_cast<float>(influences) / static_cast<float>(_skinningData.InfluencesPerVertex);
      s += static_cast<double>(std::clamp(share, 0.0f, 1.0f)) * _parameters.skinJointProtectionWeight;
    }
  }
  return s;
}

double MeshDecimationBase::FaceQuadricFactor(const DecimationFace& face) const {
  const double a = std::max(face.Area, _parameters.minimumFaceArea);
  const double e = _parameters.areaExponent;
  return e > 1.0 ? std::pow(a, e) / e : a;
}

bool MeshDecimationBase::IsBackToBackDuplicate(uint32_t vertex, uint32_t face) const {
  const DecimationVertexCore& v = _vertices[vertex];
  if (!v.IsDoubleSided) return false;
  const DecimationVector& normal = _faces[face].Normal;
  for (uint32_t i = 0; i < v.FaceCount; ++i) {
    const uint32_t g = _vertexFaces[v.AdjacencyOffset + i].Face;
    const DecimationFace& other = _faces[g];
    if (g < face && !other.IsRemoved && other.Area != 0.0 && other.Normal.Dot(normal) <= kBackToBackDot) return true;
  }
  return false;
}

double MeshDecimationBase::NegativeWeightFactor(float w) {
  const double d = std::clamp(1.0 - static_cast<double>(std::fabs(w)), kMinimumSoftening, 1.0);
  return d * d * d;
}

void MeshDecimationBase::BuildGeometricVertexQuadrics(std::vector<Quadric>& quadrics) const {
  AccumulateVertexQuadrics(*this, quadrics, [this](const DecimationFace& face) {
    return Quadric::FromTriangle(_vertices[face.Vertices[0]].Position, _vertices[face.Vertices[1]].Position,
                                 _vertices[face.Vertices[2]].Position);
  });
}

void MeshDecimationBase::BuildBorderPlanes() {
  if (_subMeshInfos.empty()) RaiseFatalError(FatalErrorGeneric, "%s", "!_subMeshInfos.empty()\nSubmesh infos required");
  _borderPlaneSlots.assign(_vertices.size(), BorderPlaneSlot{0, 0, 0});
  _borderPlaneNormals.clear();
  if (!_parameters.preserveBorders || _parameters.borderPlaneWeight <= 0.0) return;
  for (uint32_t f = 0; f < _faces.size(); ++f) AddBorderPlaneQuadrics(f);
}

void MeshDecimationBase::AddBorderPlaneQuadrics(uint32_t f) {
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
    const DecimationVector n = Normalized(from.Position - to.Position).Cross(face.Normal);
    const double d = -n.Dot(from.Position);
    const double weight =
        (_subMeshInfos[face.ComponentIndex].AreaRatio + 1.0) * (_parameters.borderPlaneWeight * face.Area);
    Quadric border = Quadric::FromPlane(n, d);
    border.Scale(weight);
    for (uint32_t end : {edge.KeptVertex, edge.RemovedVertex}) {
      const DecimationVertexCore& v = _vertices[end];
      if (!v.IsBorder) continue;
      bool known = false;
      for (const DecimationVector& m : GetVertexBorderPlanes(end))
        known = known || std::fabs(m.Dot(n)) >= kSameBorderPlaneDot;
      if (known || !(v.Weight > kBorderPlaneWeightFloor)) continue;
      AppendBorderPlane(end, n);
      AddBorderPlaneQuadric(end, border);
    }
  }
}

void MeshDecimationBase::ComputeInitialFaceCosts(ParallelTaskGroup* taskGroup) {
  // Each face writes only its own record; the pricing keeps its scratch lists per thread.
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

}  // namespace Meshvane
