// A host program: loads libMeshvane.so the way an application does, using only the public header.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "GeneratedMeshes.h"
#include "Meshvane.h"

// Writes the sample mesh as an OBJ file and prints its counts and the file's.
static void WriteSampleMeshAsObj(Meshvane::IMeshvane* sdk) {
  Meshvane::IMeshvaneMesh* mesh = sdk->AllocSampleMesh();
  if (!mesh) return;
  uint64_t vertexCount = 0, wedgeCount = 0;
  mesh->GetVertexPositions(&vertexCount);
  mesh->GetWedgeIndices(&wedgeCount);
  printf("sample mesh: %llu vertices, %llu triangles, valid %s\n", (unsigned long long)vertexCount,
         (unsigned long long)(wedgeCount / 3), mesh->IsValid() ? "yes" : "no");
  const char* path = "meshvane_demo.obj";
  if (mesh->WriteOBJ(path)) {
    FILE* file = fopen(path, "r");
    unsigned long long v = 0, f = 0;
    char line[256];
    while (file && fgets(line, sizeof line, file)) {
      if (line[0] == 'v' && line[1] == ' ') ++v;
      if (line[0] == 'f' && line[1] == ' ') ++f;
    }
    if (file) fclose(file);
    printf("wrote %s: %llu unique vertices, %llu faces\n", path, v, f);
  }
  sdk->DeallocMesh(mesh);
}

// Material data for the sample mesh: its material ID with a generated checker colour page and a
// roughness ramp, sampled bilinearly at the mesh's first texture coordinates.
static void BuildSampleMaterial(Meshvane::IMeshvane* sdk) {
  using namespace Meshvane;
  IMeshvaneMesh* mesh = sdk->AllocSampleMesh();
  IMeshvaneMaterialData* materialData = sdk->AllocMaterialData();
  IMeshvaneMaterial* material = materialData->AddMaterial("Sample", mesh->GetFaceMaterialIndices()[0]);

  // 256 x 256 UInt8 RGBA, squares of 32 pixels, written straight into the pixel array.
  IMeshvaneTexturePage* color =
      material->AddTexturePage("Color", TexturePageType::Color, TexturePageComponentType::UInt8, TexturePagePixelType::RGBA);
  color->Allocate(256, 256);
  uint8_t* pixels = static_cast<uint8_t*>(color->GetData());
  for (uint32_t y = 0; y < 256; ++y) {
    for (uint32_t x = 0; x < 256; ++x) {
      const bool light = ((x / 32) + (y / 32)) % 2 == 0;
      uint8_t* pixel = pixels + 4 * (uint64_t(y) * 256 + x);
      pixel[0] = light ? 230 : 40;
      pixel[1] = light ? 200 : 60;
      pixel[2] = light ? 120 : 90;
      pixel[3] = 255;
    }
  }
  // Float32 R, rough on the left, smooth on the right.
  IMeshvaneTexturePage* roughness = material->AddTexturePage("Roughness", TexturePageType::Roughness,
                                                             TexturePageComponentType::Float32, TexturePagePixelType::R);
  roughness->Allocate(256, 256);
  for (uint32_t y = 0; y < 256; ++y)
    for (uint32_t x = 0; x < 256; ++x) roughness->SetPixel(x, y, MeshvaneColorRGBA<float>(1.0f - x / 255.0f, 0, 0, 1));

  printf("material \"%s\" (ID %d): %u pages:", material->GetName(), material->GetID(), material->GetTexturePageCount());
  for (uint32_t i = 0; i < material->GetTexturePageCount(); ++i) {
    const IMeshvaneTexturePage* page = material->GetTexturePageAtIndex(i);
    printf(" %s %ux%u", page->GetName(), page->GetWidth(), page->GetHeight());
  }
  printf("\n");
  // The sample mesh's v points up (MeshFormatType 1), so samples flip v.
  const bool flipV = mesh->GetMeshFormatType() == 1;
  uint64_t wedgeCount = 0;
  const MeshvaneVector2<float>* texCoords = mesh->GetWedgeTexCoords(0, &wedgeCount);
  for (uint64_t w = 0; w < wedgeCount; w += wedgeCount / 4) {
    const MeshvaneColorRGBA<float> c = color->SampleBilinear(texCoords[w], flipV);
    const MeshvaneColorRGBA<float> r = roughness->SampleBilinear(texCoords[w], flipV);
    printf("  uv (%.3f, %.3f): colour (%.3f, %.3f, %.3f, %.3f), roughness %.3f\n", texCoords[w].x, texCoords[w].y,
           c.r, c.g, c.b, c.a, r.r);
  }
  sdk->DeallocMaterialData(materialData);
  sdk->DeallocMesh(mesh);
}

