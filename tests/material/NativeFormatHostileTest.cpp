// Hostile native files, built in code by patching the golden file: every count and length past what
// the file holds, page formats and sizes that do not fit, skin tables that do not add up, chunk
// sizes outside the file, records out of place and the file cut short at every byte. Each is
// refused with a null result and one line naming the file and the cause, and the reader never
// allocates more than a small multiple of the file's size (measured by counting every allocation
// of this test program).
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "MessageLogCapture.h"
#include "NativeFormatFixtures.h"
#include "ScratchFolder.h"
#include "material/NativeFormat.h"

// ------------------------------------------------------------------------------------------------
// Counting allocator: malloc and its relatives of the whole program forward to the C library and
// keep the bytes in use and their peak (operator new, the page storage's calloc and the C library's
// own buffers all come through here). AddressSanitizer and ThreadSanitizer bring their own
// allocators, so their builds count nothing and the measurement is skipped there.
namespace {

std::atomic<int64_t> gBytesInUse{0};
std::atomic<int64_t> gPeakBytesInUse{0};

}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAllocationsCounted = false;
#else
constexpr bool kAllocationsCounted = true;
namespace {
void CountAllocated(void* block) {
  if (!block) return;
  const int64_t size = int64_t(malloc_usable_size(block));
  const int64_t now = gBytesInUse.fetch_add(size) + size;
  int64_t peak = gPeakBytesInUse.load();
  while (now > peak && !gPeakBytesInUse.compare_exchange_weak(peak, now)) {
  }
}
void CountReleased(void* block) {
  if (block) gBytesInUse.fetch_sub(int64_t(malloc_usable_size(block)));
}
}  // namespace
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t size) {
  void* block = __libc_malloc(size);
  CountAllocated(block);
  return block;
}
void* calloc(size_t count, size_t size) {
  void* block = __libc_calloc(count, size);
  CountAllocated(block);
  return block;
}
void* realloc(void* old, size_t size) {
  const int64_t oldSize = old ? int64_t(malloc_usable_size(old)) : 0;
  void* block = __libc_realloc(old, size);
  if (block || size == 0) {
    gBytesInUse.fetch_sub(oldSize);
    CountAllocated(block);
  }
  return block;
}
void free(void* block) {
  CountReleased(block);
  __libc_free(block);
}
void* memalign(size_t alignment, size_t size) {
  void* block = __libc_memalign(alignment, size);
  CountAllocated(block);
  return block;
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
  void* block = memalign(alignment, size);
  if (!block) return ENOMEM;
  *out = block;
  return 0;
}
void* valloc(size_t size) { return memalign(size_t(sysconf(_SC_PAGESIZE)), size); }
void* pvalloc(size_t size) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  return memalign(page, (size + page - 1) / page * page);
}
}
#endif

using namespace Meshvane;
using namespace nativetest;
using meshtest::WriteBytes;

