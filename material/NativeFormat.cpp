// The entry points of the native format: whole files written through a temporary file and read
// back into new objects, each failure reported by one line naming the file and the cause.
#include "material/NativeFormat.h"

#include <memory>
#include <string>

#include "core/platform/TemporaryFile.h"
#include "material/MeshvaneMaterialData.h"
#include "material/NativeFormatRecords.h"
#include "material/NativeFormatReports.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {
namespace {

using NativeFormatDetail::Guarded;
using NativeFormatDetail::ReportReadFailure;
using NativeFormatDetail::OpenForReading;
using NativeFormatDetail::ReportWriteFailure;

}  // namespace

// Works in two stages: all arguments are checked before the temporary file is created, then the
// chunks are streamed into it and committed. A bad argument therefore costs no file work and
// leaves the target as it was. A count of 0 is accepted, even with a null array, and gives a file
// with only the material data chunk.
bool SerialMeshFileFormat::WriteMeshes(const IMeshvaneMesh* const* meshes, uint32_t count,
                                       const IMeshvaneMaterialData* materialData, const char* path) {
  return Guarded<bool>(
      [&] {
        if (path == nullptr) {
          ReportWriteFailure(path, "no path given");
          return false;
        }
        if (count > 0 && meshes == nullptr) {
          ReportWriteFailure(path, "the mesh array is null");
          return false;
        }
        // The chunk writers read the library's own objects, not only what the interfaces show.
        std::unique_ptr<MeshvaneMaterialData> emptyMaterialData;
        // Points at either the caller's object or emptyMaterialData, which is declared outside the
        // branch so that it lives until the chunk is written.
        const MeshvaneMaterialData* ownMaterialData = nullptr;
        if (materialData == nullptr) {
          emptyMaterialData = std::make_unique<MeshvaneMaterialData>();
          ownMaterialData = emptyMaterialData.get();
        } else if (!(ownMaterialData = dynamic_cast<const MeshvaneMaterialData*>(materialData))) {
          ReportWriteFailure(path, "the material data was not allocated by this library");
          return false;
        }
        // The cast gives null for a null entry as well as for a foreign object, so one test
        // catches both and the message tells them apart. The static_cast in the write loop relies
        // on this check having passed for every entry.
        for (uint32_t i = 0; i < count; ++i) {
          if (dynamic_cast<const MeshvaneMesh*>(meshes[i]) == nullptr) {
            const std::string cause = "mesh " + std::to_string(i) +
                                      (meshes[i] ? " was not allocated by this library" : " is null");
            ReportWriteFailure(path, cause.c_str());
            return false;
          }
        }

        TemporaryFile file;
        const TemporaryFile::Status created = file.Create(path);
        if (created == TemporaryFile::Status::Refused) return false;  // its line is logged
        if (created != TemporaryFile::Status::Created) {
          ReportWriteFailure(path, "cannot create the file");
          return false;
        }
        ByteWriter output(file.Stream());
        // The material data chunk has to come first: ReadMesh and ReadMaterialData both expect it
        // at the start of the file.
        bool written = WriteSerialMaterialDataChunk(*ownMaterialData, output);
        // Testing written in the condition stops at the first chunk that fails, so the cause
        // reported below belongs to that chunk.
        for (uint32_t i = 0; written && i < count; ++i)
          written = WriteSerialMeshChunk(*static_cast<const MeshvaneMesh*>(meshes[i]), output);
        if (!written) {
          file.Abandon();
          ReportWriteFailure(path, output.FailureCause() ? output.FailureCause() : ByteWriter::kWriteFailed);
          return false;
        }
        // Until this succeeds the target has not been replaced, so a failed commit counts as a
        // failed write even though every chunk went out.
        if (!file.Commit()) {
          ReportWriteFailure(path, ByteWriter::kWriteFailed);
          return false;
        }
        return true;
      },
      [&](const char* cause) { ReportWriteFailure(path, cause); });
}

MeshvaneMesh* SerialMeshFileFormat::ReadMesh(const char* path, uint32_t meshIndex) {
  return Guarded<MeshvaneMesh*>(
      [&]() -> MeshvaneMesh* {
        ByteReader input;
        if (!OpenForReading(path, input)) return nullptr;
        // The material data chunk is read in full, with every check, to find where the meshes
        // start; its pixels are not kept.
        {
          // The inner scope frees the material data before the mesh is read.
          MeshvaneMaterialData materialData;
          if (!ReadSerialMaterialDataChunk(materialData, input, SerialPagePixels::Skip)) {
            ReportReadFailure(path, input.FailureCause());
            return nullptr;
          }
        }
        // Mesh chunks are found only by stepping over those before them. For meshIndex 2, passes 0
        // and 1 each skip a chunk and pass 2 only checks that bytes remain. If the file holds two
        // meshes, pass 2 finds none left and i, now 2, is the count reported.
        for (uint32_t i = 0; i <= meshIndex; ++i) {
          if (input.BytesLeft() == 0) {
            const std::string cause =
                "there is no mesh " + std::to_string(meshIndex) + "; the file holds " + std::to_string(i);
            ReportReadFailure(path, cause.c_str());
            return nullptr;
          }
          if (i < meshIndex && !SkipSerialMeshChunk(input)) {
            ReportReadFailure(path, input.FailureCause());
            return nullptr;
          }
        }
        // The unique_ptr destroys a partly filled mesh on failure; release hands over only one
        // that was read completely.
        auto mesh = std::make_unique<MeshvaneMesh>();
        if (!ReadSerialMeshChunk(*mesh, input)) {
          ReportReadFailure(path, input.FailureCause());
          return nullptr;
        }
        return mesh.release();
      },
      [&](const char* cause) { ReportReadFailure(path, cause); });
}

MeshvaneMaterialData* SerialMeshFileFormat::ReadMaterialData(const char* path) {
  return Guarded<MeshvaneMaterialData*>(
      [&]() -> MeshvaneMaterialData* {
        ByteReader input;
        if (!OpenForReading(path, input)) return nullptr;
        auto materialData = std::make_unique<MeshvaneMaterialData>();
        // Pixels are kept here, by the default argument. Reading stops after this chunk, so damage
        // in later mesh chunks goes unnoticed.
        if (!ReadSerialMaterialDataChunk(*materialData, input)) {
          ReportReadFailure(path, input.FailureCause());
          return nullptr;
        }
        return materialData.release();
      },
      [&](const char* cause) { ReportReadFailure(path, cause); });
}

bool MeshvaneMesh::WriteNativeFile(const char* path, IMeshvaneMaterialData* materialData) const {
  // A one-element array, so the mesh is number 0 in the resulting file.
  const IMeshvaneMesh* const meshes[] = {this};
  SerialMeshFileFormat format;
  return format.WriteMeshes(meshes, 1, materialData, path);
}

}  // namespace Meshvane
