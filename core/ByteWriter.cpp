/*
 * Writes to a stdio stream or appends to a string, depending on the constructor, and counts the
 * bytes in a position that marks the end. PatchUInt64 leaves that position alone. A null or
 * unseekable file fails at construction, so no later write touches it.
 */
#include "core/ByteWriter.h"

#include <sys/types.h>

namespace Meshvane {

ByteWriter::ByteWriter(FILE* file) : _file(file) {
  const off_t position = file ? ftello(file) : -1;
  if (position < 0)
    Fail(kWriteFailed);
  else
    _position = uint64_t(position);
}

ByteWriter::ByteWriter(std::string& bytes) : _bytes(&bytes), _position(bytes.size()) {}

bool ByteWriter::Fail(const char* cause) {
  if (_failure == nullptr) _failure = cause;
  return false;
}

bool ByteWriter::Write(const void* data, uint64_t byteCount) {
  if (!Good()) return false;
  if (byteCount == 0) return true;
  if (_file) {
    if (fwrite(data, 1, size_t(byteCount), _file) != byteCount) return Fail(kWriteFailed);
  } else {
    _bytes->append(static_cast<const char*>(data), size_t(byteCount));
  }
  _position += byteCount;
  return true;
}

bool ByteWriter::PatchUInt64(uint64_t offset, uint64_t value) {
  if (!Good()) return false;
  // The first test keeps the subtraction from wrapping; at position 20, offset 12 passes and 13 is
  // refused with only 7 bytes left.
  if (offset > _position || _position - offset < sizeof(value)) return Fail(kWriteFailed);
  if (_bytes) {
    _bytes->replace(size_t(offset), sizeof(value), reinterpret_cast<const char*>(&value), sizeof(value));
    return true;
  }
  if (fseeko(_file, off_t(offset), SEEK_SET) != 0 || fwrite(&value, 1, sizeof(value), _file) != sizeof(value) ||
      fseeko(_file, off_t(_position), SEEK_SET) != 0)
    return Fail(kWriteFailed);
  return true;
}

}  // namespace Meshvane
