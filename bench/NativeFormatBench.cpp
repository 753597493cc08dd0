// Writing and reading a native file of a 1M-triangle mesh (normals, tangents, binormals, two texture
// channels, one colour set, a skin of four influences) with material data holding a 4096 x 4096
// UInt8 RGBA page and a 2048 x 2048 Float32 RGBA page, next to plain fwrite / fread of the same
// byte count in one call on the same file system, in the same run.
//
// "ours" is SerialMeshFileFormat, what WriteNativeFile, LoadSerializedMesh and
// LoadSerializedMaterialData call: the write through its temporary file and rename, each read into
// new objects. "plain" writes the file's byte count from one buffer (then closes it) or reads the
// byte count the read takes from the file (the mesh chunk, or the material data chunk) into fresh
// memory. MB/s counts those bytes; "ratio" is our time over the plain time. Each benchmark runs five
// times and reports the median and the minimum. peak_MiB is the read's peak resident memory above
// what the process held before it, peak_per_MiB that peak over the bytes read. zero_fill_ms is what
// sizing the mesh's arrays costs alone (the reader sizes each array, zero-filled, before the block
// read fills it).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchMemory.h"
#include "BenchScratch.h"
#include "TimedRuns.h"
#include "material/MeshvaneMaterialData.h"
#include "material/NativeFormat.h"
#include "mesh/MeshvaneMesh.h"

using namespace Meshvane;

