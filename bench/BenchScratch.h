// A folder of the benchmark process for the files it writes, removed at exit: one per process,
// under the system's temporary folder, named after the benchmark and the process.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace benchscratch {

class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name)
      : _path(std::filesystem::temp_directory_path() / ("meshvane_" + name + "_" + std::to_string(getpid()))) {
    std::filesystem::create_directories(_path);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::string operator/(const char* name) const { return (_path / name).string(); }

 private:
  std::filesystem::path _path;
};

}  // namespace benchscratch
