// The mesh chunk of the native format: the header record, one record per non-empty array, the
// colour sets and texture channels, their names, and the skin weights.
#include <cinttypes>
#include <cstdint>
#include <string>
#include <vector>

#include "core/MessageLog.h"
#include "material/NativeFormat.h"
#include "material/NativeFormatRecords.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

using namespace NativeFormatDetail;
using Tag = SerialMeshRecordTag;

namespace {

// The file holds elements as they lie in the arrays.
static_assert(sizeof(MeshvaneVector3<float>) == 12 && std::is_trivially_copyable_v<MeshvaneVector3<float>>);
// WriteElements copies whole arrays as bytes, so padding or a changed component type would alter
// the file format. These checks turn such a change into a build error.
static_assert(sizeof(MeshvaneVector2<float>) == 8 && std::is_trivially_copyable_v<MeshvaneVector2<float>>);
static_assert(sizeof(MeshvaneColorRGBA<float>) == 16 && std::is_trivially_copyable_v<MeshvaneColorRGBA<float>>);
// The skin table is also read and written as one block, so the place of Weight within the 8 bytes
// matters as well as the size.
static_assert(sizeof(MeshvaneJointWeight) == 8 && offsetof(MeshvaneJointWeight, Weight) == 4 &&
              std::is_trivially_copyable_v<MeshvaneJointWeight>);

// The bit after the nine array flags 0x1 to 0x100, in the same header word. It is kept apart from
// ForEachMeshArray because the skin has a different record, which comes after the channels and
// names.
constexpr uint32_t kSkinPresent = 0x200;

// Header record body offsets.
constexpr size_t kHeaderWinding = 12;
constexpr size_t kHeaderFormatType = 16;
constexpr size_t kHeaderPresence = 20;
constexpr size_t kHeaderColorSets = 24;
constexpr size_t kHeaderTexCoordChannels = 28;
constexpr size_t kHeaderColorSetNames = 32;
// Ends the 40-byte body. Bytes 4 to 11, ahead of the offsets listed here, hold the 64-bit chunk
// size that SkipSerialMeshChunk reads.
constexpr size_t kHeaderTexCoordNames = 36;

// The arrays of tags 8 to 16 with their presence flags, in the order their records follow the header.
template <class Mesh, class Visit>
bool ForEachMeshArray(Mesh& mesh, Visit&& visit) {
  // Writer and reader share this one list, so their order and flags cannot drift apart. Changing
  // the order or a flag changes the file format. The first visit that returns false ends the walk;
  // Mesh is const when writing and mutable when reading.
  return visit(0x1u, Tag::FaceMaterialIndices, mesh.FaceMaterialIndices) &&
         visit(0x2u, Tag::FaceSmoothingGroups, mesh.FaceSmoothingGroups) &&
         visit(0x4u, Tag::FaceSubMeshIndices, mesh.FaceSubMeshIndices) &&
         visit(0x8u, Tag::VertexPositions, mesh.VertexPositions) &&
         visit(0x10u, Tag::VertexOptimizerWeights, mesh.VertexOptimizerWeights) &&
         visit(0x20u, Tag::WedgeIndices, mesh.WedgeIndices) &&
         visit(0x40u, Tag::WedgeTangents, mesh.WedgeTangents) &&
         visit(0x80u, Tag::WedgeBinormals, mesh.WedgeBinormals) &&
         visit(0x100u, Tag::WedgeNormals, mesh.WedgeNormals);
}

// Works for slots of vectors and of strings alike. With slots 0 and 3 filled the result is 2;
// which slots they are is told by the records themselves.
template <class Array>
uint32_t CountNonEmpty(const Array& arrays) {
  uint32_t count = 0;
  for (const auto& array : arrays) count += array.empty() ? 0 : 1;
  return count;
}

// An array record (tags 8 to 16) or a channel record (tags 17 and 19) and its elements.
template <class T>
void WriteElements(ByteWriter& output, Tag tag, const std::vector<T>& array, const uint32_t* channel) {
  if (!FitsLengthField(output, array.size())) return;
  // A channel pointer selects the 12-byte body, with the slot at 4 and the element count at 8.
  // Null selects the 8-byte body, where the count moves up to 4.
  if (channel) {
    RecordBody<12> body;
    body.Set<uint32_t>(4, *channel);
    body.Set<uint32_t>(8, uint32_t(array.size()));
    WriteRecord(output, tag, body);
  } else {
    RecordBody<8> body;
    body.Set<uint32_t>(4, uint32_t(array.size()));
    WriteRecord(output, tag, body);
  }
  // The multiplication is done in 64 bits: 400,000,000 positions of 12 bytes make 4,800,000,000
  // bytes, more than 32 bits hold, though the element count fits its field.
  output.Write(array.data(), uint64_t(array.size()) * sizeof(T));
}

// Uses the same 12-byte layout as a channel record, slot then length, which lets
// ReadChannelRecords handle all four kinds.
void WriteChannelName(ByteWriter& output, Tag tag, uint32_t channel, const std::string& name) {
  if (!FitsLengthField(output, name.size())) return;
  RecordBody<12> body;
  body.Set<uint32_t>(4, channel);
  body.Set<uint32_t>(8, uint32_t(name.size()));
  WriteRecord(output, tag, body);
  output.Write(name.data(), name.size());
}

// The texts of the channel checks of the mesh reader, one row per channel record kind.
struct ChannelMessages {
  // This text and the next are format strings that must take exactly one unsigned value, the slot
  // index. Cause goes to the reader's Fail without formatting.
  const char* Unsupported;
  const char* Repeated;
  const char* Cause;
};
constexpr ChannelMessages kColorSetMessages{
    "Meshdeserialization failed because color set %u is not supported by the mesh.\n",
    "Meshdeserialization failed because color set %u appeared more than once.\n", "invalid colour set record"};
constexpr ChannelMessages kTexCoordMessages{
    "Meshdeserialization failed because uv channel %u is not supported by the mesh.\n",
    "Meshdeserialization failed because uv channel %u appeared more than once.\n", "invalid uv channel record"};
constexpr ChannelMessages kColorSetNameMessages{
    "Meshdeserialization failed because color set name %u is not supported by the mesh.\n",
    "Meshdeserialization failed because there was more than one name for color set %u.\n",
    "invalid colour set name record"};
constexpr ChannelMessages kTexCoordNameMessages{
    "Meshdeserialization failed because uv channel name %u is not supported by the mesh.\n",
    "Meshdeserialization failed because there was more than one name for uv channel %u.\n",
    "invalid uv channel name record"};

// The `count` records of one channel kind: each names a slot below slotCount that no earlier
// record filled, then fills it (`fill` reads the payload into the slot).
template <class Slot, size_t SlotCount, class Fill>
bool ReadChannelRecords(ByteReader& input, Tag tag, uint32_t count, Slot (&slots)[SlotCount],
                        const ChannelMessages& messages, Fill&& fill) {
  // An already filled slot is recognised by not being empty, so the slots must be empty before the
  // first call. A record that leaves its slot empty does not count as having filled it.
  for (uint32_t i = 0; i < count; ++i) {
    RecordBody<12> body;
    if (!ReadRecord(input, tag, body)) return false;
    const uint32_t index = body.U32(4);
    // The index comes from the file and must be checked before it is used on the array. With two
    // slots, 0 and 1 pass and 2 fails.
    if (index >= SlotCount) {
      LogError(messages.Unsupported, index);
      return input.Fail(messages.Cause);
    }
    if (!slots[index].empty()) {
      LogError(messages.Repeated, index);
      return input.Fail(messages.Cause);
    }
    if (!fill(slots[index], body.U32(8))) return false;
  }
  return true;
}

// Reads the whole influence table in one block. Failures after the record itself has been read
// gather in one cause, so that they share a single log line before the input is failed.
bool ReadSkin(ByteReader& input, MeshvaneSkinnedVertexData& skin) {
  RecordBody<16> body;
  if (!ReadRecord(input, Tag::SkinnedVertexData, body)) return false;
  const uint32_t influences = body.U32(4);
  const uint32_t vertexCount = body.U32(8);
  const uint32_t entryCount = body.U32(12);
  // Both checks come before the table is sized: a record can announce 2^32 entries in a few bytes,
  // and a product above 2^32 - 1 can never equal the 32-bit count.
  const char* cause = nullptr;
  // 1000 vertices with 4 influences need an entry count of 4000. Without the widening, 65536 x
  // 65536 would wrap to 0 and pass with a count of 0.
  if (uint64_t(vertexCount) * influences != entryCount)
    cause = "skin entry count does not match the vertex count and influences";
  else if (!input.CheckCount(entryCount, sizeof(MeshvaneJointWeight)))
    cause = ByteReader::kCountExceedsData;
  uint64_t heldEntries = 0;
  MeshvaneJointWeight* entries = nullptr;
  if (cause == nullptr) {
    // Reached only after both checks, as it allocates. The table is then asked how many entries it
    // holds, and any other number than announced is taken as a failed allocation, before bytes are
    // read into it.
    skin.Resize(vertexCount, influences);
    entries = skin.GetData(&heldEntries);
    if (heldEntries != entryCount) cause = kOutOfMemory;  // Resize logged why
  }
  // The cause is fetched from the input so that the final Fail passes on the original reason, not
  // a general one.
  if (cause == nullptr && !input.Read(entries, uint64_t(entryCount) * sizeof(MeshvaneJointWeight)))
    cause = input.FailureCause();
  if (cause == nullptr) return true;
  LogError("Unexpected size of skeletal mesh bone data.\n");
  return input.Fail(cause);
}

}  // namespace

