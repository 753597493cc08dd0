// Writing little-endian fields and blocks to a seekable file or to memory, with a patch of a
// field written earlier (a size known only at the end).
//
// The first failure is kept with its cause and every write after it fails too, so a writer can run
// a sequence of writes and look once at the end.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

namespace Meshvane {

static_assert(std::endian::native == std::endian::little, "fields are written as they lie in memory");

class ByteWriter {
 public:
  static constexpr const char* kWriteFailed = "the write failed";

  // Over an open, seekable file (the temporary file of a whole-file write); not owned. Writes
  // start at the file's current position.
  explicit ByteWriter(FILE* file);
  // Appends to `bytes`.
  explicit ByteWriter(std::string& bytes);
  ByteWriter(const ByteWriter&) = delete;
  ByteWriter& operator=(const ByteWriter&) = delete;

  bool Good() const { return _failure == nullptr; }
  const char* FailureCause() const { return _failure; }
  bool Fail(const char* cause);

  // The offset of the next byte written.
  uint64_t Position() const { return _position; }

  bool Write(const void* data, uint64_t byteCount);
  template <class T>
  bool WriteValue(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    return Write(&value, sizeof(T));
  }
  // Overwrites the 8 bytes at `offset` (inside what was written) and goes back to the end.
  bool PatchUInt64(uint64_t offset, uint64_t value);

 private:
  FILE* _file = nullptr;
  std::string* _bytes = nullptr;
  uint64_t _position = 0;
  const char* _failure = nullptr;
};

}  // namespace Meshvane
