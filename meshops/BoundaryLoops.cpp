// Boundary loops: chains of open edges are traced from the vertices where several boundary edges
// meet (junctions), merged per sub-mesh where they did not close, and the loops without junctions
// are walked afterwards. Every walk steps against the face winding, so the loops come out in the
// orientation that a filling patch needs.
#include "meshops/BoundaryLoops.h"

#include <algorithm>
#include <map>
#include <vector>

#include "mesh/FaceCorners.h"

namespace Meshvane {

namespace {

using Chain = std::vector<uint32_t>;

class BoundaryLoopFinder {
 public:
  BoundaryLoopFinder(const MeshvaneMesh& mesh, BoundaryLoopList& loops, const std::function<void(float)>& progress)
      : _mesh(mesh), _wedges(mesh.WedgeIndices), _subMeshes(mesh.FaceSubMeshIndices), _loops(loops),
        _progress(progress) {}

  void Run() {
    _loops.clear();
    CollectOpenVertices();
    BuildBoundaryEdges();

    // Pass 1: chains between junctions.
    std::vector<Chain> candidates;
    candidates.reserve(2 * _junctions.size());
    for (uint32_t junction : _junctions) {
      ReportProgress();
      Trace(junction, candidates, [this](uint32_t v) { return IsJunction(v); });
    }
    SortCandidates(candidates);
    MergeOpenChains(candidates);

    // Pass 2: loops without junctions. A junction that no chain reached may start a walk; the
    // walk then stops at any other junction, since only its start is a stop vertex.
    for (size_t cursor = 0; _openCount > 0; ++cursor) {
      const uint32_t start = _openList[cursor];
      if (!_isOpen[start]) continue;
      ReportProgress();
      EraseOpen(start);
      Trace(start, _loops, [start](uint32_t v) { return v == start; });
    }

    Finish();
  }

  uint32_t BoundaryEdgeCount() const { return uint32_t(_edgeCorners.size()); }

 private:
  void CollectOpenVertices() {
    IndexSet open;
    _mesh.GetBoundaryVertices(open, true);
    _isOpen.assign(_mesh.GetVertexCount(), 0);
    _openList.assign(open.begin(), open.end());
    // Walks start from the lowest open vertex, so the result does not depend on hash order.
    std::sort(_openList.begin(), _openList.end());
    for (uint32_t v : _openList) _isOpen[v] = 1;
    _openCount = static_cast<uint32_t>(_openList.size());
    _initialOpenCount = _openCount;
  }

  // A boundary edge ends at corner w when both of its vertices are open and exactly one face holds
  // them both. Its entries per vertex are kept in ascending corner order, as flat ranges.
  void BuildBoundaryEdges() {
    IndexMultimap vertexFaces;
    _mesh.GetVertexFaceMap(vertexFaces);
    const uint32_t vertexCount = _mesh.GetVertexCount();
    // Trailing wedges that complete no face have no previous corner.
    const uint32_t cornerCount = 3 * _mesh.GetFaceCount();
    std::vector<uint32_t> boundaryCorners;
    _edgeStart.assign(size_t(vertexCount) + 1, 0);
    for (uint32_t w = 0; w < cornerCount; ++w) {
      const uint32_t v = _wedges[w];
      const uint32_t u = _wedges[PreviousFaceCorner(w)];
      if (!_isOpen[v] || !_isOpen[u]) continue;
      uint32_t sharedFaces = 0;
      for (const uint32_t a : vertexFaces.Values(u))
        for (const uint32_t b : vertexFaces.Values(v))
          if (a == b) ++sharedFaces;
      if (sharedFaces != 1) continue;
      boundaryCorners.push_back(w);
      ++_edgeStart[v + 1];
    }
    for (uint32_t v = 0; v < vertexCount; ++v) {
      if (_edgeStart[v + 1] >= 2) _junctions.push_back(v);
      _edgeStart[v + 1] += _edgeStart[v];
    }
    _edgeCorners.resize(boundaryCorners.size());
    std::vector<uint32_t> fill(_edgeStart.begin(), _edgeStart.end() - 1);
    for (uint32_t w : boundaryCorners) _edgeCorners[fill[_wedges[w]]++] = w;
  }

