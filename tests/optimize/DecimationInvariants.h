// The rules a decimator's working state keeps between two tasks of its loop, checked as a whole:
// installed as the stop predicate (which the loop calls after every task it carries out), it
// stops the run at the first task that breaks one and keeps the description.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "optimize/decimation/MeshDecimationBase.h"

namespace decimatortest {

using namespace Meshvane;

// What a checked run saw.
struct InvariantWatch {
  std::string failure;        // the first broken rule, empty while none is
  uint32_t tasks = 0;         // checks made, one per task carried out
  uint32_t faceTasks = 0;     // tasks that removed faces (edge collapses, seam pairs with them)
  uint32_t clusterMerges = 0;
  uint32_t seamCollapses = 0;  // face tasks with seam pairs or partners moved alone
  uint32_t partnerMoves = 0;   // face tasks that moved partners alone
  uint32_t removedFaces = 0, removedVertices = 0;  // the counters at the last check
};

// The description of the first rule the decimator's state breaks, or an empty string. `watch`
// tells which kind of task came last (a face task is the only one that removes faces, a merge the
// only other that removes vertices) and counts them.
template <class D>
std::string CheckDecimationInvariants(const D& d, InvariantWatch& watch) {
  std::ostringstream out;
  const uint32_t vertexCount = static_cast<uint32_t>(d._vertices.size());
  const DecimationCounters& counters = d._counters;
  const bool faceTask = counters.RemovedFaceCount != watch.removedFaces;
  if (faceTask) ++watch.faceTasks;
  else if (counters.RemovedVertexCount != watch.removedVertices) ++watch.clusterMerges;
  watch.removedFaces = counters.RemovedFaceCount;
  watch.removedVertices = counters.RemovedVertexCount;
  ++watch.tasks;

  // Faces: live count, distinct corners that have faces and list the face at that corner.
  uint32_t live = 0;
  std::vector<uint32_t> componentFaces(d._subMeshInfos.size(), 0);
  for (uint32_t f = 0; f < d._faces.size(); ++f) {
    const DecimationFace& face = d._faces[f];
    if (face.IsRemoved) continue;
    ++live;
    if (face.ComponentIndex < componentFaces.size()) ++componentFaces[face.ComponentIndex];
    const uint32_t* c = face.Vertices;
    if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) {
      out << "live face " << f << " has corners " << c[0] << ", " << c[1] << ", " << c[2];
      return out.str();
    }
    for (uint32_t k = 0; k < 3; ++k) {
      if (c[k] >= vertexCount || d._vertices[c[k]].FaceCount == 0) {
        out << "corner " << k << " of live face " << f << " is vertex " << c[k] << ", which has no faces";
        return out.str();
      }
      const DecimationVertexCore& v = d._vertices[c[k]];
      bool listed = false;
      for (uint32_t i = 0; i < v.FaceCount && !listed; ++i) {
        const size_t at = static_cast<size_t>(v.AdjacencyOffset) + i;
        listed = at < d._vertexFaces.size() && d._vertexFaces[at] == VertexFaceRef{f, k};
      }
      if (!listed) {
        out << "vertex " << c[k] << " does not list live face " << f << " at corner " << k;
        return out.str();
      }
    }
  }
  if (live != counters.InitialFaceCount - counters.RemovedFaceCount) {
    out << live << " live faces, counters say " << counters.InitialFaceCount - counters.RemovedFaceCount;
    return out.str();
  }
  for (uint32_t s = 0; s < d._subMeshInfos.size(); ++s)
    if (d._subMeshInfos[s].FaceCount != componentFaces[s]) {
      out << "component " << s << " counts " << d._subMeshInfos[s].FaceCount << " faces, " << componentFaces[s]
          << " are live";
      return out.str();
    }

  // Adjacency blocks of vertices with faces: inside the array, apart from each other.
  std::vector<std::pair<size_t, size_t>> blocks;
  for (uint32_t v = 0; v < vertexCount; ++v) {
    const DecimationVertexCore& x = d._vertices[v];
    if (x.FaceCount == 0) continue;
    if (static_cast<size_t>(x.AdjacencyOffset) + x.FaceCount > d._vertexFaces.size()) {
      out << "the block of vertex " << v << " ends past the adjacency array";
      return out.str();
    }
    blocks.emplace_back(x.AdjacencyOffset, static_cast<size_t>(x.AdjacencyOffset) + x.FaceCount);
  }
  std::sort(blocks.begin(), blocks.end());
  for (size_t i = 1; i < blocks.size(); ++i)
    if (blocks[i].first < blocks[i - 1].second) {
      out << "adjacency blocks at " << blocks[i - 1].first << " and " << blocks[i].first << " overlap";
      return out.str();
    }

