// A folder of its own for a test that writes files, removed with everything in it, reading and
// writing whole files as bytes, and a write cut off by a file-size limit.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace meshtest {

class ScratchFolder {
 public:
  // Under MESHVANE_TEST_TMP (set by CTest) or the system's temporary folder, named after the
  // running test and the process, so parallel test programs never share one.
  ScratchFolder() {
    const char* root = std::getenv("MESHVANE_TEST_TMP");
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "scratch";
    for (char& c : name)
      if (c == '/') c = '_';
    _path = std::filesystem::path(root ? root : std::filesystem::temp_directory_path().string()) /
            (name + "." + std::to_string(getpid()));
    std::filesystem::remove_all(_path);
    std::filesystem::create_directories(_path);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string operator/(const std::string& name) const { return (_path / name).string(); }
  const std::filesystem::path& Path() const { return _path; }
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(_path)) names.insert(entry.path().filename().string());
    return names;
  }

 private:
  std::filesystem::path _path;
};

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs `write` with the file-size limit of the process lowered to `bytes`, so that a write fails
// part way; the signal the limit raises is ignored so the write sees the error. Both are restored.
template <class Write>
auto WithFileSizeLimit(rlim_t bytes, Write&& write) {
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limit = saved;
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
  const auto result = write();
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  return result;
}

}  // namespace meshtest