  uint32_t EdgeCount(uint32_t v) const { return _edgeStart[v + 1] - _edgeStart[v]; }
  uint32_t FirstEdgeCorner(uint32_t v) const { return _edgeCorners[_edgeStart[v]]; }
  bool IsJunction(uint32_t v) const { return EdgeCount(v) >= 2; }

  // The sub-mesh of a face, or none when the face has no entry.
  bool FaceSubMesh(uint32_t face, uint32_t& subMesh) const {
    if (face >= _subMeshes.size()) return false;
    subMesh = _subMeshes[face];
    return true;
  }

  void EraseOpen(uint32_t v) {
    if (_isOpen[v]) {
      _isOpen[v] = 0;
      --_openCount;
    }
  }

  void ReportProgress() const {
    _progress(float(_initialOpenCount - _openCount) / float(_initialOpenCount));
  }

  template <class StopTest>
  void Trace(uint32_t start, std::vector<Chain>& target, const StopTest& isStop) {
    for (uint32_t e = _edgeStart[start]; e < _edgeStart[start + 1]; ++e) {
      const uint32_t u = _wedges[PreviousFaceCorner(_edgeCorners[e])];
      Chain chain;
      chain.reserve(2);
      chain.push_back(start);
      chain.push_back(u);
      EraseOpen(u);
      if (Extend(chain, isStop)) target.push_back(std::move(chain));
    }
  }

  // Follows single boundary edges until a stop vertex. Ending at once on a dead end or a junction
  // succeeds (a two-vertex chain); meeting one later fails, as does leaving the sub-mesh of the
  // chain's second edge. The first edge of a chain is never checked against the sub-mesh.
  template <class StopTest>
  bool Extend(Chain& chain, const StopTest& isStop) {
    const uint32_t last = chain.back();
    if (isStop(last) || EdgeCount(last) != 1) return true;
    uint32_t subMesh0 = 0;
    FaceSubMesh(FirstEdgeCorner(last) / 3, subMesh0);
    const uint32_t stepLimit = 2 * static_cast<uint32_t>(_edgeCorners.size());
    uint32_t current = last;
    for (uint32_t steps = 0;; ++steps) {
      if (isStop(current)) return true;
      if (steps >= stepLimit) return false;
      if (EdgeCount(current) != 1) return false;
      const uint32_t corner = FirstEdgeCorner(current);
      uint32_t subMesh = 0;
      if (FaceSubMesh(corner / 3, subMesh) && subMesh != subMesh0) return false;
      const uint32_t next = _wedges[PreviousFaceCorner(corner)];
      chain.push_back(next);
      EraseOpen(next);
      current = next;
    }
  }

