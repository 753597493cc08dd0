// mesh_tool INPUT OUTPUT.obj RATIO
//
// Reduces a mesh file to RATIO of its triangles: reads an OBJ or a PLY file (MeshFileReaders.h),
// makes a valid mesh of it (smooth normals and a tangent frame where the file has none), runs the
// optimize operation with TargetTriangleRatio = RATIO and the other settings at their defaults,
// and writes the result with WriteOBJ. Run it from build/, beside libMeshvane.so, which it loads
// the way any host does. Every failure is one line on standard error and exit status 1 (2 for a
// wrong command line); the library's own message log goes to standard output.
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Meshvane.h"
#include "MeshFileReaders.h"

namespace {

int Fail(const std::string& message) {
  fflush(stdout);  // the library's log lines that explain the failure come first
  fprintf(stderr, "mesh_tool: %s\n", message.c_str());
  return 1;
}

uint64_t FaceCount(const Meshvane::IMeshvaneMesh* mesh) {
  uint64_t wedges = 0;
  mesh->GetWedgeIndices(&wedges);
  return wedges / 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: mesh_tool INPUT OUTPUT.obj RATIO  (INPUT: .obj or .ply; RATIO: share of triangles to keep, above 0 and up to 1)\n");
    return 2;
  }
  const std::string input = argv[1], output = argv[2];
  char* end = nullptr;
  const double ratio = strtod(argv[3], &end);
  if (end == argv[3] || *end != '\0' || !std::isfinite(ratio) || ratio <= 0.0 || ratio > 1.0)
    return Fail(std::string("RATIO '") + argv[3] + "' is not a number above 0 and up to 1");
  if (!meshfile::detail::EndsWithNoCase(output, ".obj")) return Fail("OUTPUT '" + output + "' must end in .obj");

  meshfile::MeshFileData data;
  std::string error;
  if (!meshfile::ReadMeshFile(input, data, error)) return Fail(error);

  // A path with a slash is used as given: run from build/, this is build/libMeshvane.so.
  void* library = dlopen("./libMeshvane.so", RTLD_NOW | RTLD_LOCAL);
  if (!library) return Fail(std::string("cannot load ./libMeshvane.so (run from build/): ") + dlerror());
  auto getMeshvane = reinterpret_cast<GetMeshvaneFunction>(dlsym(library, "GetMeshvane"));
  Meshvane::IMeshvane* sdk = nullptr;
  if (!getMeshvane || !getMeshvane(MESHVANE_API_VERSION, &sdk)) return Fail("GetMeshvane refused this program's interface version");

  int status = 0;
  Meshvane::IMeshvaneMesh* mesh = sdk->AllocMesh();
  Meshvane::IMeshvaneMesh* reduced = sdk->AllocMesh();
  if (!meshfile::FillMesh(data, mesh)) {
    status = Fail(input + ": the file's data does not make a valid mesh (see the log above)");
  } else {
    Meshvane::OptimizeSettings settings;
    settings.TargetTriangleRatio = float(ratio);
    const Meshvane::OptimizeResult result = sdk->OptimizeMesh(mesh, reduced, settings);
    if (!result.Success) {
      status = Fail(input + ": the optimization failed (see the log above)");
    } else if (!reduced->WriteOBJ(output.c_str())) {
      status = Fail(output + ": cannot write the file (see the log above)");
    } else {
      printf("%s: %llu -> %llu triangles (ratio %g), deviation %g, written to %s\n", input.c_str(),
             static_cast<unsigned long long>(FaceCount(mesh)), static_cast<unsigned long long>(FaceCount(reduced)), ratio,
             result.MeshDeviation, output.c_str());
    }
  }
  sdk->DeallocMesh(reduced);
  sdk->DeallocMesh(mesh);
  sdk->Release();
  dlclose(library);
  return status;
}
