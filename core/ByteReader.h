// Reading little-endian fields and blocks from a file or from memory whose counts come from the
// data itself.
//
// The reader knows how many bytes are left, so a length read from the data is checked against
// them before anything is allocated for it: a few bytes can announce a table of any size, and only
// the bytes that are really there may decide what gets allocated. The first failure is kept with
// its cause (short texts such as "truncated"); every read after it fails too, so a caller can run
// a sequence of reads and look once at the end.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace Meshvane {

static_assert(std::endian::native == std::endian::little, "fields are read as they lie in memory");

class ByteReader {
 public:
  // Causes a failed read records (callers add causes of their own).
  static constexpr const char* kTruncated = "truncated";
  static constexpr const char* kCountExceedsData = "count exceeds the file";

  ByteReader() = default;
  // Over `size` bytes of memory, which must outlive the reader.
  ByteReader(const void* data, uint64_t size);
  ~ByteReader();
  ByteReader(const ByteReader&) = delete;
  ByteReader& operator=(const ByteReader&) = delete;

  // Opens a regular file for reading, its size taken once from the open file. False, with errno
  // describing why (EISDIR, EINVAL for anything but a regular file), when it cannot be read.
  bool OpenFile(const char* path);

  bool Good() const { return _failure == nullptr; }
  // The cause of the first failure, null while the reader is good.
  const char* FailureCause() const { return _failure; }
  // Marks the reader failed with `cause` unless it failed before; returns false for the caller to
  // pass on.
  bool Fail(const char* cause);

  uint64_t Size() const { return _size; }
  uint64_t Position() const { return _position; }
  uint64_t BytesLeft() const { return _size - _position; }

  // Reads exactly `byteCount` bytes; fails as truncated, reading nothing, when fewer are left.
  bool Read(void* destination, uint64_t byteCount);
  // Moves forward by `byteCount` bytes; fails as truncated, staying put, when fewer are left.
  bool Skip(uint64_t byteCount);

  // One field as it lies in the data (little-endian, no alignment).
  template <class T>
  bool ReadValue(T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    return Read(&value, sizeof(T));
  }

  // True when `count` elements of `elementSize` bytes fit in the bytes left; otherwise fails with
  // kCountExceedsData. Products are formed in 128 bits, so no count can wrap around.
  bool CheckCount(uint64_t count, uint64_t elementSize);

  // Replaces `array` by `count` elements read as one block. The count is checked against the bytes
  // left before the array is resized, so a failed check leaves the array as it was and allocates
  // nothing. Memory that cannot hold a count the data does back throws std::bad_alloc.
  template <class T, class Allocator>
  bool ReadArray(std::vector<T, Allocator>& array, uint64_t count) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!Good() || !CheckCount(count, sizeof(T))) return false;
    array.resize(size_t(count));
    return Read(array.data(), count * sizeof(T));
  }

  // Replaces `text` by `length` bytes, checked like ReadArray.
  bool ReadString(std::string& text, uint64_t length);

 private:
  FILE* _file = nullptr;
  const unsigned char* _memory = nullptr;
  uint64_t _size = 0;
  uint64_t _position = 0;
  const char* _failure = nullptr;
};

}  // namespace Meshvane