namespace {

// What a read may allocate at most: this multiple of the file's size, plus room for the objects
// every read makes whatever the file holds (the stream's buffer, the empty material data and mesh).
// Small records weigh most: a material record of 36 bytes becomes a material object of some 300
// bytes (measured: 8.5 times the file for a file of empty materials, 2.7 for pages without pixels,
// 2.5 for default colours; the hostile files stay near the constant).
constexpr int64_t kAllocationPerFileByte = 16;
constexpr int64_t kAllocationBeyondTheFile = 64 * 1024;

// One file in memory that each case rewrites (thousands of cases; a disk would make them slow), named
// by a path the readers open like any other.
class HostileFile {
 public:
  HostileFile() : _descriptor(memfd_create("hostile.mvme", MFD_CLOEXEC)) {}
  ~HostileFile() { close(_descriptor); }
  std::string Hold(const std::string& bytes) {
    EXPECT_EQ(ftruncate(_descriptor, 0), 0);
    EXPECT_EQ(pwrite(_descriptor, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    return "/proc/self/fd/" + std::to_string(_descriptor);
  }

 private:
  int _descriptor;
};

// Runs `read` and gives the peak of the bytes it had allocated at once.
template <class Read>
auto Measured(int64_t& peak, Read&& read) {
  const int64_t before = gBytesInUse.load();
  gPeakBytesInUse.store(before);
  auto result = read();
  peak = gPeakBytesInUse.load() - before;
  return result;
}

class NativeFormatHostileTest : public meshtest::LogTest {
 protected:
  // Writes `bytes` as a file and reads it both ways. ReadMesh must fail; ReadMaterialData must fail
  // when the material data chunk is broken and succeed otherwise. Each failure gives exactly one
  // line naming the file (after any line the refusing reader or material adds), and neither read
  // allocates beyond the bound.
  void ExpectRefused(const std::string& bytes, bool materialDataBroken, const std::string& what) {
    SCOPED_TRACE(what);
    const std::string path = hostile.Hold(bytes);
    SerialMeshFileFormat format;
    int64_t peak = 0;
    std::unique_ptr<MeshvaneMaterialData> data(Measured(peak, [&] { return format.ReadMaterialData(path.c_str()); }));
    ExpectPeakWithinBound(peak, bytes.size());
    EXPECT_EQ(data == nullptr, materialDataBroken);
    ExpectOneFailureLine(path, materialDataBroken);
    std::unique_ptr<MeshvaneMesh> mesh(Measured(peak, [&] { return format.ReadMesh(path.c_str()); }));
    ExpectPeakWithinBound(peak, bytes.size());
    EXPECT_EQ(mesh, nullptr);
    ExpectOneFailureLine(path, true);
  }

  // The log of one read: one line naming the file when it failed, none otherwise. Lines before it
  // may only be the mesh reader's and the material's own refusals.
  void ExpectOneFailureLine(const std::string& path, bool failed) {
    const std::vector<std::string> lines = TakeLogLines();
    const std::string failure = "ERROR: Failed to read native file \"" + path + "\" (";
    size_t failures = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind(failure, 0) == 0) {
        ++failures;
        EXPECT_EQ(i, lines.size() - 1) << "the file's line comes last";
      } else {
        const bool allowed = lines[i].empty() || lines[i].rfind("ERROR: Meshdeserialization failed because", 0) == 0 ||
                             lines[i] == "ERROR: Unexpected size of skeletal mesh bone data." ||
                             lines[i].rfind("ERROR: TexturePage with name=", 0) == 0;
        EXPECT_TRUE(allowed) << lines[i];
      }
    }
    EXPECT_EQ(failures, failed ? 1u : 0u) << ::testing::PrintToString(lines);
  }

  static void ExpectPeakWithinBound(int64_t peak, size_t fileSize) {
    if (kAllocationsCounted) {
      EXPECT_LE(peak, kAllocationPerFileByte * int64_t(fileSize) + kAllocationBeyondTheFile) << "file of " << fileSize;
    }
  }

  // The cause of a read of `bytes` that fails, checking the line's form.
  std::string MeshFailureCause(const std::string& bytes) {
    const std::string path = hostile.Hold(bytes);
    EXPECT_EQ(std::unique_ptr<MeshvaneMesh>(SerialMeshFileFormat().ReadMesh(path.c_str())), nullptr);
    const std::vector<std::string> lines = TakeLogLines();
    const std::string failure = "ERROR: Failed to read native file \"" + path + "\" (";
    if (lines.empty() || lines.back().rfind(failure, 0) != 0) return "no line: " + ::testing::PrintToString(lines);
    return lines.back().substr(failure.size(), lines.back().size() - failure.size() - 2);
  }

