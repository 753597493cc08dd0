// The vertex quadric build, one body for every quadric type: the geometric Quadric (compiled once,
// MeshDecimationSetup.cpp) and the attribute quadric of each instance (MeshDecimationImpl.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/Parallel.h"
#include "optimize/decimation/MeshDecimationBase.h"

namespace Meshvane {

// True when every vertex's face list holds its corners in rising face order, one entry for every
// corner of every face, and every vertex record carries its own index. Checked a chunk of
// vertices per job.
inline bool VertexFaceListsInFaceOrder(const MeshDecimationBase& d, size_t chunkSize) {
  if (d._vertexFaces.size() != 3 * d._faces.size()) return false;
  const size_t vertexCount = d._vertices.size();
  const size_t chunks = (vertexCount + chunkSize - 1) / chunkSize;
  std::vector<uint64_t> entries(chunks, 0);
  std::vector<uint8_t> valid(chunks, 1);
  ParallelFor(0, chunks, 1, [&](size_t chunk) {
    const size_t end = std::min(vertexCount, (chunk + 1) * chunkSize);
    for (size_t i = chunk * chunkSize; i < end; ++i) {
      const DecimationVertexCore& v = d._vertices[i];
      entries[chunk] += v.FaceCount;
      if (v.Index != i || static_cast<size_t>(v.AdjacencyOffset) + v.FaceCount > d._vertexFaces.size()) {
        valid[chunk] = 0;
        return;
      }
      for (uint32_t k = 0; k < v.FaceCount; ++k) {
        const VertexFaceRef& ref = d._vertexFaces[v.AdjacencyOffset + k];
        const bool ordered = k == 0 || [&] {
          const VertexFaceRef& previous = d._vertexFaces[v.AdjacencyOffset + k - 1];
          return previous.Face < ref.Face || (previous.Face == ref.Face && previous.Corner < ref.Corner);
        }();
        if (!ordered || ref.Face >= d._faces.size() || ref.Corner > 2 || d._faces[ref.Face].Vertices[ref.Corner] != i) {
          valid[chunk] = 0;
          return;
        }
      }
    }
  });
  uint64_t total = 0;
  for (size_t c = 0; c < chunks; ++c) {
    if (!valid[c]) return false;
    total += entries[c];
  }
  return total == d._vertexFaces.size();
}

// Overwrites every quadric: the vertex's point quadric, then the face quadrics of its live faces
// in face order (faceQuadric(face) builds one, area weight 1, volume terms already set where the
// type has them), then the softening of negatively weighted vertices. Scaling a quadric leaves its
// volume terms alone, so they stay those of the true face areas.
//
// The face quadrics (the dear part at large N) are built in parallel a block of faces at a time,
// then added to their corners in face order: the sums are those of one walk over the faces, to
// the bit. Where the vertex face lists are the set-up's own, each vertex adds its faces itself,
// the vertices in parallel; otherwise one walk over the block on this thread.
template <class QuadricType, class FaceQuadric>
void AccumulateVertexQuadrics(const MeshDecimationBase& d, std::vector<QuadricType>& quadrics,
                              const FaceQuadric& faceQuadric) {
  const DecimationParameters& parameters = d._parameters;
  const bool skinProtection = d.IsSkinProtectionActive();
  quadrics.resize(d._vertices.size());
  ParallelFor(0, d._vertices.size(), 1, [&](size_t i) {
    const DecimationVertexCore& v = d._vertices[i];
    QuadricType& q = quadrics[v.Index];
    q = QuadricType();
    const double s = d.PointQuadricFactor(v, skinProtection);
    if (s > 0.0) {
      q = QuadricType::FromPoint(v.Position);
      q.Scale(s);
    }
  });
  // The face lists serve when they are the ones the set-up builds: every corner once, each list
  // in rising face order, every vertex its own index.
  const size_t vertexCount = d._vertices.size();
  constexpr size_t kVertexChunk = 4096;
  const bool inFaceOrder = VertexFaceListsInFaceOrder(d, kVertexChunk);
  const size_t vertexChunks = (vertexCount + kVertexChunk - 1) / kVertexChunk;
  std::vector<uint32_t> cursors(inFaceOrder ? vertexCount : 0, 0);
  // About 32 MiB of face quadrics at a time.
  const size_t block = std::max<size_t>(1, (size_t(32) << 20) / sizeof(QuadricType));
  std::vector<QuadricType> faceQuadrics(std::min(block, d._faces.size()));
  for (size_t first = 0; first < d._faces.size(); first += block) {
    const size_t count = std::min(block, d._faces.size() - first);
    ParallelFor(0, count, 1, [&](size_t i) {
      const DecimationFace& face = d._faces[first + i];
      if (face.IsRemoved) return;
      faceQuadrics[i] = faceQuadric(face);
      if (parameters.weightQuadricsByArea) faceQuadrics[i].Scale(d.FaceQuadricFactor(face));
    });
    if (inFaceOrder) {
      // Each vertex takes its own faces of the block, in the order its list holds them (rising
      // face order): the sums of the walk below, one vertex per thread.
      const uint32_t last = static_cast<uint32_t>(first + count);
      ParallelFor(0, vertexChunks, 1, [&](size_t chunk) {
        const size_t end = std::min(vertexCount, (chunk + 1) * kVertexChunk);
        for (size_t i = chunk * kVertexChunk; i < end; ++i) {
          const DecimationVertexCore& v = d._vertices[i];
          uint32_t& next = cursors[i];
          for (; next < v.FaceCount; ++next) {
            const uint32_t f = d._vertexFaces[v.AdjacencyOffset + next].Face;
            if (f >= last) break;
            if (!d._faces[f].IsRemoved && !d.IsBackToBackDuplicate(static_cast<uint32_t>(i), f))
              quadrics[i].Add(faceQuadrics[f - first]);
          }
        }
      });
      continue;
    }
    for (size_t i = 0; i < count; ++i) {
      const uint32_t f = static_cast<uint32_t>(first + i);
      const DecimationFace& face = d._faces[f];
      if (face.IsRemoved) continue;
      for (uint32_t c : face.Vertices)
        if (!d.IsBackToBackDuplicate(c, f)) quadrics[c].Add(faceQuadrics[i]);
    }
  }
  if (parameters.useVertexWeights && parameters.useNegativeVertexWeights) {
    ParallelFor(0, d._vertices.size(), 1, [&](size_t i) {
      const DecimationVertexCore& v = d._vertices[i];
      if (v.Weight < 0.0f) quadrics[v.Index].Scale(MeshDecimationBase::NegativeWeightFactor(v.Weight));
    });
  }
}

}  // namespace Meshvane
