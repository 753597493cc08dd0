// What the two chunk kinds of the native format share: the chunk header, records as a tag and a
// body of fixed size whose fields sit at the offsets of the format's tables, names, the chunk-size
// patch, and the causes a failed read records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "core/ByteReader.h"
#include "core/ByteWriter.h"
#include "material/NativeFormat.h"

namespace Meshvane::NativeFormatDetail {

// Causes beside the reader's own "truncated" and "count exceeds the file".
inline constexpr const char* kWrongMagic = "wrong magic";
inline constexpr const char* kUnsupportedVersion = "unsupported version";
inline constexpr const char* kUnexpectedTag = "unexpected record tag";
inline constexpr const char* kInvalidPageFormat = "invalid page format";
inline constexpr const char* kPixelByteCountMismatch = "pixel byte count does not match the page size";
inline constexpr const char* kMaterialRefused = "duplicate or negative material ID";
inline constexpr const char* kPageRefused = "page refused by the material";
inline constexpr const char* kInvalidChunkSize = "invalid chunk size";
inline constexpr const char* kOutOfMemory = "out of memory";
// Causes of a failed write beside the writer's own "the write failed".
inline constexpr const char* kTooLongForFormat = "an array, a name or a list is too long for the format";
inline constexpr const char* kPageFormatNotStorable = "a page's format cannot be stored in the file";

// The body of one record: its bytes, with each field read or written at its offset in the table.
// The reserved u32 at offset 0 is written as 0 and never read.
template <size_t Size>
struct RecordBody {
  unsigned char Bytes[Size] = {};

  template <class T>
  T Get(size_t offset) const {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, Bytes + offset, sizeof(T));
    return value;
  }
  uint32_t U32(size_t offset) const { return Get<uint32_t>(offset); }

  template <class T>
  void Set(size_t offset, T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(Bytes + offset, &value, sizeof(T));
  }
};

inline void WriteChunkHeader(ByteWriter& output) {
  output.Write(kSerialMeshMagic, sizeof(kSerialMeshMagic));
  output.WriteValue(kSerialMeshFormatVersion);
}

// The magic must match in every byte; of the version only the low 32 bits are compared.
inline bool ReadChunkHeader(ByteReader& input) {
  char magic[sizeof(kSerialMeshMagic)];
  uint64_t version = 0;
  if (!input.Read(magic, sizeof(magic)) || !input.ReadValue(version)) return false;
  if (std::memcmp(magic, kSerialMeshMagic, sizeof(magic)) != 0) return input.Fail(kWrongMagic);
  if (uint32_t(version) != uint32_t(kSerialMeshFormatVersion)) return input.Fail(kUnsupportedVersion);
  return true;
}

template <size_t Size>
void WriteRecord(ByteWriter& output, SerialMeshRecordTag tag, const RecordBody<Size>& body) {
  output.WriteValue(uint64_t(tag));
  output.Write(body.Bytes, Size);
}

// Of the tag only the low 32 bits are compared.
template <size_t Size>
bool ReadRecord(ByteReader& input, SerialMeshRecordTag expected, RecordBody<Size>& body) {
  uint64_t tag = 0;
  if (!input.ReadValue(tag)) return false;
  if (uint32_t(tag) != uint32_t(expected)) return input.Fail(kUnexpectedTag);
  return input.Read(body.Bytes, Size);
}

// A length field of the format is a u32; anything longer cannot be written.
inline bool FitsLengthField(ByteWriter& output, uint64_t length) {
  return length <= UINT32_MAX || output.Fail(kTooLongForFormat);
}

// The chunk size stands in the header record's body at offset 4, 12 bytes after the chunk header,
// and counts every byte of the chunk after the chunk header.
inline bool PatchChunkSize(ByteWriter& output, uint64_t afterChunkHeader) {
  return output.PatchUInt64(afterChunkHeader + 12, output.Position() - afterChunkHeader);
}

}  // namespace Meshvane::NativeFormatDetail