namespace {

constexpr uint32_t kGridSide = 708;  // 2 x 708 x 708 = 1,002,528 triangles
constexpr double kMiB = 1024.0 * 1024.0;

void Check(bool succeeded) {
  if (!succeeded) std::abort();
}

template <class T>
T* Checked(T* object) {
  Check(object != nullptr);
  return object;
}

const MeshvaneMesh& BenchMesh() {
  static const MeshvaneMesh mesh = [] {
    MeshvaneMesh m;
    const uint32_t columns = kGridSide + 1;
    for (uint32_t y = 0; y <= kGridSide; ++y)
      for (uint32_t x = 0; x <= kGridSide; ++x) m.VertexPositions.push_back({float(x), float(y), float((x * y) % 7)});
    for (uint32_t y = 0; y < kGridSide; ++y)
      for (uint32_t x = 0; x < kGridSide; ++x) {
        const uint32_t a = y * columns + x, b = a + 1, c = a + columns, d = c + 1;
        for (uint32_t corner : {a, b, d, a, d, c}) m.WedgeIndices.push_back(corner);
        m.FaceMaterialIndices.insert(m.FaceMaterialIndices.end(), 2, int32_t(x % 3));
      }
    const size_t wedges = m.WedgeIndices.size();
    m.WedgeNormals.assign(wedges, {0, 0, 1});
    m.WedgeTangents.assign(wedges, {1, 0, 0});
    m.WedgeBinormals.assign(wedges, {0, 1, 0});
    for (size_t w = 0; w < wedges; ++w) {
      const MeshvaneVector3<float>& p = m.VertexPositions[m.WedgeIndices[w]];
      m.WedgeTexCoords[0].push_back({p.x / kGridSide, p.y / kGridSide});
      m.WedgeTexCoords[1].push_back({p.y / kGridSide, p.x / kGridSide});
      m.WedgeColors[0].push_back(MeshvaneColorRGBA<float>(p.x / kGridSide, p.y / kGridSide, 0.5f, 1.0f));
    }
    m.WedgeTexCoordsNames[0] = "UV";
    m.WedgeTexCoordsNames[1] = "Lightmap";
    m.SkinnedVertexData.Resize(uint32_t(m.VertexPositions.size()), 4);
    for (size_t i = 0; i < m.SkinnedVertexData.JointWeights.size(); ++i)
      m.SkinnedVertexData.JointWeights[i] = {int32_t(i % 64), 0.25f};
    return m;
  }();
  return mesh;
}

const MeshvaneMaterialData& BenchMaterialData() {
  static const std::unique_ptr<MeshvaneMaterialData> data = [] {
    auto d = std::make_unique<MeshvaneMaterialData>();
    MeshvaneMaterial* material = d->AddMaterial("Ground", 0);
    TexturePage* color = material->AddTexturePage("Color", TexturePageType::Color, TexturePageComponentType::UInt8,
                                                  TexturePagePixelType::RGBA);
    color->Allocate(4096, 4096);
    auto* bytes = static_cast<uint8_t*>(color->GetData());
    for (uint64_t i = 0; i < uint64_t(4096) * 4096 * 4; ++i) bytes[i] = uint8_t(i * 2654435761u >> 24);
    TexturePage* height = material->AddTexturePage("Height", TexturePageType::DisplacementMap,
                                                   TexturePageComponentType::Float32, TexturePagePixelType::RGBA);
    height->Allocate(2048, 2048);
    auto* values = static_cast<float*>(height->GetData());
    for (uint64_t i = 0; i < uint64_t(2048) * 2048 * 4; ++i) values[i] = float(i % 1000) / 1000.0f;
    return d;
  }();
  return *data;
}

const benchscratch::ScratchFolder& Scratch() {
  static benchscratch::ScratchFolder folder("native_bench");
  return folder;
}

// The bench file, written once; and the sizes of its two chunks.
struct BenchFile {
  std::string Path;
  uint64_t Size = 0;
  uint64_t MaterialChunk = 0;
};
const BenchFile& File() {
  static const BenchFile file = [] {
    BenchFile f;
    f.Path = Scratch() / "bench.mvme";
    const IMeshvaneMesh* meshes[] = {&BenchMesh()};
    Check(SerialMeshFileFormat().WriteMeshes(meshes, 1, &BenchMaterialData(), f.Path.c_str()));
    f.Size = std::filesystem::file_size(f.Path);
    ByteReader reader;
    Check(reader.OpenFile(f.Path.c_str()));
    MeshvaneMaterialData skipped;
    Check(ReadSerialMaterialDataChunk(skipped, reader, SerialPagePixels::Skip));
    f.MaterialChunk = reader.Position();
    return f;
  }();
  return file;
}

void PlainWrite(const std::string& path, const std::vector<char>& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  Check(file && fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
  Check(fclose(file) == 0);
}

// `count` bytes from `offset` into fresh memory, as the reader's arrays and pages are.
void PlainRead(const std::string& path, uint64_t offset, uint64_t count) {
  std::unique_ptr<char[]> bytes(new char[count]);
  FILE* file = fopen(path.c_str(), "rb");
  Check(file && fseeko(file, off_t(offset), SEEK_SET) == 0 && fread(bytes.get(), 1, count, file) == count);
  benchmark::DoNotOptimize(bytes.get());
  fclose(file);
}

void Compare(benchmark::State& state, double megabytes, const std::function<void()>& ours,
             const std::function<void()>& plain) {
  timedruns::CompareWithBaseline(state, megabytes, "plain", ours, plain);
  state.counters["file_MiB"] = double(File().Size) / kMiB;
}

// The read's peak resident memory, from one more read outside the timed runs.
void ReportPeak(benchmark::State& state, double bytesRead, const std::function<void()>& read) {
  benchmemory::PeakMemoryScope scope;
  read();
  state.counters["peak_MiB"] = scope.PeakMiB();
  state.counters["peak_per_MiB"] = scope.PeakMiB() / (bytesRead / kMiB);
}

void BM_WriteNativeFile(benchmark::State& state) {
  const std::string ours = Scratch() / "ours.mvme", plain = Scratch() / "plain.bin";
  const std::vector<char> bytes(File().Size, 'x');
  const IMeshvaneMesh* meshes[] = {&BenchMesh()};
  Compare(
      state, double(File().Size) / kMiB,
      [&] { Check(SerialMeshFileFormat().WriteMeshes(meshes, 1, &BenchMaterialData(), ours.c_str())); },
      [&] { PlainWrite(plain, bytes); });
}

void BM_LoadSerializedMesh(benchmark::State& state) {
  const BenchFile& file = File();
  const uint64_t meshBytes = file.Size - file.MaterialChunk;
  const auto read = [&] { delete Checked(SerialMeshFileFormat().ReadMesh(file.Path.c_str())); };
  Compare(state, double(meshBytes) / kMiB, read, [&] { PlainRead(file.Path, file.MaterialChunk, meshBytes); });
  ReportPeak(state, double(meshBytes), read);
  // Sizing the arrays alone, zero-filled, as the reader does before each block read.
  const MeshvaneMesh& source = BenchMesh();
  state.counters["zero_fill_ms"] = 1000.0 * timedruns::Seconds([&] {
    MeshvaneMesh mesh;
    mesh.FaceMaterialIndices.resize(source.FaceMaterialIndices.size());
    mesh.VertexPositions.resize(source.VertexPositions.size());
    mesh.WedgeIndices.resize(source.WedgeIndices.size());
    mesh.WedgeTangents.resize(source.WedgeTangents.size());
    mesh.WedgeBinormals.resize(source.WedgeBinormals.size());
    mesh.WedgeNormals.resize(source.WedgeNormals.size());
    mesh.WedgeColors[0].resize(source.WedgeColors[0].size());
    mesh.WedgeTexCoords[0].resize(source.WedgeTexCoords[0].size());
    mesh.WedgeTexCoords[1].resize(source.WedgeTexCoords[1].size());
    mesh.SkinnedVertexData.Resize(source.SkinnedVertexData.VertexCount, 4);
    for (const void* data : {static_cast<const void*>(mesh.FaceMaterialIndices.data()),
                             static_cast<const void*>(mesh.VertexPositions.data()),
                             static_cast<const void*>(mesh.WedgeIndices.data()),
                             static_cast<const void*>(mesh.WedgeTangents.data()),
                             static_cast<const void*>(mesh.WedgeBinormals.data()),
                             static_cast<const void*>(mesh.WedgeNormals.data()),
                             static_cast<const void*>(mesh.WedgeColors[0].data()),
                             static_cast<const void*>(mesh.WedgeTexCoords[0].data()),
                             static_cast<const void*>(mesh.WedgeTexCoords[1].data()),
                             static_cast<const void*>(mesh.SkinnedVertexData.JointWeights.data())})
      benchmark::DoNotOptimize(data);
    benchmark::ClobberMemory();
  });
}

void BM_LoadSerializedMaterialData(benchmark::State& state) {
  const BenchFile& file = File();
  const auto read = [&] { delete Checked(SerialMeshFileFormat().ReadMaterialData(file.Path.c_str())); };
  Compare(state, double(file.MaterialChunk) / kMiB, read, [&] { PlainRead(file.Path, 0, file.MaterialChunk); });
  ReportPeak(state, double(file.MaterialChunk), read);
}

}  // namespace

BENCHMARK(BM_WriteNativeFile)->Apply(timedruns::FiveTimedRuns);
BENCHMARK(BM_LoadSerializedMesh)->Apply(timedruns::FiveTimedRuns);
BENCHMARK(BM_LoadSerializedMaterialData)->Apply(timedruns::FiveTimedRuns);