// Walks the arrays twice, first to build the presence word for the header, then to write the
// contents. Every count and flag in the header must match the records that follow, because the
// reader has nothing else to tell it what comes next.
bool WriteSerialMeshChunk(const MeshvaneMesh& mesh, ByteWriter& output) {
  if (mesh.UserPointer != nullptr)
    LogWarning("Exporting a mesh that has a user pointer. The user pointer will not be exported.\n");
  WriteChunkHeader(output);
  const uint64_t afterChunkHeader = output.Position();

  uint32_t presence = 0;
  // Always returns true, so that every array is looked at; a false would cut the walk short and
  // lose the flags of later arrays.
  ForEachMeshArray(mesh, [&](uint32_t flag, Tag, const auto& array) {
    if (!array.empty()) presence |= flag;
    return true;
  });
  const MeshvaneSkinnedVertexData& skin = mesh.SkinnedVertexData;
  if (skin.IsInitialized()) presence |= kSkinPresent;
  RecordBody<40> header;
  header.Set<int32_t>(kHeaderWinding, mesh.FrontFaceWindingOrder);
  header.Set<int32_t>(kHeaderFormatType, mesh.MeshFormatType);
  header.Set<uint32_t>(kHeaderPresence, presence);
  header.Set<uint32_t>(kHeaderColorSets, CountNonEmpty(mesh.WedgeColors));
  header.Set<uint32_t>(kHeaderTexCoordChannels, CountNonEmpty(mesh.WedgeTexCoords));
  header.Set<uint32_t>(kHeaderColorSetNames, CountNonEmpty(mesh.WedgeColorsNames));
  header.Set<uint32_t>(kHeaderTexCoordNames, CountNonEmpty(mesh.WedgeTexCoordsNames));
  WriteRecord(output, Tag::MeshHeader, header);

  // Here the visit returns the state of the output, so no further array is written after a
  // failure. The result of the walk is not needed, as the last line tests the output again.
  ForEachMeshArray(mesh, [&](uint32_t, Tag tag, const auto& array) {
    if (!array.empty()) WriteElements(output, tag, array, nullptr);
    return output.Good();
  });
  // The slot number goes into each record, so gaps survive: with sets 0 and 2 filled, two records
  // numbered 0 and 2 are written and slot 1 stays empty on reading.
  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c)
    if (!mesh.WedgeColors[c].empty()) WriteElements(output, Tag::WedgeColors, mesh.WedgeColors[c], &c);
  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c)
    if (!mesh.WedgeTexCoords[c].empty()) WriteElements(output, Tag::WedgeTexCoords, mesh.WedgeTexCoords[c], &c);
  // Names are tested on their own, so a slot can have a name stored without having any elements.
  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c)
    if (!mesh.WedgeColorsNames[c].empty()) WriteChannelName(output, Tag::WedgeColorsName, c, mesh.WedgeColorsNames[c]);
  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c)
    if (!mesh.WedgeTexCoordsNames[c].empty())
      WriteChannelName(output, Tag::WedgeTexCoordsName, c, mesh.WedgeTexCoordsNames[c]);

  uint64_t entryCount = 0;
  const MeshvaneJointWeight* entries = skin.GetData(&entryCount);
  if (skin.IsInitialized() && entryCount > 0 && FitsLengthField(output, entryCount)) {
    RecordBody<16> body;
    // Influences times vertices must equal the entry count, or ReadSkin rejects the record.
    body.Set<uint32_t>(4, skin.GetInfluencesPerVertex());
    body.Set<uint32_t>(8, skin.GetVertexCount());
    body.Set<uint32_t>(12, uint32_t(entryCount));
    WriteRecord(output, Tag::SkinnedVertexData, body);
    output.Write(entries, entryCount * sizeof(MeshvaneJointWeight));
  }
  // Fills in the size that SkipSerialMeshChunk relies on to step over this mesh without reading
  // its arrays.
  return PatchChunkSize(output, afterChunkHeader) && output.Good();
}

