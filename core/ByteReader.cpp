/*
 * Serves sequential reads from a stdio stream or a caller's memory block through one position and
 * one size. Read and Skip test a request against the bytes left and advance the position only on
 * success, so it never passes the size. After a recorded failure both return false without
 * touching the source, until OpenFile clears it.
 */
#include "core/ByteReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Meshvane {

// Null data counts as empty, so no read copies from null.
ByteReader::ByteReader(const void* data, uint64_t size)
    : _memory(static_cast<const unsigned char*>(data)), _size(data ? size : 0) {}

ByteReader::~ByteReader() {
  if (_file) fclose(_file);
}

bool ByteReader::OpenFile(const char* path) {
  if (_file) fclose(_file);
  _file = nullptr;
  _memory = nullptr;
  _size = 0;
  _position = 0;
  _failure = nullptr;
  const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  // Only a regular file has a size to bound the reads by (a pipe or a device reports none).
  struct stat status;
  int cause = 0;
  if (fstat(descriptor, &status) != 0)
    cause = errno;
  else if (!S_ISREG(status.st_mode))
    cause = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
  if (cause != 0) {
    close(descriptor);
    // close may change errno, so the cause found earlier is put back after it.
    errno = cause;
    return false;
  }
  // On success fclose also closes the descriptor; until then it must be closed by hand.
  _file = fdopen(descriptor, "rb");
  if (!_file) {
    close(descriptor);
    return false;
  }
  _size = uint64_t(status.st_size);
  return true;
}

bool ByteReader::Fail(const char* cause) {
  if (_failure == nullptr) _failure = cause;
  return false;
}

bool ByteReader::Read(void* destination, uint64_t byteCount) {
  if (!Good()) return false;
  if (byteCount > BytesLeft()) return Fail(kTruncated);
  if (byteCount == 0) return true;
  if (_file) {
    // A file that shrank since it was opened comes up short here.
    if (fread(destination, 1, size_t(byteCount), _file) != byteCount) return Fail(kTruncated);
  } else {
    memcpy(destination, _memory + _position, size_t(byteCount));
  }
  _position += byteCount;
  return true;
}

bool ByteReader::Skip(uint64_t byteCount) {
  if (!Good()) return false;
  if (byteCount > BytesLeft()) return Fail(kTruncated);
  if (_file && byteCount != 0 && fseeko(_file, off_t(_position + byteCount), SEEK_SET) != 0) return Fail(kTruncated);
  _position += byteCount;
  return true;
}

bool ByteReader::CheckCount(uint64_t count, uint64_t elementSize) {
  if (!Good()) return false;
  // With 8-byte elements a count of 2^61 makes 2^64 bytes, which 64 bits would wrap to 0 and let
  // through.
  if (static_cast<unsigned __int128>(count) * elementSize > BytesLeft()) return Fail(kCountExceedsData);
  return true;
}

bool ByteReader::ReadString(std::string& text, uint64_t length) {
  if (!Good() || !CheckCount(length, 1)) return false;
  text.resize(size_t(length));
  return Read(text.data(), length);
}

}  // namespace Meshvane
