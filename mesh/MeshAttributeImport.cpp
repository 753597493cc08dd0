// Typed attribute import: one host buffer of any of eight component types, at any stride, into
// one attribute array. Wedge attributes arrive per vertex and are spread over the wedges.
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "core/MessageLog.h"
#include "core/Parallel.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {
namespace {

static_assert(sizeof(MeshvaneVector3<float>) == 3 * sizeof(float), "positions are read as packed floats");
static_assert(sizeof(MeshvaneVector2<float>) == 2 * sizeof(float), "texture coordinates are read as packed floats");
static_assert(sizeof(MeshvaneColorRGBA<float>) == 4 * sizeof(float), "colours are read as packed floats");

// Integer sources convert exactly or by bit pattern as C++ does. Floating sources truncate toward
// zero into integers; a float-to-int conversion outside the target's range is undefined in C++,
// so NaN gives 0 and the range ends saturate. Negative values into an unsigned target keep the
// two's-complement pattern of their signed 32-bit value, as an integer -1 does.
template <class Dst, class Src>
Dst ConvertComponent(Src value) {
  if constexpr (std::is_same_v<Dst, float>) {
    return static_cast<float>(value);
  } else if constexpr (std::is_floating_point_v<Src>) {
    if (std::isnan(value)) return 0;
    const double t = std::trunc(static_cast<double>(value));
    if (t < -2147483648.0) return static_cast<Dst>(INT32_MIN);
    if constexpr (std::is_same_v<Dst, int32_t>) {
      if (t > 2147483647.0) return INT32_MAX;
      return static_cast<int32_t>(t);
    } else {
      if (t > 4294967295.0) return UINT32_MAX;
      if (t >= 0.0) return static_cast<uint32_t>(t);
      return static_cast<uint32_t>(static_cast<int32_t>(t));
    }
  } else if constexpr (std::is_signed_v<Src>) {
    return static_cast<Dst>(static_cast<int32_t>(value));
  } else {
    return static_cast<Dst>(static_cast<uint32_t>(value));
  }
}

// One conversion body: Components components of Src per element, written as Dst. The source
// element of destination i is i itself, or the vertex of wedge i for wedge attributes.
template <class Src, class Dst, int Components, bool ThroughWedges>
void ConvertElements(Dst* destination, size_t elementCount, const uint8_t* source, size_t stride,
                     const uint32_t* wedgeIndices) {
  ParallelFor(0, elementCount, 1, [=](size_t i) {
    const size_t k = ThroughWedges ? wedgeIndices[i] : i;
    const uint8_t* element = source + k * stride;
    for (int j = 0; j < Components; ++j) {
      Src value;
      // Host buffers carry no alignment promise.
      std::memcpy(&value, element + j * sizeof(Src), sizeof(Src));
      destination[i * Components + j] = ConvertComponent<Dst>(value);
    }
  });
}

template <class Dst, int Components, bool ThroughWedges>
void ConvertBySourceType(MeshAttributeDataType dataType, Dst* destination, size_t elementCount,
                         const uint8_t* source, size_t stride, const uint32_t* wedgeIndices) {
  switch (dataType) {
    case MeshAttributeDataType::Int8:
      return ConvertElements<int8_t, Dst, Components, ThroughWedges>(destination, elementCount, source, stride, wedgeIndices);
    case MeshAttributeDataType::Int16:
      return ConvertElements<int16_t, Dst, Components, ThroughWedges>(destination, elementCount, source, stride, wedgeIndices);
    case MeshAttributeDataType::Int32:
      return ConvertElements<int32_t, Dst, Components, ThroughWedges>(destination, elementCount, source, stride, wedgeIndices);
    case MeshAttributeDataType::UInt8:
      return ConvertElements<uint8_t, Dst, Components, ThroughWedges>(destination, elementCount, source, stride, wedgeIndices);
    case MeshAttributeDataType::UInt16:
      return ConvertElements<uint16_t, Dst, Components, ThroughWedges>(destination, elementCount, source, stride, wedgeIndices);
    case MeshAttributeDataType::UInt32:
      return ConvertElements<uint32_t, Dst, Components, ThroughWedges>(destination, elementCount, source, stride, wedgeIndices);
    case MeshAttributeDataType::Float32:
      return ConvertElements<float, Dst, Components, ThroughWedges>(destination, elementCount, source, stride, wedgeIndices);
    case MeshAttributeDataType::Float64:
      return ConvertElements<double, Dst, Components, ThroughWedges>(destination, elementCount, source, stride, wedgeIndices);
  }
}

uint32_t ComponentBytes(MeshAttributeDataType dataType) {
  switch (dataType) {
    case MeshAttributeDataType::Int8:
    case MeshAttributeDataType::UInt8:
      return 1;
    case MeshAttributeDataType::Int16:
    case MeshAttributeDataType::UInt16:
      return 2;
    case MeshAttributeDataType::Int32:
    case MeshAttributeDataType::UInt32:
    case MeshAttributeDataType::Float32:
      return 4;
    case MeshAttributeDataType::Float64:
      return 8;
  }
  return 0;
}

// What each attribute code asks of the source.
enum class CountRule { Any, VertexCount, FaceCount };
struct AttributeRule {
  uint32_t components;
  CountRule count;
};

AttributeRule RuleOf(int32_t code) {
  if (code == 0) return {3, CountRule::Any};
  if (code == 1) return {1, CountRule::VertexCount};
  if (code >= 2 && code <= 4) return {1, CountRule::FaceCount};
  if (code == 5) return {1, CountRule::Any};
  if (code >= 6 && code <= 8) return {3, CountRule::VertexCount};
  if (code >= 9 && code <= 12) return {4, CountRule::VertexCount};
  return {2, CountRule::VertexCount};
}

}  // namespace