  // Shortest chains first, closed chains before open ones; the closed ones become loops.
  void SortCandidates(std::vector<Chain>& candidates) {
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(), [](const Chain& c) { return c.empty(); }),
                     candidates.end());
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Chain& a, const Chain& b) { return a.size() < b.size(); });
    auto openBegin = std::stable_partition(candidates.begin(), candidates.end(),
                                           [](const Chain& c) { return c.back() == c.front(); });
    for (auto it = candidates.begin(); it != openBegin; ++it) _loops.push_back(std::move(*it));
    candidates.erase(candidates.begin(), openBegin);
  }

  void MergeOpenChains(std::vector<Chain>& candidates) {
    // Ordered by sub-mesh index, so the groups are merged in a fixed order.
    std::map<uint32_t, std::vector<Chain>> groups;
    for (Chain& chain : candidates) {
      uint32_t group = 0;
      const uint32_t second = chain[1];
      if (EdgeCount(second) > 0) FaceSubMesh(FirstEdgeCorner(second) / 3, group);
      groups[group].push_back(chain);
    }
    for (auto& entry : groups) {
      std::vector<Chain>& group = entry.second;
      while (group.size() >= 2) MergeGroup(group);
      if (group.size() == 1) _loops.push_back(std::move(group.front()));
    }
  }

  // Joins the group's last chain with the chains that continue it, forward first, then backward,
  // and appends the result (possibly still open) to the loops.
  void MergeGroup(std::vector<Chain>& group) {
    Chain working = std::move(group.back());
    group.pop_back();
    auto findFromBack = [&group](auto matches) -> ptrdiff_t {
      for (ptrdiff_t i = ptrdiff_t(group.size()) - 1; i >= 0; --i)
        if (matches(group[size_t(i)])) return i;
      return -1;
    };
    // The found chain continues the working one at its end, which it repeats as its own start.
    auto appendChain = [&](ptrdiff_t found) {
      working.pop_back();
      working.insert(working.end(), group[size_t(found)].begin(), group[size_t(found)].end());
      group.erase(group.begin() + found);
    };
    bool forward = true;
    // Every attempt consumes a chain of the group or is the single switch of direction.
    for (size_t attempts = group.size() + 3; attempts > 0; --attempts) {
      ptrdiff_t found = findFromBack(
          [&](const Chain& g) { return g.front() == working.back() && g.back() == working.front(); });
      if (found >= 0) {
        appendChain(found);
        break;
      }
      if (forward) {
        found = findFromBack([&](const Chain& g) { return g.front() == working.back(); });
        if (found >= 0) {
          appendChain(found);
        } else {
          forward = false;
        }
        continue;
      }
      found = findFromBack([&](const Chain& g) { return g.back() == working.front(); });
      if (found < 0) break;
      Chain& g = group[size_t(found)];
      working.insert(working.begin(), g.begin(), g.end() - 1);
      group.erase(group.begin() + found);
    }
    _loops.push_back(std::move(working));
  }

  void Finish() {
    for (Chain& loop : _loops)
      if (!loop.empty() && loop.back() == loop.front()) loop.pop_back();
    _loops.erase(std::remove_if(_loops.begin(), _loops.end(), [](const Chain& c) { return c.size() < 3; }),
                 _loops.end());
  }

  const MeshvaneMesh& _mesh;
  const std::vector<uint32_t>& _wedges;
  const std::vector<uint32_t>& _subMeshes;
  BoundaryLoopList& _loops;
  const std::function<void(float)>& _progress;

  std::vector<uint8_t> _isOpen;
  std::vector<uint32_t> _openList;
  uint32_t _openCount = 0;
  uint32_t _initialOpenCount = 0;
  std::vector<uint32_t> _edgeStart;    // per vertex, the first of its entries in _edgeCorners
  std::vector<uint32_t> _edgeCorners;  // boundary corners grouped by vertex, ascending
  std::vector<uint32_t> _junctions;    // ascending
};

}  // namespace

bool FindBoundaryLoops(BoundaryLoopList& loops, const MeshvaneMesh& mesh, const std::function<void(float)>& progress) {
  uint32_t boundaryEdgeCount = 0;
  return FindBoundaryLoops(loops, mesh, progress, boundaryEdgeCount);
}

bool FindBoundaryLoops(BoundaryLoopList& loops, const MeshvaneMesh& mesh, const std::function<void(float)>& progress,
                       uint32_t& boundaryEdgeCount) {
  const std::function<void(float)> report = progress ? progress : [](float) {};
  BoundaryLoopFinder finder(mesh, loops, report);
  finder.Run();
  boundaryEdgeCount = finder.BoundaryEdgeCount();
  return true;
}

bool MeshvaneMesh::GetBoundaryLoops(BoundaryLoopList& loops, std::function<void(float)> progress) const {
  if (!IsValidWithFlags(IsValidFlags::CheckIndices)) return false;
  return FindBoundaryLoops(loops, *this, progress);
}

}  // namespace Meshvane
