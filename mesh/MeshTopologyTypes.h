// Index containers shared by the mesh queries: topology maps, boundary sets, position matches.
// Iteration order of a whole container carries no meaning; only the order of the values under one
// key of a multimap does (the order in which they were added).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/Hash.h"

namespace Meshvane {

using IndexMultimap = std::unordered_multimap<uint32_t, uint32_t, IndexHasher>;
using IndexSet = std::unordered_set<uint32_t, IndexHasher>;

// Used as an index set: an index belongs to it when the map holds an entry for it.
using IndexFlagMap = std::unordered_map<uint32_t, bool, IndexHasher>;

// Two vertex indices; equal when both members are equal.
struct MeshEdge {
  uint32_t first = 0;
  uint32_t second = 0;

  bool operator==(const MeshEdge& other) const { return first == other.first && second == other.second; }
};

// FNV-1a over the eight bytes of the pair, first before second.
struct MeshEdgeHasher {
  size_t operator()(const MeshEdge& edge) const {
    return static_cast<size_t>(HashUInt64(uint64_t(edge.first) | (uint64_t(edge.second) << 32)));
  }
};

using MeshEdgeSet = std::unordered_set<MeshEdge, MeshEdgeHasher>;
using MeshEdgeCountMap = std::unordered_map<MeshEdge, uint32_t, MeshEdgeHasher>;

// Vertex to the wedge pairs of the faces around it, keys ascending.
using VertexRingMap = std::multimap<uint32_t, std::pair<uint32_t, uint32_t>>;

// Wedge to the wedges whose positions agree within a per-axis tolerance (both directions).
using WedgePairMap = IndexMultimap;

// The same relation split into one map per part of the wedge range, so that parts are built in
// parallel. Part p covers [_partEnds[p - 1], _partEnds[p]).
struct PartitionedWedgePairMap {
  uint32_t _first = 0;
  uint32_t _end = 0;
  uint32_t _count = 0;
  uint32_t _partSize = 0;
  uint32_t _partCount = 0;
  std::vector<IndexMultimap> _partMaps;
  std::vector<uint32_t> _partEnds;
};

using VertexPairVisitor = std::function<void(uint32_t, uint32_t)>;

// Loops of boundary vertices; each loop runs against the winding of the faces along it.
using BoundaryLoopList = std::vector<std::vector<uint32_t>>;

}  // namespace Meshvane