  const GoldenFile golden = ComposeGoldenFile();
  meshtest::ScratchFolder folder;
  HostileFile hostile;
};

TEST_F(NativeFormatHostileTest, EveryCountAndLengthBeyondTheFileIsRefused) {
  ASSERT_GT(golden.Counts.size(), 50u);
  for (const CountField& field : golden.Counts) {
    const uint64_t left = golden.Bytes.size() - field.Offset;
    // For a length or an element count: one element more than the rest of the file holds.
    const uint64_t justBeyond = field.Unit ? left / field.Unit + 1 : left + 1;
    for (uint64_t value : {uint64_t(0xFFFFFFFFu), uint64_t(0x80000000u), justBeyond}) {
      std::string bytes = golden.Bytes;
      PatchU32(bytes, field.Offset, uint32_t(value));
      ExpectRefused(bytes, field.Offset < golden.MaterialChunkSize, field.Label + " = " + std::to_string(value));
    }
  }
}

TEST_F(NativeFormatHostileTest, PageFormatsAndSizesAreCheckedBeforeAPageIsMade) {
  // The page record of material 0's "Color" (3 x 2, UInt8 RGBA): its fields from the name length back.
  const size_t nameLength = CountOffset(golden, "material 0 page Color name length");
  const size_t body = nameLength - 72;
  const size_t specification = CountOffset(golden, "specification name length") - 16;
  struct Case {
    const char* Name;
    std::vector<std::pair<size_t, uint32_t>> Patches;
    const char* Cause;
  };
  const std::vector<Case> cases = {
      {"page component type 10", {{body + 8, 10}}, "invalid page format"},
      {"page component type 3", {{body + 8, 3}}, "invalid page format"},
      {"page pixel type 4", {{body + 12, 4}}, "invalid page format"},
      {"specification component type 10", {{specification + 8, 10}}, "invalid page format"},
      {"specification pixel type 4", {{specification + 12, 4}}, "invalid page format"},
      {"byte count one more", {{body + 76, 25}}, "pixel byte count does not match the page size"},
      {"width one more", {{body + 16, 4}}, "pixel byte count does not match the page size"},
      {"width and height 0xFFFFFFFF", {{body + 16, 0xFFFFFFFF}, {body + 20, 0xFFFFFFFF}},
       "pixel byte count does not match the page size"},
      {"2^64 pixel bytes announced",
       {{body + 16, 0xFFFFFFFF}, {body + 20, 0xFFFFFFFF}, {body + 76, 0xFFFFFFFF}, {body + 80, 0xFFFFFFFF}},
       "pixel byte count does not match the page size"},
      {"4 GiB page of the right size", {{body + 16, 0x8000}, {body + 20, 0x8000}, {body + 76, 0}, {body + 80, 1}},
       "count exceeds the file"},
  };
  for (const Case& c : cases) {
    std::string bytes = golden.Bytes;
    for (const auto& [offset, value] : c.Patches) PatchU32(bytes, offset, value);
    ExpectRefused(bytes, true, c.Name);
    EXPECT_EQ(MeshFailureCause(bytes), c.Cause) << c.Name;
  }
}

TEST_F(NativeFormatHostileTest, SkinTablesAreCheckedBeforeTheyAreSized) {
  const size_t influences = CountOffset(golden, "skin influences");
  struct Case {
    const char* Name;
    uint32_t Influences, Vertices, Entries;
    const char* Cause;
  };
  const std::vector<Case> cases = {
      {"one entry short", 3, 4, 11, "skin entry count does not match the vertex count and influences"},
      {"one entry more", 3, 4, 13, "skin entry count does not match the vertex count and influences"},
      {"vertices x influences above 2^32", 0x10000, 0x10001, 0x10000,
       "skin entry count does not match the vertex count and influences"},
      {"vertices x influences = 2^32", 0x10000, 0x10000, 0, "skin entry count does not match the vertex count and influences"},
      {"2^32 - 1 entries that add up", 0xFFFFFFFF, 1, 0xFFFFFFFF, "count exceeds the file"},
  };
  for (const Case& c : cases) {
    std::string bytes = golden.Bytes;
    PatchU32(bytes, influences, c.Influences);
    PatchU32(bytes, influences + 4, c.Vertices);
    PatchU32(bytes, influences + 8, c.Entries);
    ExpectRefused(bytes, false, c.Name);
    EXPECT_EQ(MeshFailureCause(bytes), c.Cause) << c.Name;
  }
}

TEST_F(NativeFormatHostileTest, ChunkSizesAreTakenOnlyInsideTheFile) {
  // A second mesh chunk after the first; mesh 1 is reached by skipping mesh 0 by its size.
  const std::string mesh = golden.Bytes.substr(golden.MaterialChunkSize);
  const std::string twoMeshes = golden.Bytes + mesh;
  const size_t sizeField = golden.MaterialChunkSize + 24;
  const uint64_t realSize = ReadU64(twoMeshes, sizeField);
  const std::string path = folder / "two.mvme";
  struct Case {
    const char* Name;
    uint64_t Size;
    const char* Cause;  // null: mesh 1 reads
  };
  const std::vector<Case> cases = {
      {"the chunk's own size", realSize, nullptr},
      {"0", 0, "invalid chunk size"},
      {"47", 47, "invalid chunk size"},
      {"48, inside the chunk", 48, "wrong magic"},
      {"one byte short", realSize - 1, "wrong magic"},
      {"2^64 - 1", UINT64_MAX, "invalid chunk size"},
      {"2^63", uint64_t(1) << 63, "invalid chunk size"},
      {"to the end of the file", twoMeshes.size() - golden.MaterialChunkSize - 12, "there is no mesh 1; the file holds 1"},
      {"past the end of the file", twoMeshes.size() - golden.MaterialChunkSize - 11, "invalid chunk size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string bytes = twoMeshes;
    PatchU64(bytes, sizeField, c.Size);
    WriteBytes(path, bytes);
    std::unique_ptr<MeshvaneMesh> read(SerialMeshFileFormat().ReadMesh(path.c_str(), 1));
    const std::string log = TakeLog();
    if (c.Cause == nullptr) {
      EXPECT_NE(read, nullptr) << log;
      EXPECT_EQ(log, "");
    } else {
      EXPECT_EQ(read, nullptr);
      EXPECT_EQ(log, "ERROR: Failed to read native file \"" + path + "\" (" + c.Cause + ").\n");
    }
  }
}

TEST_F(NativeFormatHostileTest, RecordsOutOfPlaceAreRefused) {
  const size_t material1 = CountOffset(golden, "material 1 page count") - 16;  // its tag
  struct Case {
    const char* Name;
    size_t Offset;
    std::string Bytes;
    bool MaterialDataBroken;
    const char* Cause;
  };
  std::string negativeID(4, '\0'), zeroID(4, '\0'), oneTag(4, '\0');
  PatchU32(negativeID, 0, 0x80000000u);
  PatchU32(oneTag, 0, 6);
  const std::vector<Case> cases = {
      {"a size record where a colour belongs", 56, oneTag, true, "unexpected record tag"},
      {"a page record tag in a mesh", golden.MaterialChunkSize + 12, std::string("\x04", 1), false,
       "unexpected record tag"},
      {"material ID 0x80000000", material1 + 12, negativeID, true, "duplicate or negative material ID"},
      {"material ID 0 twice", material1 + 12, zeroID, true, "duplicate or negative material ID"},
      // Material 1's pages are Color, Empty, Normals; Empty becomes a second Color.
      {"a page name twice", CountOffset(golden, "material 1 page Empty name length") + 12, "Color", true,
       "page refused by the material"},
  };
  for (const Case& c : cases) {
    std::string bytes = golden.Bytes;
    bytes.replace(c.Offset, c.Bytes.size(), c.Bytes);
    ExpectRefused(bytes, c.MaterialDataBroken, c.Name);
    EXPECT_EQ(MeshFailureCause(bytes), c.Cause) << c.Name;
  }
  // The material's own line says which name.
  std::string bytes = golden.Bytes;
  bytes.replace(cases.back().Offset, 5, "Color");
  MeshFailureCause(bytes);
  WriteBytes(folder / "twice.mvme", bytes);
  EXPECT_EQ(std::unique_ptr<MeshvaneMaterialData>(SerialMeshFileFormat().ReadMaterialData((folder / "twice.mvme").c_str())),
            nullptr);
  EXPECT_EQ(TakeLogLines().front(), "ERROR: TexturePage with name=\"Color\" already added to material=\"Trim\"");
}

TEST_F(NativeFormatHostileTest, EmptyWrongAndTruncatedFilesAreRefusedAtEveryByte) {
  EXPECT_EQ(MeshFailureCause(""), "truncated");
  EXPECT_EQ(MeshFailureCause("MVMF"), "truncated");
  EXPECT_EQ(MeshFailureCause(std::string(100, '\0')), "wrong magic");
  for (size_t length = 0; length < golden.Bytes.size(); ++length)
    ExpectRefused(golden.Bytes.substr(0, length), length < golden.MaterialChunkSize, "cut at " + std::to_string(length));
}

TEST_F(NativeFormatHostileTest, AReadOfAGoodFileStaysWithinTheBoundToo) {
  if (!kAllocationsCounted) GTEST_SKIP() << "the sanitizer's allocator is not counted";
  const std::string path = folder / "golden.mvme";
  WriteBytes(path, golden.Bytes);
  int64_t peak = 0;
  std::unique_ptr<MeshvaneMaterialData> data(
      Measured(peak, [&] { return SerialMeshFileFormat().ReadMaterialData(path.c_str()); }));
  ASSERT_NE(data, nullptr);
  ExpectPeakWithinBound(peak, golden.Bytes.size());
  // A large file: the arrays are the file's bytes, once.
  MeshvaneMesh mesh;
  mesh.VertexPositions.resize(100000, {1, 2, 3});
  mesh.WedgeIndices.resize(300000, 7);
  const std::string large = folder / "large.mvme";
  ASSERT_TRUE(mesh.WriteNativeFile(large.c_str(), nullptr));
  std::unique_ptr<MeshvaneMesh> read(Measured(peak, [&] { return SerialMeshFileFormat().ReadMesh(large.c_str()); }));
  ASSERT_NE(read, nullptr);
  const int64_t fileSize = int64_t(meshtest::ReadBytes(large).size());
  EXPECT_LE(peak, fileSize + kAllocationBeyondTheFile);
  EXPECT_GE(peak, fileSize - 200);  // the count does see the arrays
}

TEST_F(NativeFormatHostileTest, FilesOfManySmallRecordsStayWithinTheBound) {
  if (!kAllocationsCounted) GTEST_SKIP() << "the sanitizer's allocator is not counted";
  // The records that make the most objects per byte: materials without pages, pages without pixels,
  // default colours (each with a one-letter name where one is needed).
  MeshvaneMaterialData materials, pages, colors;
  for (int32_t id = 0; id < 20000; ++id) materials.AddMaterial("", id);
  MeshvaneMaterial* material = pages.AddMaterial("", 0);
  MeshvaneMaterial* colored = colors.AddMaterial("", 0);
  for (int i = 0; i < 20000; ++i) {
    const std::string name = std::to_string(i);
    material->AddTexturePage(name.c_str(), TexturePageType::Color, TexturePageComponentType::UInt8,
                             TexturePagePixelType::R);
    colored->AddTexturePage(name.c_str(), TexturePageType::Color, TexturePageComponentType::UInt8,
                            TexturePagePixelType::R);
    colored->SetDefaultColor(name.c_str(), Color(1, 1, 1, 1));
    colors.SetDefaultColor(name.c_str(), Color(1, 1, 1, 1));
  }
  MeshvaneMesh mesh;
  for (MeshvaneMaterialData* data : {&materials, &pages, &colors}) {
    const std::string path = folder / "small.mvme";
    ASSERT_TRUE(mesh.WriteNativeFile(path.c_str(), data));
    const size_t size = meshtest::ReadBytes(path).size();
    int64_t peak = 0;
    std::unique_ptr<MeshvaneMaterialData> read(
        Measured(peak, [&] { return SerialMeshFileFormat().ReadMaterialData(path.c_str()); }));
    ASSERT_NE(read, nullptr);
    ExpectPeakWithinBound(peak, size);
  }
}

}  // namespace
