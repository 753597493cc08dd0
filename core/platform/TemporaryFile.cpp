#include "core/platform/TemporaryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "core/MessageLog.h"

namespace Meshvane {
namespace {

// The same bound on a chain of symbolic links as the system's own path lookup.
constexpr int kMaximumLinkHops = 40;

// The file a write replaces: the path with every symbolic link at its end followed, and the
// permission bits of the file found there.
struct ReplacementTarget {
  std::string path;
  bool exists = false;
  mode_t mode = 0;
};

// The text of the symbolic link at `link`, taken relative to the link's own folder.
bool ReadLinkTarget(const std::string& link, off_t sizeHint, std::string& resolved) {
  std::string text(size_t(sizeHint > 0 ? sizeHint : 255) + 1, '\0');
  for (;;) {
    const ssize_t length = readlink(link.c_str(), text.data(), text.size());
    if (length < 0) return false;
    if (size_t(length) < text.size()) {
      text.resize(size_t(length));
      break;
    }
    text.resize(2 * text.size());  // the link changed in between, or its size was not reported
  }
  const size_t slash = link.rfind('/');
  resolved = text.empty() || text[0] == '/' || slash == std::string::npos ? text : link.substr(0, slash + 1) + text;
  return true;
}

TemporaryFile::Status ResolveTarget(const char* path, ReplacementTarget& target) {
  target.path = path;
  for (int hop = 0; hop <= kMaximumLinkHops; ++hop) {
    struct stat status;
    if (lstat(target.path.c_str(), &status) != 0) return TemporaryFile::Status::Created;  // a new file
    if (S_ISLNK(status.st_mode)) {
      std::string linked;
      if (!ReadLinkTarget(target.path, status.st_size, linked)) break;
      target.path = std::move(linked);
      continue;
    }
    if (!S_ISREG(status.st_mode)) {
      LogError("Meshvane will not replace \"%s\": it is not a regular file.", path);
      return TemporaryFile::Status::Refused;
    }
    target.exists = true;
    target.mode = status.st_mode & 07777;
    return TemporaryFile::Status::Created;
  }
  return TemporaryFile::Status::Failed;
}

}  // namespace

TemporaryFile::Status TemporaryFile::Create(const char* path) {
  Abandon();
  ReplacementTarget target;
  const Status resolved = ResolveTarget(path, target);
  if (resolved != Status::Created) return resolved;
  // A name no other writer uses. A file that replaces another is created private and then given
  // the other's permission bits, so its contents are never readable by more people than the old
  // file's were.
  static std::atomic<uint32_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temporaryPath =
        target.path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(counter.fetch_add(1));
    const int fd = open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, target.exists ? 0600 : 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Status::Failed;
    }
    FILE* file = nullptr;
    if (!target.exists || fchmod(fd, target.mode) == 0) file = fdopen(fd, "w");
    if (!file) {
      close(fd);
      unlink(temporaryPath.c_str());
      return Status::Failed;
    }
    _file = file;
    _temporaryPath = std::move(temporaryPath);
    _targetPath = std::move(target.path);
    return Status::Created;
  }
  return Status::Failed;
}

bool TemporaryFile::Commit() {
  if (!_file) return false;
  bool written = fflush(_file) == 0 && ferror(_file) == 0;
  written = fclose(_file) == 0 && written;
  _file = nullptr;
  if (written) written = rename(_temporaryPath.c_str(), _targetPath.c_str()) == 0;
  if (!written) unlink(_temporaryPath.c_str());
  return written;
}

void TemporaryFile::Abandon() {
  if (!_file) return;
  fclose(_file);
  _file = nullptr;
  unlink(_temporaryPath.c_str());
}

}  // namespace Meshvane
