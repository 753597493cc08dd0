// Native files from memory into the chunk readers: the material data chunk, then mesh chunks and
// skips in turn, as the entry points and the import plugin walk a file. Whatever reads is written
// back, read again and written again: the two writes must be the same bytes.
#include <string>

#include "FuzzSupport.h"
#include "material/MeshvaneMaterialData.h"
#include "material/NativeFormat.h"
#include "mesh/MeshvaneMesh.h"

namespace {

using namespace Meshvane;

template <class Object, class Write, class Read>
void ExpectStableRewrite(const Object& object, Write&& write, Read&& read) {
  std::string first;
  ByteWriter firstOutput(first);
  if (!write(object, firstOutput)) __builtin_trap();
  Object again;
  ByteReader input(first.data(), first.size());
  if (!read(again, input) || input.BytesLeft() != 0) __builtin_trap();
  std::string second;
  ByteWriter secondOutput(second);
  if (!write(again, secondOutput) || second != first) __builtin_trap();
}

bool WriteMaterialData(const MeshvaneMaterialData& data, ByteWriter& output) {
  return WriteSerialMaterialDataChunk(data, output);
}
bool ReadMaterialData(MeshvaneMaterialData& data, ByteReader& input) { return ReadSerialMaterialDataChunk(data, input); }
bool WriteMesh(const MeshvaneMesh& mesh, ByteWriter& output) { return WriteSerialMeshChunk(mesh, output); }
bool ReadMesh(MeshvaneMesh& mesh, ByteReader& input) { return ReadSerialMeshChunk(mesh, input); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::Prepare();
  ByteReader input(data, size);
  MeshvaneMaterialData materialData;
  if (ReadSerialMaterialDataChunk(materialData, input)) {
    ExpectStableRewrite(materialData, WriteMaterialData, ReadMaterialData);
    uint64_t start = input.Position();
    for (int chunk = 0; chunk < 64 && start < size; ++chunk) {
      ByteReader meshInput(data + start, size - start);
      MeshvaneMesh mesh;
      if (ReadMesh(mesh, meshInput)) ExpectStableRewrite(mesh, WriteMesh, ReadMesh);
      ByteReader skipInput(data + start, size - start);
      if (!SkipSerialMeshChunk(skipInput)) break;
      // A skip always moves forward, at least past the chunk's own header.
      if (skipInput.Position() < kSerialMeshChunkHeaderBytes + kSerialMeshHeaderRecordBytes) __builtin_trap();
      start += skipInput.Position();
    }
  }
  fuzzing::Finish();
  return 0;
}