// Replaces the content of the mesh. The old data is gone before the first read, so a false result
// leaves the mesh empty or partly filled, not as it was.
bool ReadSerialMeshChunk(MeshvaneMesh& mesh, ByteReader& input) {
  mesh.Clear();
  // A name left from earlier use would make ReadChannelRecords report the first name record for
  // that slot as a repeat.
  for (std::string& name : mesh.WedgeColorsNames) name.clear();
  for (std::string& name : mesh.WedgeTexCoordsNames) name.clear();

  RecordBody<40> header;
  if (!ReadChunkHeader(input) || !ReadRecord(input, Tag::MeshHeader, header)) return false;
  mesh.FrontFaceWindingOrder = header.Get<int32_t>(kHeaderWinding);
  mesh.MeshFormatType = header.Get<int32_t>(kHeaderFormatType);
  const uint32_t presence = header.U32(kHeaderPresence);

  // An absent array has no record at all, so its visit reads nothing and returns true to let the
  // walk go on. A presence of 0x28 means two records follow: vertex positions (0x8) and wedge
  // indices (0x20).
  const bool arraysRead = ForEachMeshArray(mesh, [&](uint32_t flag, Tag tag, auto& array) {
    if ((presence & flag) == 0) return true;
    RecordBody<8> body;
    return ReadRecord(input, tag, body) && input.ReadArray(array, body.U32(4));
  });
  if (!arraysRead) return false;

  // The two ways of filling a slot. The first is generic because colours and texture coordinates
  // have different element types.
  const auto readElements = [&](auto& array, uint32_t count) { return input.ReadArray(array, count); };
  const auto readName = [&](std::string& name, uint32_t length) { return input.ReadString(name, length); };
  // The four kinds must be read in the order they are written, as each call expects its own tag.
  // The chain stops at the first failure.
  if (!ReadChannelRecords(input, Tag::WedgeColors, header.U32(kHeaderColorSets), mesh.WedgeColors,
                          kColorSetMessages, readElements) ||
      !ReadChannelRecords(input, Tag::WedgeTexCoords, header.U32(kHeaderTexCoordChannels), mesh.WedgeTexCoords,
                          kTexCoordMessages, readElements) ||
      !ReadChannelRecords(input, Tag::WedgeColorsName, header.U32(kHeaderColorSetNames), mesh.WedgeColorsNames,
                          kColorSetNameMessages, readName) ||
      !ReadChannelRecords(input, Tag::WedgeTexCoordsName, header.U32(kHeaderTexCoordNames),
                          mesh.WedgeTexCoordsNames, kTexCoordNameMessages, readName))
    return false;

  // The skin record is the last in the chunk. Bits above 0x200 in the presence word are not looked
  // at.
  if ((presence & kSkinPresent) != 0 && !ReadSkin(input, mesh.SkinnedVertexData)) return false;
  return input.Good();
}

bool SkipSerialMeshChunk(ByteReader& input) {
  if (!ReadChunkHeader(input)) return false;
  // Must be the same point from which the writer measures the size, directly after the chunk
  // header.
  const uint64_t afterChunkHeader = input.Position();
  RecordBody<40> header;
  if (!ReadRecord(input, Tag::MeshHeader, header)) return false;
  // A size below the header record would land inside it, and one past the end of the file (as a
  // signed offset, a step backwards) would re-read earlier chunks as if they came later.
  const uint64_t chunkSize = header.Get<uint64_t>(4);
  // The limit is found by subtraction because adding a huge stored size to the position could wrap
  // around and look small. If 1000 bytes remain after the chunk header, 1000 is the largest size
  // accepted.
  if (chunkSize < kSerialMeshHeaderRecordBytes || chunkSize > input.Size() - afterChunkHeader)
    return input.Fail(kInvalidChunkSize);
  // The size includes the header record, which has already been read, so its bytes are taken off.
  // A mesh with nothing but a header skips 0 bytes.
  return input.Skip(chunkSize - kSerialMeshHeaderRecordBytes);
}

}  // namespace Meshvane
