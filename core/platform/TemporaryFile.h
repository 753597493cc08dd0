// Writing a file so that it replaces its target only once it is complete.
//
// The text goes to a new file beside the target, which is renamed over the target when every
// write and the close have succeeded; a failed write removes it, so the target is either the old
// file or the whole new one and nothing is left behind. Because the target is replaced rather than
// written in place, a symbolic link at the path is followed first (replacing the link would leave
// the file it names as it was), anything but a regular file is refused (a device or a directory
// would be swapped for a plain file), and the replacement takes the permission bits of the file it
// replaces.
#pragma once

#include <cstdio>
#include <string>

namespace Meshvane {

class TemporaryFile {
 public:
  enum class Status {
    Created,
    // The path names something that must not be replaced; the line saying so is logged.
    Refused,
    // The temporary file could not be created (for example, the folder is not writable or the
    // links at the path form a loop). Nothing is logged: the caller says what it failed to write.
    Failed,
  };

  TemporaryFile() = default;
  // A file neither committed nor abandoned is abandoned.
  ~TemporaryFile() { Abandon(); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  Status Create(const char* path);
  // The open temporary file, null before Create succeeded and after Commit or Abandon. Writers
  // that need a descriptor take fileno of it; one that closes what it is given takes a dup.
  FILE* Stream() const { return _file; }
  // Flushes and closes the file, then renames it over the target. False when a write, the close or
  // the rename failed; the temporary file is then removed and the target stays as it was.
  bool Commit();
  // Closes and removes the temporary file; nothing happens when there is none.
  void Abandon();

 private:
  FILE* _file = nullptr;
  std::string _temporaryPath;
  std::string _targetPath;
};

}  // namespace Meshvane
