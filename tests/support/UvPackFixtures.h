// Meshes of separate UV shells for the tests of the UV pack, built through the public mesh
// interface only (unit and host tests share them). Every shell of the builder has vertices of its
// own, laid out in 3D as its UVs before they were turned and moved, each shell at its own height,
// so shells touch nowhere. Random choices come from the classic linear congruential sequence.
// Also a box projection, and meshes with faces repeated as scans repeat them.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "Meshvane.h"

namespace uvfixture {

using Meshvane::MeshvaneVector2;
using Meshvane::MeshvaneVector3;

class ShellMeshBuilder {
 public:
  explicit ShellMeshBuilder(uint32_t seed = 1) : _state(seed) {}

  // Uniform in [0, 1].
  double Draw() {
    _state = _state * 214013u + 2531011u;
    return double((_state >> 16) & 0x7fffu) / 32767.0;
  }

  // A grid of columns x rows quads over width x height, turned by `angle` and moved to (u, v) in
  // UV; mirrored shells are wound clockwise in UV. Returns the shell's first wedge.
  uint32_t AddGridShell(uint32_t columns, uint32_t rows, double width, double height, double angle, double u,
                        double v, bool mirrored = false, int32_t material = 0) {
    const uint32_t base = static_cast<uint32_t>(_positions.size());
    const double z = double(_shellCount++);
    const double c = std::cos(angle), s = std::sin(angle);
    std::vector<MeshvaneVector2<float>> corner;
    for (uint32_t j = 0; j <= rows; ++j) {
      for (uint32_t i = 0; i <= columns; ++i) {
        const double x = width * i / columns, y = height * j / rows;
        _positions.emplace_back(float(x), float(y), float(z));
        const double cu = x * c - y * s + u, cv = (x * s + y * c) * (mirrored ? -1.0 : 1.0) + v;
        corner.emplace_back(float(cu), float(cv));
      }
    }
    const uint32_t firstWedge = static_cast<uint32_t>(_indices.size());
    for (uint32_t j = 0; j < rows; ++j) {
      for (uint32_t i = 0; i < columns; ++i) {
        const uint32_t a = j * (columns + 1) + i, b = a + 1, d = a + columns + 1, e = d + 1;
        for (uint32_t k : {a, b, e, a, e, d}) {
          _indices.push_back(base + k);
          _texCoords.push_back(corner[k]);
        }
        _materials.push_back(material);
        _materials.push_back(material);
      }
    }
    return firstWedge;
  }

  // One triangle with corners a, b, c in UV (counter-clockwise for a shell that is not mirrored),
  // laid out in 3D as those coordinates.
  void AddTriangleShell(const MeshvaneVector2<float>& a, const MeshvaneVector2<float>& b,
                        const MeshvaneVector2<float>& c, int32_t material = 0) {
    const float z = float(_shellCount++);
    for (const MeshvaneVector2<float>& t : {a, b, c}) {
      _positions.emplace_back(t.x, t.y, z);
      _indices.push_back(static_cast<uint32_t>(_positions.size() - 1));
      _texCoords.push_back(t);
    }
    _materials.push_back(material);
  }

  // A copy of the shell whose wedges start at firstWedge (faceCount faces): the same UVs, new
  // vertices elsewhere in 3D.
  void AddCopyOfShell(uint32_t firstWedge, uint32_t faceCount) {
    const double z = double(_shellCount++);
    for (uint32_t w = firstWedge; w < firstWedge + 3 * faceCount; ++w) {
      MeshvaneVector3<float> p = _positions[_indices[w]];
      _positions.emplace_back(p.x, p.y, float(z));
      _indices.push_back(static_cast<uint32_t>(_positions.size() - 1));
      _texCoords.push_back(_texCoords[w]);
      if (w % 3 == 0) _materials.push_back(_materials[w / 3]);
    }
  }

  // Writes everything into the mesh: positions, corners, channel 0, normals (0, 0, 1), a tangent
  // frame, smoothing groups 1 and the material indices.
  void Store(Meshvane::IMeshvaneMesh* mesh) const {
    mesh->ResizeVertexPositions(_positions.size());
    std::copy(_positions.begin(), _positions.end(), mesh->GetVertexPositions());
    const uint64_t wedges = _indices.size();
    mesh->ResizeWedgeIndices(wedges);
    std::copy(_indices.begin(), _indices.end(), mesh->GetWedgeIndices());
    mesh->ResizeWedgeTexCoords(0, wedges);
    std::copy(_texCoords.begin(), _texCoords.end(), mesh->GetWedgeTexCoords(0));
    mesh->ResizeWedgeNormals(wedges);
    mesh->ResizeWedgeTangents(wedges);
    mesh->ResizeWedgeBinormals(wedges);
    for (uint64_t w = 0; w < wedges; ++w) {
      mesh->GetWedgeNormals()[w] = MeshvaneVector3<float>(0, 0, 1);
      mesh->GetWedgeTangents()[w] = MeshvaneVector3<float>(1, 0, 0);
      mesh->GetWedgeBinormals()[w] = MeshvaneVector3<float>(0, 1, 0);
    }
    mesh->ResizeFaceMaterialIndices(wedges / 3);
    std::copy(_materials.begin(), _materials.end(), mesh->GetFaceMaterialIndices());
    mesh->ResizeFaceSmoothingGroups(wedges / 3);
    for (uint64_t f = 0; f < wedges / 3; ++f) mesh->GetFaceSmoothingGroups()[f] = 1;
  }