namespace {

uint64_t FaceCount(const Meshvane::IMeshvaneMesh* mesh) {
  uint64_t wedges = 0;
  mesh->GetWedgeIndices(&wedges);
  return wedges / 3;
}

// Reduces the mesh with the position-only strategy (the one this build runs) and writes the
// result as an OBJ file.
void OptimizeAndWrite(Meshvane::IMeshvane* sdk, const char* name, const Meshvane::IMeshvaneMesh* input, float ratio,
                      const char* path) {
  Meshvane::OptimizeSettings settings;
  settings.AlgorithmStrategy = static_cast<uint32_t>(Meshvane::OptimizeAlgorithmStrategy::PositionOnly);
  settings.TargetTriangleRatio = ratio;
  Meshvane::IMeshvaneMesh* output = sdk->AllocMesh();
  const auto start = std::chrono::steady_clock::now();
  const Meshvane::OptimizeResult result = sdk->OptimizeMesh(input, output, settings);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!result.Success) {
    printf("%s: optimization failed\n", name);
  } else {
    const bool written = output->WriteOBJ(path);
    printf("%s: %llu -> %llu faces (ratio %.2f), deviation %g, %.1f ms, %s %s\n", name,
           static_cast<unsigned long long>(FaceCount(input)), static_cast<unsigned long long>(FaceCount(output)),
           ratio, result.MeshDeviation, ms, written ? "written to" : "could not write", path);
  }
  sdk->DeallocMesh(output);
}

}  // namespace

int main(int argc, char** argv) {
  const char* libraryPath = argc > 1 ? argv[1] : "./libMeshvane.so";
  void* library = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "cannot load %s: %s\n", libraryPath, dlerror());
    return 1;
  }
  auto getMeshvane = reinterpret_cast<GetMeshvaneFunction>(dlsym(library, "GetMeshvane"));
  Meshvane::IMeshvane* sdk = nullptr;
  if (!getMeshvane || !getMeshvane(MESHVANE_API_VERSION, &sdk)) {
    fprintf(stderr, "GetMeshvane failed\n");
    return 1;
  }
  printf("%s (interface 0x%x)\n", sdk->GetVersionString(), sdk->GetVersion());

  // The log: silence the echo, make a host mistake (a mesh with a wedge index past its vertices),
  // and read back what the library reported.
  sdk->SetLogOutputEnabled(false);
  sdk->ClearLog();
  Meshvane::IMeshvaneMesh* broken = sdk->AllocSampleMesh();
  broken->GetWedgeIndices()[2] = 100000;
  broken->IsValid();
  sdk->DeallocMesh(broken);
  size_t required = 0;
  sdk->GetLog(nullptr, 0, &required);
  std::vector<char> text(required);
  sdk->GetLog(text.data(), text.size(), nullptr);
  printf("log (%zu bytes):\n%s", required - 1, text.data());
  sdk->SetLogOutputEnabled(true);

  // Threading: a parallel sum through the host-facing interface.
  std::vector<int> values(1000, 1);
  Meshvane::IMeshvaneTaskGroup* group = sdk->GetThreadingInterface()->AllocTaskGroup();
  std::vector<long long> partial(4, 0);
  for (size_t chunk = 0; chunk < 4; ++chunk)
    group->Run([&, chunk] {
      for (size_t i = chunk * 250; i < (chunk + 1) * 250; ++i) partial[chunk] += values[i];
    });
  group->Wait();
  sdk->GetThreadingInterface()->DeallocTaskGroup(group);
  printf("parallel sum: %lld\n", partial[0] + partial[1] + partial[2] + partial[3]);

  WriteSampleMeshAsObj(sdk);
  BuildSampleMaterial(sdk);

  // Polygon optimization: the built-in sample mesh and a generated sphere of 100000 triangles.
  Meshvane::IMeshvaneMesh* sample = sdk->AllocSampleMesh();
  OptimizeAndWrite(sdk, "optimized sample mesh", sample, 0.5f, "sample_optimized.obj");
  sdk->DeallocMesh(sample);
  Meshvane::IMeshvaneMesh* sphere = sdk->AllocMesh();
  generated::FillUvSphere(sphere, 250, 200, 1.0f);
  OptimizeAndWrite(sdk, "optimized sphere", sphere, 0.1f, "sphere_optimized.obj");
  sdk->DeallocMesh(sphere);

  sdk->Release();
  dlclose(library);
  return 0;
}
