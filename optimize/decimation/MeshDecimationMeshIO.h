// Mesh input and output of the template decimators (the geometric and the attribute-aware
// strategies): the input mesh becomes decimator records through the unique-vertex buffer, and the
// compacted records become the faces and wedges of the output mesh.
//
// The attribute values travel by the byte offsets of the vertex attribute layout: the fill reads
// the float at each entry's offset in a UniqueVertex, the write-back puts it back at the same
// offset of a scratch UniqueVertex and reads the channels from there.
#pragma once

#include <cstdint>
#include <vector>

#include "Meshvane.h"
#include "optimize/VertexAttributeLayout.h"
#include "optimize/decimation/MeshDecimationBase.h"

namespace Meshvane {

class VertexBufferBuilder;
struct MeshBuildParameters;

// Runs the builder (configured over the input mesh, not yet run), warns about the faces it left
// out when `verbose` is set, neutralises the texture coordinates (to (0, 0)) or colours (to white)
// that the settings switch off, and fills the decimator's vertex and face records in parallel; the
// builder's vertices and indices are released as soon as they are copied. The output mesh is not
// touched: a host may optimize a mesh into itself, and the input must survive any failure of the
// run. `layout` must have the decimator's AttributeCount() entries. Always true.
bool FillDecimatorFromVertexBuffer(VertexBufferBuilder& builder, MeshDecimationBase& decimator,
                                   const OptimizeSettings& settings, const MeshBuildParameters& build,
                                   const VertexAttributePresence& presence, const VertexAttributeLayout& layout,
                                   bool verbose);
// Unique vertex i to vertex record i: position times the build scale, weight, ids, the attribute
// values at the layout's offsets and the texture orientation.
void FillDecimationVertex(const VertexBufferBuilder& builder, MeshDecimationBase& decimator, double buildScale,
                          const VertexAttributeLayout& layout, uint32_t i);
// Triangle i to face record i, its first and last corner swapped when the winding order is 0.
void FillDecimationFace(const VertexBufferBuilder& builder, std::vector<DecimationFace>& faces, uint32_t winding,
                        uint32_t i);

// Appends the compacted decimator's faces to the output mesh, whose positions (and skin weights)
// the caller has written through `remap` (decimator vertex to output vertex): per-face material
// (a negative one as 0), smoothing group and, when present, sub-mesh ids; per wedge the remapped
// index, the normal (normalised; the face's own normal in the geometric variant) and every present
// colour and texture-coordinate channel. With optimizer weights present, each output vertex takes
// the weight of the highest-numbered decimator vertex remapped to it.
void WriteDecimatedMesh(IMeshvaneMesh* output, const MeshDecimationBase& decimator, const std::vector<uint32_t>& remap,
                        const VertexAttributePresence& presence, const VertexAttributeLayout& layout);

}  // namespace Meshvane