bool MeshvaneMesh::ImportAttribute(MeshAttributeType attributeType, const void* data, uint32_t componentCount,
                                   MeshAttributeDataType dataType, uint32_t stride, uint32_t count) {
  const int32_t code = static_cast<int32_t>(attributeType);
  if (count == 0) {
    LogError("No vertices.");
    return false;
  }
  if (data == nullptr) {
    LogError("No attribute data.");
    return false;
  }
  if (attributeType != MeshAttributeType::VertexPositions && attributeType != MeshAttributeType::WedgeIndices &&
      !IsValidWithFlags(IsValidFlags::CheckNotEmpty | IsValidFlags::CheckIndices)) {
    LogError("No vertex positions and indices specified.");
    return false;
  }
  const uint32_t vertexCount = GetVertexCount();
  const uint32_t wedgeCount = GetWedgeCount();
  const uint32_t faceCount = wedgeCount / 3;

  // Everything is checked before the destination changes, so a refused import leaves the mesh
  // exactly as it was.
  if (code < 0 || code > 20) {
    LogError("Invalid attribute type.");
    return false;
  }
  const AttributeRule rule = RuleOf(code);
  if (componentCount != rule.components) {
    LogError("Invalid size for attribute.");
    return false;
  }
  const uint32_t componentBytes = ComponentBytes(dataType);
  if (componentBytes == 0) {
    LogError("Invalid data type");
    return false;
  }
  if ((rule.count == CountRule::VertexCount && count != vertexCount) ||
      (rule.count == CountRule::FaceCount && count != faceCount)) {
    LogError("Invalid count for attribute.");
    return false;
  }

  const size_t effectiveStride = stride != 0 ? size_t(stride) : size_t(componentCount) * componentBytes;
  const uint8_t* source = static_cast<const uint8_t*>(data);
  const uint32_t* wedges = WedgeIndices.data();
  // The counts come from the host: an import too large for memory is refused like any other bad
  // import, and a vector that fails to grow keeps its old contents.
  try {
    switch (code) {
      case 0:
        VertexPositions.resize(count, MeshvaneVector3<float>(0.0f, 0.0f, 0.0f));
        ConvertBySourceType<float, 3, false>(dataType, &VertexPositions.data()->x, count, source, effectiveStride, wedges);
        break;
      case 1:
        VertexOptimizerWeights.resize(vertexCount, 0.0f);
        ConvertBySourceType<float, 1, false>(dataType, VertexOptimizerWeights.data(), count, source, effectiveStride, wedges);
        break;
      case 2:
        FaceMaterialIndices.resize(faceCount, 0);
        ConvertBySourceType<int32_t, 1, false>(dataType, FaceMaterialIndices.data(), count, source, effectiveStride, wedges);
        break;
      case 3:
      case 4: {
        std::vector<uint32_t>& target = code == 3 ? FaceSmoothingGroups : FaceSubMeshIndices;
        target.resize(faceCount, 0u);
        ConvertBySourceType<uint32_t, 1, false>(dataType, target.data(), count, source, effectiveStride, wedges);
        break;
      }
      case 5:
        WedgeIndices.resize(count, 0u);
        ConvertBySourceType<uint32_t, 1, false>(dataType, WedgeIndices.data(), count, source, effectiveStride, wedges);
        break;
      case 6:
      case 7:
      case 8: {
        std::vector<MeshvaneVector3<float>>& target =
            code == 6 ? WedgeNormals : (code == 7 ? WedgeBinormals : WedgeTangents);
        target.resize(wedgeCount, MeshvaneVector3<float>(0.0f, 0.0f, 0.0f));
        ConvertBySourceType<float, 3, true>(dataType, &target.data()->x, wedgeCount, source, effectiveStride, wedges);
        break;
      }
      case 9:
      case 10:
      case 11:
      case 12: {
        std::vector<MeshvaneColorRGBA<float>>& target = WedgeColors[code - 9];
        target.resize(wedgeCount, MeshvaneColorRGBA<float>(0.0f, 0.0f, 0.0f, 0.0f));
        ConvertBySourceType<float, 4, true>(dataType, &target.data()->r, wedgeCount, source, effectiveStride, wedges);
        break;
      }
      default: {
        std::vector<MeshvaneVector2<float>>& target = WedgeTexCoords[code - 13];
        target.resize(wedgeCount, MeshvaneVector2<float>(0.0f, 0.0f));
        ConvertBySourceType<float, 2, true>(dataType, &target.data()->x, wedgeCount, source, effectiveStride, wedges);
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    LogError("Failed to import attribute %d: out of memory.", code);
    return false;
  } catch (const std::length_error&) {
    LogError("Failed to import attribute %d: out of memory.", code);
    return false;
  }
  return true;
}

}  // namespace Meshvane