  // Partner lists: a list wherever there are partners, inside the pool, apart from each other,
  // never the vertex itself nor an id twice.
  std::vector<std::pair<size_t, size_t>> slots;
  std::vector<uint32_t> sorted;
  for (uint32_t v = 0; v < vertexCount; ++v) {
    const uint32_t count = d._vertices[v].PartnerCount;
    if (count == 0) continue;
    if (!d.HasPartnerList(v)) {
      out << "vertex " << v << " has " << count << " partners and no list";
      return out.str();
    }
    const CoLocationSlot& slot = d._coLocationSlots[v];
    if (count > slot.Capacity || static_cast<size_t>(slot.Offset) + slot.Capacity > d._coLocatedPartnerIds.size()) {
      out << "the list of vertex " << v << " (" << count << " partners) does not fit its slot";
      return out.str();
    }
    slots.emplace_back(slot.Offset, static_cast<size_t>(slot.Offset) + slot.Capacity);
    const std::span<const uint32_t> partners = d.Partners(v);
    sorted.assign(partners.begin(), partners.end());
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end() ||
        std::binary_search(sorted.begin(), sorted.end(), v) || sorted.back() >= vertexCount) {
      out << "the list of vertex " << v << " names itself, an id twice or no vertex";
      return out.str();
    }
  }
  std::sort(slots.begin(), slots.end());
  for (size_t i = 1; i < slots.size(); ++i)
    if (slots[i].first < slots[i - 1].second) {
      out << "partner slots at " << slots[i - 1].first << " and " << slots[i].first << " overlap";
      return out.str();
    }

  // A seam collapse brings its whole group to the target: the pairs' ends and the partners moved
  // alone (with the edge itself appended when there were any).
  if (faceTask && (!d._seamPairs.empty() || !d._unpairedPartners.empty())) {
    ++watch.seamCollapses;
    if (!d._unpairedPartners.empty()) ++watch.partnerMoves;
    std::vector<uint32_t> group(d._unpairedPartners.begin(), d._unpairedPartners.end());
    for (const DecimationEdge& pair : d._seamPairs) group.insert(group.end(), {pair.KeptVertex, pair.RemovedVertex});
    for (uint32_t v : group)
      if (!(d._vertices[v].Position == d._vertices[group.front()].Position)) {
        out << "vertex " << v << " of a seam collapse's group stands apart from vertex " << group.front();
        return out.str();
      }
  }

  // Values: finite positions, finite and non-negative skin weights; in the attribute variant a
  // vertex with faces has an area weight.
  for (uint32_t v = 0; v < vertexCount; ++v) {
    const DecimationVector& p = d._vertices[v].Position;
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
      out << "vertex " << v << " stands at a non-finite position";
      return out.str();
    }
    if constexpr (requires { D::kAttributeAware; }) {
      if constexpr (D::kAttributeAware)
        if (d._vertices[v].FaceCount > 0 && !(d._vertexQuadrics[v].Weight() > 0.0)) {
          out << "vertex " << v << " has faces and an area weight of " << d._vertexQuadrics[v].Weight();
          return out.str();
        }
    }
  }
  for (size_t i = 0; i < d._skinningData.Weights.size(); ++i) {
    const float w = d._skinningData.Weights[i];
    if (!std::isfinite(w) || w < 0.0f) {
      out << "skin weight " << i % d._skinningData.JointCount << " of vertex " << i / d._skinningData.JointCount
          << " is " << w;
      return out.str();
    }
  }
  return {};
}

// Installs the check as the decimator's stop predicate: the run stops at the first broken rule.
template <class D>
void WatchInvariants(D& d, InvariantWatch& watch) {
  d._parameters.stopPredicate = [&d, &watch](MeshDecimationBase*, const DecimationCounters&) {
    if (!watch.failure.empty()) return true;
    watch.failure = CheckDecimationInvariants(d, watch);
    return !watch.failure.empty();
  };
}

}  // namespace decimatortest