 private:
  uint32_t _state;
  uint32_t _shellCount = 0;
  std::vector<MeshvaneVector3<float>> _positions;
  std::vector<uint32_t> _indices;
  std::vector<MeshvaneVector2<float>> _texCoords;
  std::vector<int32_t> _materials;
};

// `count` grids of 1 to 4 by 1 to 3 quads, sides 0.02 to 0.5 with aspects up to 1:8, turned and
// moved at random over [0, 3]^2.
inline void FillScatteredShells(Meshvane::IMeshvaneMesh* mesh, uint32_t count, uint32_t seed = 1) {
  ShellMeshBuilder builder(seed);
  const double pi = 3.14159265358979323846;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t columns = 1 + uint32_t(builder.Draw() * 3.999), rows = 1 + uint32_t(builder.Draw() * 2.999);
    const double size = 0.02 + 0.48 * builder.Draw() * builder.Draw();
    const double aspect = std::pow(8.0, 2.0 * builder.Draw() - 1.0);
    builder.AddGridShell(columns, rows, size * std::sqrt(aspect), size / std::sqrt(aspect), 2 * pi * builder.Draw(),
                         3 * builder.Draw(), 3 * builder.Draw());
  }
  builder.Store(mesh);
}

// Shells in groups of four: a plain one, a mirrored one (wound clockwise in UV), another plain
// one, and a copy of the third with the same UVs.
inline void FillMirroredAndDuplicateShells(Meshvane::IMeshvaneMesh* mesh, uint32_t groups, uint32_t seed = 1) {
  ShellMeshBuilder builder(seed);
  const double pi = 3.14159265358979323846;
  for (uint32_t i = 0; i < 3 * groups; ++i) {
    const uint32_t columns = 1 + uint32_t(builder.Draw() * 2.999), rows = 1 + uint32_t(builder.Draw() * 2.999);
    const double width = 0.05 + 0.3 * builder.Draw(), height = 0.05 + 0.3 * builder.Draw();
    const uint32_t first = builder.AddGridShell(columns, rows, width, height, 2 * pi * builder.Draw(),
                                                3 * builder.Draw(), 3 * builder.Draw(), i % 3 == 1);
    if (i % 3 == 2) builder.AddCopyOfShell(first, 2 * columns * rows);
  }
  builder.Store(mesh);
}

// `count` squares of side 0.01 in rows of 50, each a shell of two triangles.
inline void FillSmallSquares(Meshvane::IMeshvaneMesh* mesh, uint32_t count) {
  ShellMeshBuilder builder;
  for (uint32_t i = 0; i < count; ++i) builder.AddGridShell(1, 1, 0.01, 0.01, 0.0, 0.02 * (i % 50), 0.02 * (i / 50));
  builder.Store(mesh);
}

// Slivers: one thin triangle per shell (length 0.2 to 1, 5 to 45 times its base) at any angle,
// pointed at one end (apexShaped, the base a short end) or a flat triangle with its apex over the
// middle of the long side. Their long edges cross cell lines at shallow angles, so near a corner an
// edge often crosses a row line before its first column line, or the reverse.
inline void FillSlivers(Meshvane::IMeshvaneMesh* mesh, uint32_t count, bool apexShaped, uint32_t seed = 1) {
  ShellMeshBuilder builder(seed);
  const double pi = 3.14159265358979323846;
  for (uint32_t i = 0; i < count; ++i) {
    const double length = 0.2 + 0.8 * builder.Draw();
    const double base = length / (5.0 + 40.0 * builder.Draw());
    const double angle = 2 * pi * builder.Draw();
    const double u = 2 * builder.Draw(), v = 2 * builder.Draw();
    const double c = std::cos(angle), s = std::sin(angle);
    auto at = [&](double x, double y) {
      return MeshvaneVector2<float>(float(u + x * c - y * s), float(v + x * s + y * c));
    };
    if (apexShaped)
      builder.AddTriangleShell(at(0, 0), at(length, -base / 2), at(length, base / 2));
    else
      builder.AddTriangleShell(at(0, 0), at(length, 0), at(length * 0.5, base));
  }
  builder.Store(mesh);
}

