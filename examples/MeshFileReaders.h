// OBJ and PLY readers for host programs, and the step from what such a file holds to a mesh the
// library accepts. The library reads no mesh files itself: a host owns its files and hands the
// library arrays. This header is what examples/mesh_tool.cpp does with a file, in a form a host
// can copy; it needs only the public header.
//
// Read: OBJ (v, vt, vn and f lines; v, v/vt, v//vn and v/vt/vn corners; negative indices count
// back from the last element) and PLY (ASCII and binary little-endian; a vertex element with x, y,
// z and optionally nx, ny, nz and u, v / s, t / texture_u, texture_v; a face element with a list
// of vertex indices; other elements and properties are skipped). Polygons are split into
// triangles as fans from their first corner.
//
// Refused, with one line naming the file and the cause: a file that does not open, an unknown
// format, a truncated or malformed file, an index out of range, a number that is not finite (or
// does not fit in a float), a polygon of fewer than three corners, a file without faces, and counts
// a 32-bit index cannot address. A count is checked against the bytes left before anything is
// allocated for it.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "Meshvane.h"

namespace meshfile {

using Vec2 = Meshvane::MeshvaneVector2<float>;
using Vec3 = Meshvane::MeshvaneVector3<float>;

// A triangle mesh as a file holds it.
struct MeshFileData {
  std::vector<Vec3> Positions;
  std::vector<uint32_t> Triangles;  // three position indices per triangle
  std::vector<Vec3> CornerNormals;  // empty, or one per triangle corner
  std::vector<Vec2> CornerTexCoords;  // empty, or one per triangle corner
};

namespace detail {

// Every index the mesh stores is 32 bits wide, and the wedge count is three times the faces.
constexpr uint64_t kMaxElements = std::numeric_limits<uint32_t>::max();

inline bool EndsWithNoCase(const std::string& text, const char* suffix) {
  const size_t n = strlen(suffix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[text.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// A float that the mesh can hold: finite, and finite once narrowed.
inline bool ToFiniteFloat(double value, float& out) {
  if (!std::isfinite(value) || std::fabs(value) > double(std::numeric_limits<float>::max())) return false;
  out = float(value);
  return true;
}

// Whitespace-separated tokens of one line or of a whole ASCII body.
class Tokens {
 public:
  Tokens(const char* begin, const char* end) : _p(begin), _end(end) {}
  // False at the end; otherwise [*begin, *end) is the next token.
  bool Next(const char*& begin, const char*& end) {
    while (_p < _end && IsSpace(*_p)) ++_p;
    if (_p == _end) return false;
    begin = _p;
    while (_p < _end && !IsSpace(*_p)) ++_p;
    end = _p;
    return true;
  }
  bool AtEnd() {
    while (_p < _end && IsSpace(*_p)) ++_p;
    return _p == _end;
  }
  uint64_t BytesLeft() const { return uint64_t(_end - _p); }

 private:
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
  const char* _p;
  const char* _end;
};

// strtod and strtoll read terminated strings; a token is copied into `buffer` and its length
// returned, 0 for one too long to be a number. The parse must then end at that length: a NUL byte
// inside the token would end it early.
template <size_t N>
size_t Terminated(const char* begin, const char* end, char (&buffer)[N]) {
  const size_t n = size_t(end - begin);
  if (n == 0 || n >= N) return 0;
  memcpy(buffer, begin, n);
  buffer[n] = '\0';
  return n;
}

// The whole token as a number.
inline bool ParseDouble(const char* begin, const char* end, double& out) {
  char buffer[256];
  const size_t n = Terminated(begin, end, buffer);
  char* stop = nullptr;
  out = n ? strtod(buffer, &stop) : 0.0;
  return n && stop == buffer + n;
}

inline bool ParseInteger(const char* begin, const char* end, long long& out) {
  char buffer[32];
  const size_t n = Terminated(begin, end, buffer);
  char* stop = nullptr;
  errno = 0;
  out = n ? strtoll(buffer, &stop, 10) : 0;
  return n && stop == buffer + n && errno == 0;
}

// The text in single quotes, for messages.
inline std::string Quoted(const char* begin, const char* end) {
  std::string text(1, '\'');
  text.append(begin, end);
  text += '\'';
  return text;
}
inline std::string Quoted(const std::string& text) { return Quoted(text.data(), text.data() + text.size()); }

// Adds the fan (0, i, i + 1) of one polygon's corners to the mesh data.
template <class Corner, class Append>
void AppendFan(const std::vector<Corner>& corners, Append&& append) {
  for (size_t i = 1; i + 1 < corners.size(); ++i) {
    append(corners[0]);
    append(corners[i]);
    append(corners[i + 1]);
  }
}

// ------------------------------------------------------------------------------------------------
// OBJ

struct ObjCorner {
  uint32_t Position;
  int64_t TexCoord;  // -1: none
  int64_t Normal;    // -1: none
};

// An OBJ index (1-based, or negative counting back from the last element so far) as a 0-based one.
inline bool ResolveObjIndex(const char* begin, const char* end, size_t count, int64_t& out) {
  long long value = 0;
  if (!ParseInteger(begin, end, value) || value == 0) return false;
  const long long resolved = value > 0 ? value - 1 : (long long)count + value;
  if (resolved < 0 || (unsigned long long)resolved >= count) return false;
  out = resolved;
  return true;
}

inline bool ReadObj(const std::string& text, const std::string& name, MeshFileData& data, std::string& error) {
  std::vector<Vec3> positions, normals;
  std::vector<Vec2> texCoords;
  std::vector<ObjCorner> corners, polygon;
  bool anyTexCoord = false, anyNormal = false, everyNormal = true;
  size_t lineStart = 0;
  for (uint64_t lineNumber = 1; lineStart < text.size(); ++lineNumber) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    const char* line = text.data() + lineStart;
    Tokens tokens(line, text.data() + lineEnd);
    lineStart = lineEnd + 1;
    auto fail = [&](const std::string& cause) {
      error = name + ":" + std::to_string(lineNumber) + ": " + cause;
      return false;
    };
    const char *kb, *ke;
    if (!tokens.Next(kb, ke) || *kb == '#') continue;
    const std::string keyword(kb, ke);
    if (keyword == "v" || keyword == "vn" || keyword == "vt") {
      const int needed = keyword == "vt" ? 2 : 3;
      float values[3] = {0.0f, 0.0f, 0.0f};
      for (int i = 0; i < needed; ++i) {
        const char *b, *e;
        double value = 0.0;
        if (!tokens.Next(b, e)) return fail(Quoted(keyword) + " needs " + std::to_string(needed) + " numbers");
        if (!ParseDouble(b, e, value)) return fail(Quoted(b, e) + " is not a number");
        if (!ToFiniteFloat(value, values[i])) return fail(Quoted(b, e) + " is not a finite number");
      }
      // Further numbers (w, or a vertex colour) are not used.
      if (keyword == "v") {
        if (positions.size() >= kMaxElements) return fail("too many positions");
        positions.emplace_back(values[0], values[1], values[2]);
      } else if (keyword == "vn") {
        normals.emplace_back(values[0], values[1], values[2]);
      } else {
        texCoords.emplace_back(values[0], values[1]);
      }
    } else if (keyword == "f") {
      polygon.clear();
      const char *b, *e;
      while (tokens.Next(b, e)) {
        // v, v/vt, v//vn or v/vt/vn
        const char* slash1 = static_cast<const char*>(memchr(b, '/', size_t(e - b)));
        const char* slash2 = slash1 ? static_cast<const char*>(memchr(slash1 + 1, '/', size_t(e - slash1 - 1))) : nullptr;
        const char* positionEnd = slash1 ? slash1 : e;
        ObjCorner corner{0, -1, -1};
        int64_t index = 0;
        if (!ResolveObjIndex(b, positionEnd, positions.size(), index))
          return fail("position index " + Quoted(b, positionEnd) + " is out of range (" +
                      std::to_string(positions.size()) + " positions so far)");
        corner.Position = uint32_t(index);
        if (slash1) {
          const char* texEnd = slash2 ? slash2 : e;
          if (texEnd > slash1 + 1) {
            if (!ResolveObjIndex(slash1 + 1, texEnd, texCoords.size(), corner.TexCoord))
              return fail("texture coordinate index " + Quoted(slash1 + 1, texEnd) + " is out of range (" +
                          std::to_string(texCoords.size()) + " so far)");
          }
          if (slash2 && !ResolveObjIndex(slash2 + 1, e, normals.size(), corner.Normal))
            return fail("normal index " + Quoted(slash2 + 1, e) + " is out of range (" +
                        std::to_string(normals.size()) + " so far)");
        }
        polygon.push_back(corner);
      }
      if (polygon.size() < 3) return fail("a face needs at least three corners");
      if (corners.size() + 3 * (polygon.size() - 2) > kMaxElements) return fail("too many faces");
      AppendFan(polygon, [&](const ObjCorner& c) { corners.push_back(c); });
      for (const ObjCorner& c : polygon) {
        anyTexCoord = anyTexCoord || c.TexCoord >= 0;
        anyNormal = anyNormal || c.Normal >= 0;
        everyNormal = everyNormal && c.Normal >= 0;
      }
    }
    // Everything else (o, g, s, usemtl, mtllib, l, p, ...) says nothing about the triangles.
  }
  if (corners.empty()) {
    error = name + ": no faces";
    return false;
  }
  data.Positions = std::move(positions);
  data.Triangles.resize(corners.size());
  for (size_t i = 0; i < corners.size(); ++i) data.Triangles[i] = corners[i].Position;
  // Corners without a coordinate get (0, 0); normals count only when every corner has one, as a
  // mix of the file's and computed normals would not be smooth across the seam between them.
  data.CornerTexCoords.clear();
  if (anyTexCoord) {
    data.CornerTexCoords.resize(corners.size(), Vec2(0.0f, 0.0f));
    for (size_t i = 0; i < corners.size(); ++i)
      if (corners[i].TexCoord >= 0) data.CornerTexCoords[i] = texCoords[size_t(corners[i].TexCoord)];
  }
  data.CornerNormals.clear();
  if (anyNormal && everyNormal) {
    data.CornerNormals.resize(corners.size());
    for (size_t i = 0; i < corners.size(); ++i) data.CornerNormals[i] = normals[size_t(corners[i].Normal)];
  }
  return true;
}

// ------------------------------------------------------------------------------------------------
// PLY

enum class PlyType { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64, Invalid };

inline PlyType PlyTypeFromName(const std::string& name) {
  static const struct {
    const char* Name;
    PlyType Type;
  } kNames[] = {{"char", PlyType::Int8},     {"int8", PlyType::Int8},       {"uchar", PlyType::UInt8},
                {"uint8", PlyType::UInt8},   {"short", PlyType::Int16},     {"int16", PlyType::Int16},
                {"ushort", PlyType::UInt16}, {"uint16", PlyType::UInt16},   {"int", PlyType::Int32},
                {"int32", PlyType::Int32},   {"uint", PlyType::UInt32},     {"uint32", PlyType::UInt32},
                {"float", PlyType::Float32}, {"float32", PlyType::Float32}, {"double", PlyType::Float64},
                {"float64", PlyType::Float64}};
  for (const auto& n : kNames)
    if (name == n.Name) return n.Type;
  return PlyType::Invalid;
}

inline uint32_t PlyTypeSize(PlyType type) {
  switch (type) {
    case PlyType::Int8:
    case PlyType::UInt8: return 1;
    case PlyType::Int16:
    case PlyType::UInt16: return 2;
    case PlyType::Int32:
    case PlyType::UInt32:
    case PlyType::Float32: return 4;
    case PlyType::Float64: return 8;
    default: return 0;
  }
}

inline bool PlyTypeIsInteger(PlyType type) { return type != PlyType::Float32 && type != PlyType::Float64; }

struct PlyProperty {
  std::string Name;
  PlyType Type = PlyType::Invalid;       // the value, or a list's items
  PlyType CountType = PlyType::Invalid;  // a list's count; Invalid for a single value
};

struct PlyElement {
  std::string Name;
  uint64_t Count = 0;
  std::vector<PlyProperty> Properties;
};

// Reads one value at a time from the body, ASCII or binary little-endian, never past its end.
class PlyBody {
 public:
  PlyBody(const char* begin, const char* end, bool binary) : _p(begin), _end(end), _binary(binary), _tokens(begin, end) {}

  // False when the body ends first or the text is no number; a non-integer where an integer
  // belongs is refused by the caller.
  bool Read(PlyType type, double& value) {
    if (!_binary) {
      const char *b, *e;
      return _tokens.Next(b, e) && ParseDouble(b, e, value);
    }
    const uint32_t size = PlyTypeSize(type);
    if (uint64_t(_end - _p) < size) return false;
    unsigned char bytes[8];
    memcpy(bytes, _p, size);
    _p += size;
    uint64_t bits = 0;
    for (uint32_t i = 0; i < size; ++i) bits |= uint64_t(bytes[i]) << (8 * i);
    switch (type) {
      case PlyType::Int8: value = double(int8_t(uint8_t(bits))); break;
      case PlyType::UInt8: value = double(uint8_t(bits)); break;
      case PlyType::Int16: value = double(int16_t(uint16_t(bits))); break;
      case PlyType::UInt16: value = double(uint16_t(bits)); break;
      case PlyType::Int32: value = double(int32_t(uint32_t(bits))); break;
      case PlyType::UInt32: value = double(uint32_t(bits)); break;
      case PlyType::Float32: {
        float f;
        const uint32_t b32 = uint32_t(bits);
        memcpy(&f, &b32, 4);
        value = double(f);
        break;
      }
      case PlyType::Float64: memcpy(&value, &bits, 8); break;
      default: return false;
    }
    return true;
  }

  // Whether `count` records of at least `minBytes` bytes each (binary) or `minValues` values each
  // (ASCII, a value and a separator being two bytes at least) can still be in the body.
  bool CanHold(uint64_t count, uint64_t minBytes, uint64_t minValues) const {
    const uint64_t left = _binary ? uint64_t(_end - _p) : _tokens.BytesLeft();
    const uint64_t per = _binary ? minBytes : 2 * minValues;
    return per == 0 || count <= left / per;
  }

 private:
  const char* _p;
  const char* _end;
  bool _binary;
  Tokens _tokens;
};

// What the header says: the body's encoding, its elements in file order, and where it starts.
struct PlyHeader {
  bool Binary = false;
  std::vector<PlyElement> Elements;
  size_t BodyStart = 0;
};

// The header: text lines from "ply" up to "end_header".
inline bool ReadPlyHeader(const std::string& bytes, PlyHeader& header, std::string& cause) {
  size_t lineStart = 0;
  auto nextLine = [&](std::string& line) {
    if (lineStart >= bytes.size()) return false;
    size_t end = bytes.find('\n', lineStart);
    if (end == std::string::npos) end = bytes.size();
    line.assign(bytes, lineStart, end - lineStart);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lineStart = end + 1;
    return true;
  };
  auto fail = [&](const std::string& text) {
    cause = text;
    return false;
  };
  std::string line;
  if (!nextLine(line) || line != "ply") return fail("not a PLY file (no 'ply' on the first line)");
  bool haveFormat = false, headerEnded = false;
  std::vector<PlyElement>& elements = header.Elements;
  while (nextLine(line)) {
    std::vector<std::string> words;
    Tokens tokens(line.data(), line.data() + line.size());
    const char *b, *e;
    while (tokens.Next(b, e)) words.emplace_back(b, e);
    if (words.empty() || words[0] == "comment" || words[0] == "obj_info") continue;
    if (words[0] == "end_header") {
      headerEnded = true;
      break;
    }
    if (words[0] == "format") {
      if (words.size() < 2) return fail("malformed format line");
      if (words[1] == "ascii") header.Binary = false;
      else if (words[1] == "binary_little_endian") header.Binary = true;
      else return fail("unsupported PLY format " + Quoted(words[1]) + " (ASCII and binary little-endian are read)");
      haveFormat = true;
    } else if (words[0] == "element") {
      long long count = 0;
      if (words.size() != 3 || !ParseInteger(words[2].data(), words[2].data() + words[2].size(), count) || count < 0)
        return fail("malformed element line " + Quoted(line));
      elements.push_back({words[1], uint64_t(count), {}});
    } else if (words[0] == "property") {
      if (elements.empty()) return fail("a property before any element");
      PlyProperty property;
      if (words.size() == 5 && words[1] == "list") {
        property.CountType = PlyTypeFromName(words[2]);
        property.Type = PlyTypeFromName(words[3]);
        property.Name = words[4];
        if (property.CountType == PlyType::Invalid || !PlyTypeIsInteger(property.CountType))
          return fail("malformed property line " + Quoted(line));
      } else if (words.size() == 3) {
        property.Type = PlyTypeFromName(words[1]);
        property.Name = words[2];
      }
      if (property.Type == PlyType::Invalid) return fail("malformed property line " + Quoted(line));
      elements.back().Properties.push_back(property);
    } else {
      return fail("unknown header line " + Quoted(line));
    }
  }
  if (!headerEnded) return fail("truncated header (no end_header)");
  if (!haveFormat) return fail("no format line in the header");
  header.BodyStart = std::min(lineStart, bytes.size());
  return true;
}

// Where each property of an element goes: a slot of the vertex, the face's index list, or nowhere.
struct PlySlots {
  enum Slot { kSkip, kX, kY, kZ, kNX, kNY, kNZ, kU, kV, kIndices };
  std::vector<Slot> Slots;
  bool WithNormals = false;
  bool WithTexCoords = false;
};

// The slots of the first vertex element (isVertex) or the first face element (isFace); every
// property of any other element is skipped. False when the element lacks what the mesh needs.
inline bool AssignPlySlots(const PlyElement& element, bool isVertex, bool isFace, PlySlots& slots,
                           std::string& cause) {
  using Slot = PlySlots::Slot;
  slots.Slots.assign(element.Properties.size(), PlySlots::kSkip);
  bool hasXYZ[3] = {false, false, false}, hasN[3] = {false, false, false}, hasUV[2] = {false, false};
  for (size_t i = 0; i < element.Properties.size(); ++i) {
    const PlyProperty& p = element.Properties[i];
    const bool list = p.CountType != PlyType::Invalid;
    Slot& slot = slots.Slots[i];
    if (isVertex && !list) {
      static const struct {
        const char* Name;
        Slot S;
      } kVertexNames[] = {{"x", PlySlots::kX},         {"y", PlySlots::kY},         {"z", PlySlots::kZ},
                          {"nx", PlySlots::kNX},       {"ny", PlySlots::kNY},       {"nz", PlySlots::kNZ},
                          {"u", PlySlots::kU},         {"v", PlySlots::kV},         {"s", PlySlots::kU},
                          {"t", PlySlots::kV},         {"texture_u", PlySlots::kU}, {"texture_v", PlySlots::kV},
                          {"texture_s", PlySlots::kU}, {"texture_t", PlySlots::kV}};
      for (const auto& n : kVertexNames)
        if (p.Name == n.Name) slot = n.S;
      if (slot >= PlySlots::kX && slot <= PlySlots::kZ) hasXYZ[slot - PlySlots::kX] = true;
      if (slot >= PlySlots::kNX && slot <= PlySlots::kNZ) hasN[slot - PlySlots::kNX] = true;
      if (slot == PlySlots::kU || slot == PlySlots::kV) hasUV[slot - PlySlots::kU] = true;
    }
    if (isFace && list && (p.Name == "vertex_indices" || p.Name == "vertex_index")) {
      if (!PlyTypeIsInteger(p.Type)) {
        cause = "face indices must be integers";
        return false;
      }
      slot = PlySlots::kIndices;
    }
  }
  if (isVertex) {
    if (!hasXYZ[0] || !hasXYZ[1] || !hasXYZ[2]) {
      cause = "the vertex element has no x, y and z";
      return false;
    }
    if (element.Count > kMaxElements) {
      cause = "too many vertices";
      return false;
    }
  }
  slots.WithNormals = isVertex && hasN[0] && hasN[1] && hasN[2];
  slots.WithTexCoords = isVertex && hasUV[0] && hasUV[1];
  if (isFace && std::find(slots.Slots.begin(), slots.Slots.end(), PlySlots::kIndices) == slots.Slots.end()) {
    cause = "the face element has no vertex_indices list";
    return false;
  }
  return true;
}

// What the body's elements add up to so far.
struct PlyMesh {
  std::vector<Vec3> Positions, Normals;
  std::vector<Vec2> TexCoords;
  std::vector<uint32_t> Triangles;
  bool HaveVertices = false, HaveFaces = false;
  std::vector<uint32_t> Polygon;  // the corners of the face being read
};

// One list property of one record: skipped, or (the face's index list) split into triangles.
inline bool ReadPlyList(PlyBody& body, const PlyProperty& p, bool indices, const std::string& where, PlyMesh& mesh,
                        std::string& cause) {
  auto fail = [&](const std::string& text) {
    cause = text;
    return false;
  };
  double countValue = 0.0, value = 0.0;
  if (!body.Read(p.CountType, countValue)) return fail("truncated or malformed at " + where);
  if (countValue < 0.0 || countValue != std::floor(countValue) || countValue > double(kMaxElements))
    return fail("bad list length at " + where);
  const uint64_t count = uint64_t(countValue);
  if (!body.CanHold(count, PlyTypeSize(p.Type), 1)) return fail("truncated at " + where);
  if (!indices) {
    for (uint64_t k = 0; k < count; ++k)
      if (!body.Read(p.Type, value)) return fail("truncated or malformed at " + where);
    return true;
  }
  if (count < 3) return fail("a face needs at least three corners (" + where + ")");
  mesh.Polygon.clear();
  for (uint64_t k = 0; k < count; ++k) {
    if (!body.Read(p.Type, value)) return fail("truncated or malformed at " + where);
    // Faces may come before the vertices in the file; indices are checked once both are read.
    if (value < 0.0 || value != std::floor(value) || value >= double(kMaxElements))
      return fail("vertex index " + std::to_string(value) + " is out of range at " + where);
    mesh.Polygon.push_back(uint32_t(value));
  }
  if (mesh.Triangles.size() + 3 * (mesh.Polygon.size() - 2) > kMaxElements) return fail("too many faces");
  AppendFan(mesh.Polygon, [&](uint32_t index) { mesh.Triangles.push_back(index); });
  return true;
}

// Every record of one element: the first vertex element gives the vertices, the first face
// element the triangles, and the values of anything else are read past.
inline bool ReadPlyElement(PlyBody& body, const PlyElement& element, PlyMesh& mesh, std::string& cause) {
  uint64_t minBytes = 0, minValues = 0;
  for (const PlyProperty& p : element.Properties) {
    minBytes += PlyTypeSize(p.CountType != PlyType::Invalid ? p.CountType : p.Type);
    ++minValues;
  }
  // An element without properties holds no bytes, whatever count it announces.
  if (element.Properties.empty()) return true;
  if (!body.CanHold(element.Count, minBytes, minValues)) {
    cause = "truncated (" + std::to_string(element.Count) + " " + Quoted(element.Name) +
            " records do not fit in the file)";
    return false;
  }
  const bool isVertex = element.Name == "vertex" && !mesh.HaveVertices;
  const bool isFace = element.Name == "face" && !mesh.HaveFaces;
  PlySlots slots;
  if (!AssignPlySlots(element, isVertex, isFace, slots, cause)) return false;
  mesh.HaveVertices = mesh.HaveVertices || isVertex;
  mesh.HaveFaces = mesh.HaveFaces || isFace;
  if (isVertex) {
    mesh.Positions.reserve(size_t(element.Count));
    if (slots.WithNormals) mesh.Normals.reserve(size_t(element.Count));
    if (slots.WithTexCoords) mesh.TexCoords.reserve(size_t(element.Count));
  }
  for (uint64_t r = 0; r < element.Count; ++r) {
    float v[PlySlots::kIndices] = {};
    for (size_t i = 0; i < element.Properties.size(); ++i) {
      const PlyProperty& p = element.Properties[i];
      const PlySlots::Slot slot = slots.Slots[i];
      const std::string where = element.Name + " " + std::to_string(r) + ", property " + p.Name;
      if (p.CountType != PlyType::Invalid) {
        if (!ReadPlyList(body, p, slot == PlySlots::kIndices, where, mesh, cause)) return false;
        continue;
      }
      double value = 0.0;
      if (!body.Read(p.Type, value)) {
        cause = "truncated or malformed at " + where;
        return false;
      }
      if (slot != PlySlots::kSkip && !ToFiniteFloat(value, v[slot])) {
        cause = "not a finite number at " + where;
        return false;
      }
    }
    if (isVertex) {
      mesh.Positions.emplace_back(v[PlySlots::kX], v[PlySlots::kY], v[PlySlots::kZ]);
      if (slots.WithNormals) mesh.Normals.emplace_back(v[PlySlots::kNX], v[PlySlots::kNY], v[PlySlots::kNZ]);
      if (slots.WithTexCoords) mesh.TexCoords.emplace_back(v[PlySlots::kU], v[PlySlots::kV]);
    }
  }
  return true;
}

// Checks the indices against the vertices and hands the triangles, with their corners' normals and
// texture coordinates, to the file's data.
inline bool StorePlyMesh(PlyMesh& mesh, MeshFileData& data, std::string& cause) {
  if (!mesh.HaveVertices) {
    cause = "no vertex element";
    return false;
  }
  if (mesh.Triangles.empty()) {
    cause = "no faces";
    return false;
  }
  const std::vector<uint32_t>& triangles = mesh.Triangles;
  for (size_t i = 0; i < triangles.size(); ++i) {
    if (triangles[i] >= mesh.Positions.size()) {
      cause = "vertex index " + std::to_string(triangles[i]) + " is out of range (" +
              std::to_string(mesh.Positions.size()) + " vertices)";
      return false;
    }
  }
  data.Positions = std::move(mesh.Positions);
  data.CornerNormals.clear();
  data.CornerTexCoords.clear();
  if (!mesh.Normals.empty()) {
    data.CornerNormals.resize(triangles.size());
    for (size_t i = 0; i < triangles.size(); ++i) data.CornerNormals[i] = mesh.Normals[triangles[i]];
  }
  if (!mesh.TexCoords.empty()) {
    data.CornerTexCoords.resize(triangles.size());
    for (size_t i = 0; i < triangles.size(); ++i) data.CornerTexCoords[i] = mesh.TexCoords[triangles[i]];
  }
  data.Triangles = std::move(mesh.Triangles);
  return true;
}

inline bool ReadPly(const std::string& bytes, const std::string& name, MeshFileData& data, std::string& error) {
  std::string cause;
  PlyHeader header;
  PlyMesh mesh;
  bool read = ReadPlyHeader(bytes, header, cause);
  if (read) {
    PlyBody body(bytes.data() + header.BodyStart, bytes.data() + bytes.size(), header.Binary);
    for (size_t e = 0; read && e < header.Elements.size(); ++e)
      read = ReadPlyElement(body, header.Elements[e], mesh, cause);
  }
  if (read) read = StorePlyMesh(mesh, data, cause);
  if (!read) error = name + ": " + cause;
  return read;
}

// ------------------------------------------------------------------------------------------------
// From the file's data to the mesh

struct Vec3d {
  double x, y, z;
};
inline Vec3d D(const Vec3& v) { return {v.x, v.y, v.z}; }
inline Vec3d Sub(const Vec3d& a, const Vec3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3d Add(const Vec3d& a, const Vec3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3d Mul(const Vec3d& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double Dot(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3d Cross(const Vec3d& a, const Vec3d& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Unit length, or false for a vector too short to have a direction.
inline bool Normalized(const Vec3d& v, Vec3d& out) {
  const double length = std::sqrt(Dot(v, v));
  if (!(length > 0.0) || !std::isfinite(length)) return false;
  out = Mul(v, 1.0 / length);
  return true;
}
inline Vec3 F(const Vec3d& v) { return Vec3(float(v.x), float(v.y), float(v.z)); }

// Some unit vector at right angles to the unit vector n: n crossed with the axis it is least
// aligned with.
inline Vec3d AnyPerpendicular(const Vec3d& n) {
  const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  const Vec3d axis = ax <= ay && ax <= az ? Vec3d{1, 0, 0} : (ay <= az ? Vec3d{0, 1, 0} : Vec3d{0, 0, 1});
  Vec3d t;
  Normalized(Cross(n, axis), t);
  return t;
}

}  // namespace detail

// Reads an OBJ or a PLY file (by its extension, .obj or .ply in any case). False with one line in
// `error` naming the file and the cause; `data` is then unspecified.
inline bool ReadMeshFile(const std::string& path, MeshFileData& data, std::string& error) {
  const bool obj = detail::EndsWithNoCase(path, ".obj");
  const bool ply = detail::EndsWithNoCase(path, ".ply");
  if (!obj && !ply) {
    error = path + ": unknown format (the name must end in .obj or .ply)";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = path + ": cannot open the file";
    return false;
  }
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) {
    error = path + ": cannot read the file";
    return false;
  }
  return obj ? detail::ReadObj(bytes, path, data, error) : detail::ReadPly(bytes, path, data, error);
}

// Smooth normals: each position's is the area-weighted mean of its faces' normals, and every
// corner at the position gets it. A position whose faces have no area gets its first face's
// direction, or +z when there is none.
inline std::vector<Vec3> SmoothCornerNormals(const MeshFileData& data) {
  using namespace detail;
  std::vector<Vec3d> sums(data.Positions.size(), Vec3d{0, 0, 0});
  for (size_t t = 0; t + 2 < data.Triangles.size(); t += 3) {
    const Vec3d p0 = D(data.Positions[data.Triangles[t]]);
    // The cross product's length is twice the triangle's area: the weight comes with it.
    const Vec3d n = Cross(Sub(D(data.Positions[data.Triangles[t + 1]]), p0), Sub(D(data.Positions[data.Triangles[t + 2]]), p0));
    for (int k = 0; k < 3; ++k) sums[data.Triangles[t + k]] = Add(sums[data.Triangles[t + k]], n);
  }
  std::vector<Vec3> normals(data.Triangles.size());
  for (size_t c = 0; c < data.Triangles.size(); ++c) {
    Vec3d n;
    if (!Normalized(sums[data.Triangles[c]], n)) n = Vec3d{0, 0, 1};
    normals[c] = F(n);
  }
  return normals;
}

// A tangent frame per corner, at right angles to the corner's normal: with texture coordinates
// the tangent follows +u and the binormal +v (mean over the faces at the position), without them
// (or where u and v have no direction) any perpendicular pair.
inline void CornerTangentFrame(const MeshFileData& data, const std::vector<Vec3>& normals, std::vector<Vec3>& tangents,
                               std::vector<Vec3>& binormals) {
  using namespace detail;
  const size_t corners = data.Triangles.size();
  std::vector<Vec3d> uSums, vSums;
  if (!data.CornerTexCoords.empty()) {
    uSums.assign(data.Positions.size(), Vec3d{0, 0, 0});
    vSums.assign(data.Positions.size(), Vec3d{0, 0, 0});
    for (size_t t = 0; t + 2 < corners; t += 3) {
      const Vec3d p0 = D(data.Positions[data.Triangles[t]]);
      const Vec3d e1 = Sub(D(data.Positions[data.Triangles[t + 1]]), p0);
      const Vec3d e2 = Sub(D(data.Positions[data.Triangles[t + 2]]), p0);
      const Vec2& t0 = data.CornerTexCoords[t];
      const double du1 = double(data.CornerTexCoords[t + 1].x) - t0.x, dv1 = double(data.CornerTexCoords[t + 1].y) - t0.y;
      const double du2 = double(data.CornerTexCoords[t + 2].x) - t0.x, dv2 = double(data.CornerTexCoords[t + 2].y) - t0.y;
      const double det = du1 * dv2 - du2 * dv1;
      if (det == 0.0 || !std::isfinite(det)) continue;
      // Weighted by the face's share of the texture, sign included, so mirrored faces cancel
      // rather than flip the frame.
      const Vec3d du = Sub(Mul(e1, dv2), Mul(e2, dv1));
      const Vec3d dv = Sub(Mul(e2, du1), Mul(e1, du2));
      const double sign = det > 0.0 ? 1.0 : -1.0;
      for (int k = 0; k < 3; ++k) {
        const uint32_t p = data.Triangles[t + k];
        uSums[p] = Add(uSums[p], Mul(du, sign));
        vSums[p] = Add(vSums[p], Mul(dv, sign));
      }
    }
  }
  tangents.resize(corners);
  binormals.resize(corners);
  for (size_t c = 0; c < corners; ++c) {
    Vec3d n;
    if (!Normalized(D(normals[c]), n)) n = Vec3d{0, 0, 1};
    Vec3d t;
    bool fromTexture = false;
    if (!uSums.empty()) {
      const Vec3d u = uSums[data.Triangles[c]];
      fromTexture = Normalized(Sub(u, Mul(n, Dot(n, u))), t);
    }
    if (!fromTexture) t = AnyPerpendicular(n);
    Vec3d b = Cross(n, t);
    if (fromTexture && Dot(b, vSums[data.Triangles[c]]) < 0.0) b = Mul(b, -1.0);
    tangents[c] = F(t);
    binormals[c] = F(b);
  }
}

// Fills `mesh` from the file's data: positions, wedge indices, normals (the file's, normalised, or
// smooth ones), a tangent frame, texture channel 0 (the file's, or (0, 0)), material 0 and
// smoothing group 1 on every face. True when the mesh passes IsValid.
inline bool FillMesh(const MeshFileData& data, Meshvane::IMeshvaneMesh* mesh) {
  using namespace detail;
  if (!mesh) return false;
  const uint64_t corners = data.Triangles.size();
  const uint64_t faces = corners / 3;
  mesh->Clear();
  mesh->ResizeVertexPositions(data.Positions.size());
  mesh->ResizeWedgeIndices(corners);
  mesh->ResizeWedgeNormals(corners);
  mesh->ResizeWedgeTangents(corners);
  mesh->ResizeWedgeBinormals(corners);
  mesh->ResizeWedgeTexCoords(0, corners);
  mesh->ResizeFaceMaterialIndices(faces);
  mesh->ResizeFaceSmoothingGroups(faces);
  uint64_t count = 0;
  // A resize that memory could not hold leaves the array as it was; the counts tell.
  Vec3* positions = mesh->GetVertexPositions(&count);
  if (count != data.Positions.size()) return false;
  std::copy(data.Positions.begin(), data.Positions.end(), positions);
  uint32_t* indices = mesh->GetWedgeIndices(&count);
  if (count != corners) return false;
  std::copy(data.Triangles.begin(), data.Triangles.end(), indices);

  std::vector<Vec3> normals;
  if (data.CornerNormals.size() == corners) {
    const std::vector<Vec3> smooth = SmoothCornerNormals(data);
    normals.resize(corners);
    for (uint64_t c = 0; c < corners; ++c) {
      Vec3d n;
      // A file's zero-length normal has no direction to keep: the smooth one stands in.
      normals[c] = Normalized(D(data.CornerNormals[c]), n) ? F(n) : smooth[c];
    }
  } else {
    normals = SmoothCornerNormals(data);
  }
  std::vector<Vec3> tangents, binormals;
  CornerTangentFrame(data, normals, tangents, binormals);
  Vec3* meshNormals = mesh->GetWedgeNormals(&count);
  if (count != corners) return false;
  std::copy(normals.begin(), normals.end(), meshNormals);
  Vec3* meshTangents = mesh->GetWedgeTangents(&count);
  if (count != corners) return false;
  std::copy(tangents.begin(), tangents.end(), meshTangents);
  Vec3* meshBinormals = mesh->GetWedgeBinormals(&count);
  if (count != corners) return false;
  std::copy(binormals.begin(), binormals.end(), meshBinormals);
  Vec2* texCoords = mesh->GetWedgeTexCoords(0, &count);
  if (count != corners) return false;
  if (data.CornerTexCoords.size() == corners) std::copy(data.CornerTexCoords.begin(), data.CornerTexCoords.end(), texCoords);
  int32_t* materials = mesh->GetFaceMaterialIndices(&count);
  if (count != faces) return false;
  std::fill(materials, materials + faces, 0);
  uint32_t* groups = mesh->GetFaceSmoothingGroups(&count);
  if (count != faces) return false;
  std::fill(groups, groups + faces, 1u);
  return mesh->IsValid();
}

}  // namespace meshfile