// Channel 0 from a box projection: every face onto the axis plane its normal lies closest to,
// mirrored for normals that point down the axis so that no face turns over. Faces of one axis that
// share vertices make one shell.
inline void BoxProjectTexCoords(Meshvane::IMeshvaneMesh* mesh) {
  uint64_t vertexCount = 0, wedgeCount = 0;
  const MeshvaneVector3<float>* positions = mesh->GetVertexPositions(&vertexCount);
  const uint32_t* corners = mesh->GetWedgeIndices(&wedgeCount);
  MeshvaneVector2<float>* texCoords = mesh->GetWedgeTexCoords(0);
  for (uint64_t f = 0; f < wedgeCount / 3; ++f) {
    const MeshvaneVector3<float> a = positions[corners[3 * f]], b = positions[corners[3 * f + 1]],
                                 c = positions[corners[3 * f + 2]];
    const MeshvaneVector3<float> n = (b - a).Cross(c - a);
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    for (uint64_t w = 3 * f; w < 3 * f + 3; ++w) {
      const MeshvaneVector3<float> p = positions[corners[w]];
      if (ax >= ay && ax >= az) {
        texCoords[w] = MeshvaneVector2<float>(n.x >= 0 ? p.y : -p.y, p.z);
      } else if (ay >= az) {
        texCoords[w] = MeshvaneVector2<float>(n.y >= 0 ? -p.x : p.x, p.z);
      } else {
        texCoords[w] = MeshvaneVector2<float>(n.z >= 0 ? p.x : -p.x, p.y);
      }
    }
  }
}

// Stores the faces, with every `repeatEvery`-th of them (0: none) followed by a repeat whose
// corners are turned by one step: the same three vertices in the same winding, as scans often
// hold them. Channel 0 from a box projection.
inline void StoreWithTurnedRepeats(Meshvane::IMeshvaneMesh* mesh,
                                   const std::vector<Meshvane::MeshvaneVector3<double>>& positions,
                                   const std::vector<uint32_t>& faces, uint32_t repeatEvery) {
  std::vector<uint32_t> indices;
  for (size_t f = 0; f < faces.size() / 3; ++f) {
    const uint32_t* c = faces.data() + 3 * f;
    indices.insert(indices.end(), c, c + 3);
    if (repeatEvery > 0 && f % repeatEvery == repeatEvery - 1) indices.insert(indices.end(), {c[1], c[2], c[0]});
  }
  generated::StoreMesh(mesh, positions, indices, std::vector<MeshvaneVector2<float>>(indices.size()));
  BoxProjectTexCoords(mesh);
}

// `count` separate triangles with corners drawn in cubes of side 2 on a grid, so that they face
// every way; every `repeatEvery`-th is repeated with its corners turned. Box-projected channel 0.
inline void FillSeparateTriangles(Meshvane::IMeshvaneMesh* mesh, uint32_t count, uint32_t repeatEvery) {
  ShellMeshBuilder random;
  std::vector<Meshvane::MeshvaneVector3<double>> positions;
  std::vector<uint32_t> faces;
  for (uint32_t t = 0; t < count; ++t) {
    for (uint32_t k = 0; k < 3; ++k) {
      faces.push_back(uint32_t(positions.size()));
      positions.emplace_back(3.0 * (t % 25) + 2.0 * random.Draw(), 3.0 * (t / 25) + 2.0 * random.Draw(),
                             2.0 * random.Draw());
    }
  }
  StoreWithTurnedRepeats(mesh, positions, faces, repeatEvery);
}

// The scan-like surface of FillScanSurface (n x n quads) with every `repeatEvery`-th face repeated
// with its corners turned. Box-projected channel 0: the surface's waves tilt faces towards every
// axis, so it falls into hundreds of shells, many of a face and its repeat alone.
inline void FillScanWithTurnedRepeats(Meshvane::IMeshvaneMesh* mesh, uint32_t n, uint32_t repeatEvery) {
  generated::FillScanSurface(mesh, n);
  uint64_t vertexCount = 0, wedgeCount = 0;
  const MeshvaneVector3<float>* p = mesh->GetVertexPositions(&vertexCount);
  const uint32_t* corners = mesh->GetWedgeIndices(&wedgeCount);
  std::vector<Meshvane::MeshvaneVector3<double>> positions;
  for (uint64_t v = 0; v < vertexCount; ++v) positions.emplace_back(p[v].x, p[v].y, p[v].z);
  const std::vector<uint32_t> faces(corners, corners + wedgeCount);
  StoreWithTurnedRepeats(mesh, positions, faces, repeatEvery);
}

}  // namespace uvfixture
