// A host program: loads libMeshvane.so the way an application does, using only the public header.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "GeneratedMeshes.h"
#include "Meshvane.h"
#include "PrintingPluginScene.h"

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

// Writes the two pages as image files, reads each file back into the material and compares every
// pixel with the page it came from: exact where the file holds the page's own values, within the
// file's precision where it narrows them (16-bit PNG of the float roughness, half-float EXR).
static void WriteAndReadBackPages(Meshvane::IMeshvaneMaterial* material, Meshvane::IMeshvaneTexturePage* color,
                                  Meshvane::IMeshvaneTexturePage* roughness) {
  using namespace Meshvane;
  struct Export {
    const char* file;
    IMeshvaneTexturePage* page;
    const char* format;
    float tolerance;  // largest difference the format allows, per component
    bool (*write)(IMeshvaneTexturePage*, const char*);
  };
  const Export exports[] = {
      {"demo_color.png", color, "PNG, 8 bits", 0.0f,
       [](IMeshvaneTexturePage* p, const char* f) { return p->WritePNG(f, 8, false); }},
      {"demo_roughness.png", roughness, "PNG, 16 bits", 1.0f / 65535.0f,
       [](IMeshvaneTexturePage* p, const char* f) { return p->WritePNG(f, 16, false); }},
      {"demo_color.exr", color, "EXR, half floats", 1.0f / 2048.0f,
       [](IMeshvaneTexturePage* p, const char* f) { return p->WriteEXR(f, 16); }},
      {"demo_roughness.exr", roughness, "EXR, 32-bit floats", 0.0f,
       [](IMeshvaneTexturePage* p, const char* f) { return p->WriteEXR(f, 32); }},
      {"demo_color.tif", color, "TIFF, Deflate", 0.0f,
       [](IMeshvaneTexturePage* p, const char* f) {
         return p->WriteTIFF(f, TexturePageComponentType::UInt8, TIFFCompressionType::Deflate, true, false);
       }},
      {"demo_roughness.tif", roughness, "TIFF, LZW, 32-bit floats", 0.0f,
       [](IMeshvaneTexturePage* p, const char* f) {
         return p->WriteTIFF(f, TexturePageComponentType::Float32, TIFFCompressionType::LZW, false, false);
       }},
  };
  const char* const componentNames[] = {"UInt8", "UInt16", "Float32"};
  const char* const pixelNames[] = {"R", "RG", "RGB", "RGBA"};
  for (const Export& e : exports) {
    if (!e.write(e.page, e.file)) {
      printf("  %s (%s): not written\n", e.file, e.format);
      continue;
    }
    const IMeshvaneTexturePage* read = material->AddTexturePageFromFile(e.file, e.file, e.page->GetType());
    if (!read) {
      printf("  %s (%s): written, not read back\n", e.file, e.format);
      continue;
    }
    // Compared as the colours both pages read back as (an R page reads as grey).
    float worst = 0.0f;
    for (uint32_t y = 0; y < e.page->GetHeight(); ++y) {
      for (uint32_t x = 0; x < e.page->GetWidth(); ++x) {
        const MeshvaneColorRGBA<float> a = e.page->GetPixel(x, y), b = read->GetPixel(x, y);
        for (float d : {a.r - b.r, a.g - b.g, a.b - b.b}) worst = std::max(worst, std::fabs(d));
      }
    }
    const bool match = worst <= e.tolerance;
    printf("  %s (%s): read back as %s %s %ux%u, pixels %s", e.file, e.format,
           componentNames[uint32_t(read->GetComponentType())], pixelNames[uint32_t(read->GetPixelType())],
           read->GetWidth(), read->GetHeight(), match ? (worst == 0.0f ? "match exactly" : "match") : "DIFFER");
    if (worst != 0.0f) printf(" (largest difference %.2g)", worst);
    printf("\n");
  }
}

// Material data for the sample mesh: its material ID with a generated checker colour page and a
// roughness ramp, sampled bilinearly at the mesh's first texture coordinates. The caller keeps it.
static Meshvane::IMeshvaneMaterialData* BuildSampleMaterial(Meshvane::IMeshvane* sdk) {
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
  WriteAndReadBackPages(material, color, roughness);
  sdk->DeallocMesh(mesh);
  return materialData;
}

namespace {

uint64_t FaceCount(const Meshvane::IMeshvaneMesh* mesh) {
  uint64_t wedges = 0;
  mesh->GetWedgeIndices(&wedges);
  return wedges / 3;
}

// Reduces the mesh with the default settings (the staged strategy, 4) to the given share of its
// faces and writes the result as an OBJ file; the result goes to the caller.
Meshvane::IMeshvaneMesh* OptimizeAndWrite(Meshvane::IMeshvane* sdk, const char* name,
                                          const Meshvane::IMeshvaneMesh* input, float ratio, const char* path) {
  Meshvane::OptimizeSettings settings;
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
  return output;
}

// The same array of two meshes, element by element in bytes.
template <class Get>
bool SameArray(const Meshvane::IMeshvaneMesh* a, const Meshvane::IMeshvaneMesh* b, Get get) {
  uint64_t countA = 0, countB = 0;
  const auto* dataA = get(a, &countA);
  const auto* dataB = get(b, &countB);
  return countA == countB && (countA == 0 || memcmp(dataA, dataB, countA * sizeof(*dataA)) == 0);
}

bool SameMesh(const Meshvane::IMeshvaneMesh* a, const Meshvane::IMeshvaneMesh* b) {
  using M = const Meshvane::IMeshvaneMesh*;
  bool same = a->GetFrontFaceWindingOrder() == b->GetFrontFaceWindingOrder() &&
              a->GetMeshFormatType() == b->GetMeshFormatType() &&
              SameArray(a, b, [](M m, uint64_t* n) { return m->GetVertexPositions(n); }) &&
              SameArray(a, b, [](M m, uint64_t* n) { return m->GetVertexOptimizerWeights(n); }) &&
              SameArray(a, b, [](M m, uint64_t* n) { return m->GetWedgeIndices(n); }) &&
              SameArray(a, b, [](M m, uint64_t* n) { return m->GetWedgeNormals(n); }) &&
              SameArray(a, b, [](M m, uint64_t* n) { return m->GetWedgeTangents(n); }) &&
              SameArray(a, b, [](M m, uint64_t* n) { return m->GetWedgeBinormals(n); }) &&
              SameArray(a, b, [](M m, uint64_t* n) { return m->GetFaceMaterialIndices(n); }) &&
              SameArray(a, b, [](M m, uint64_t* n) { return m->GetFaceSmoothingGroups(n); }) &&
              SameArray(a, b, [](M m, uint64_t* n) { return m->GetFaceSubMeshIndices(n); }) &&
              SameArray(a, b, [](M m, uint64_t* n) { return m->GetSkinnedVertexData()->GetData(n); });
  for (uint64_t c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c)
    same = same && SameArray(a, b, [c](M m, uint64_t* n) { return m->GetWedgeTexCoords(c, n); });
  for (uint64_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c)
    same = same && SameArray(a, b, [c](M m, uint64_t* n) { return m->GetWedgeColors(c, n); });
  return same;
}

// Every page of material `id` in both, by index: name, format, size and pixels.
bool SamePages(const Meshvane::IMeshvaneMaterialData* a, const Meshvane::IMeshvaneMaterialData* b, int32_t id) {
  const Meshvane::IMeshvaneMaterial* ma = a->GetMaterialWithID(id);
  const Meshvane::IMeshvaneMaterial* mb = b->GetMaterialWithID(id);
  if (!ma || !mb || ma->GetTexturePageCount() != mb->GetTexturePageCount()) return false;
  for (uint32_t i = 0; i < ma->GetTexturePageCount(); ++i) {
    const Meshvane::IMeshvaneTexturePage* pa = ma->GetTexturePageAtIndex(i);
    const Meshvane::IMeshvaneTexturePage* pb = mb->GetTexturePageAtIndex(i);
    uint64_t bytesA = 0, bytesB = 0;
    const void* pixelsA = pa->GetData(&bytesA);
    const void* pixelsB = pb->GetData(&bytesB);
    if (strcmp(pa->GetName(), pb->GetName()) != 0 || pa->GetComponentType() != pb->GetComponentType() ||
        pa->GetPixelType() != pb->GetPixelType() || bytesA != bytesB || memcmp(pixelsA, pixelsB, bytesA) != 0)
      return false;
  }
  return true;
}

// Imports a native file through the built-in import plugin into a scene that prints what it gets.
static void ImportThroughPlugin(Meshvane::IMeshvane* sdk, const char* path) {
  using namespace Meshvane;
  IMeshvanePlugin* plugin = nullptr;
  if (!sdk->AllocPlugin("MeshvaneSerialMeshFileFormatFactory/MeshvaneMeshImport", MeshvanePluginType::FileImport,
                        &plugin)) {
    printf("the native import plugin is missing\n");
    return;
  }
  auto* importer = static_cast<IMeshvaneFileImportPlugin*>(plugin);
  printf("import plugin %s: %s into a printing scene\n", importer->GetName(), path);
  demo::PrintingPluginScene scene;
  const bool imported = importer->Import(nullptr, path, &scene);
  printf("import plugin: %s\n", imported ? "done" : "FAILED");
  sdk->DeallocPlugin(plugin);
}

// Writes the mesh with the material data as a native file, reads both back and compares.
void WriteAndReadNativeFile(Meshvane::IMeshvane* sdk, const Meshvane::IMeshvaneMesh* mesh,
                            const Meshvane::IMeshvaneMaterialData* materialData, const char* path) {
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  auto start = Clock::now();
  const bool written = mesh->WriteNativeFile(path, const_cast<Meshvane::IMeshvaneMaterialData*>(materialData));
  const double writeSeconds = seconds(start);
  start = Clock::now();
  Meshvane::IMeshvaneMesh* readMesh = sdk->LoadSerializedMesh(path, 0);
  Meshvane::IMeshvaneMaterialData* readData = sdk->LoadSerializedMaterialData(path);
  const double readSeconds = seconds(start);
  FILE* file = written ? fopen(path, "rb") : nullptr;
  long size = 0;
  if (file && fseek(file, 0, SEEK_END) == 0) size = ftell(file);
  if (file) fclose(file);
  if (!written || !readMesh || !readData) {
    printf("native file %s: %s\n", path, written ? "could not be read back" : "could not be written");
  } else {
    const double megabytes = double(size) / (1024.0 * 1024.0);
    uint64_t pages = 0;
    for (int32_t id = 0; materialData->GetMaterialWithID(id); ++id)
      pages += materialData->GetMaterialWithID(id)->GetTexturePageCount();
    bool pagesSame = true;
    for (int32_t id = 0; materialData->GetMaterialWithID(id); ++id)
      pagesSame = pagesSame && SamePages(materialData, readData, id);
    printf("native file %s: %ld bytes, written at %.0f MB/s, mesh and material data read at %.0f MB/s; "
           "every array %s, %llu pages %s\n",
           path, size, megabytes / writeSeconds, megabytes / readSeconds,
           SameMesh(mesh, readMesh) ? "identical" : "DIFFERENT", static_cast<unsigned long long>(pages),
           pagesSame ? "identical" : "DIFFERENT");
  }
  sdk->DeallocMaterialData(readData);
  sdk->DeallocMesh(readMesh);
}

// Fills the mesh with a box of half size `h` around the origin, appended to what it holds.
void AppendBox(Meshvane::IMeshvaneMesh* mesh, float h) {
  uint64_t vertexCount = 0, wedgeCount = 0;
  mesh->GetVertexPositions(&vertexCount);
  mesh->GetWedgeIndices(&wedgeCount);
  mesh->ResizeVertexPositions(vertexCount + 8);
  Meshvane::MeshvaneVector3<float>* p = mesh->GetVertexPositions() + vertexCount;
  for (uint32_t k = 0; k < 8; ++k) p[k] = Meshvane::MeshvaneVector3<float>(k & 1 ? h : -h, k & 2 ? h : -h, k & 4 ? h : -h);
  const uint32_t corners[36] = {0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5, 0, 1, 5, 0, 5, 4,
                                2, 6, 7, 2, 7, 3, 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6};
  mesh->ResizeWedgeIndices(wedgeCount + 36);
  uint32_t* w = mesh->GetWedgeIndices() + wedgeCount;
  for (uint32_t k = 0; k < 36; ++k) w[k] = uint32_t(vertexCount) + corners[k];
  mesh->ResizeFaceMaterialIndices((wedgeCount + 36) / 3);
  mesh->ResizeFaceSmoothingGroups((wedgeCount + 36) / 3);
  // Flat normals and zero tangents and texture coordinates, so the mesh passes IsValid.
  mesh->ResizeWedgeNormals(wedgeCount + 36);
  mesh->ResizeWedgeTangents(wedgeCount + 36);
  mesh->ResizeWedgeBinormals(wedgeCount + 36);
  mesh->ResizeWedgeTexCoords(0, wedgeCount + 36);
  Meshvane::MeshvaneVector3<float>* n = mesh->GetWedgeNormals() + wedgeCount;
  for (uint32_t f = 0; f < 12; ++f) {
    Meshvane::MeshvaneVector3<float> normal =
        (p[corners[3 * f + 1]] - p[corners[3 * f]]).Cross(p[corners[3 * f + 2]] - p[corners[3 * f]]);
    normal.Normalize();
    for (uint32_t k = 0; k < 3; ++k) n[3 * f + k] = normal;
  }
}

void ReportCull(const char* name, const Meshvane::IMeshvaneMesh* input, Meshvane::IMeshvaneMesh* output,
                const Meshvane::OcclusionCullResult& result, double ms, const char* path) {
  if (!result.Success) {
    printf("%s: occlusion cull failed\n", name);
    return;
  }
  const bool written = output->WriteOBJ(path);
  printf("%s: %u of %llu faces culled (ratio %.3f), %.1f ms, %s %s\n", name, result.CulledFaceCount,
         static_cast<unsigned long long>(FaceCount(input)), result.CulledFaceRatio, ms,
         written ? "written to" : "could not write", path);
}

// Occlusion culling: a box inside a box in automatic mode (the inner box goes), and one camera
// in front of the sample mesh, whose view is also written as a shaded PNG.
void CullDemo(Meshvane::IMeshvane* sdk) {
  using namespace Meshvane;
  IOcclusionCullOperation* cull = sdk->AllocOcclusionCullOperation();
  IMeshvaneMesh* nested = sdk->AllocMesh();
  AppendBox(nested, 2.0f);
  AppendBox(nested, 0.5f);
  IMeshvaneMesh* output = sdk->AllocMesh();
  OcclusionCullSettings settings;  // automatic views, faces removed one by one
  auto start = std::chrono::steady_clock::now();
  OcclusionCullResult result = cull->Execute(nested, output, settings);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ReportCull("culled nested boxes", nested, output, result, ms, "nested_boxes_culled.obj");

  IMeshvaneMesh* sample = sdk->AllocSampleMesh();
  uint64_t count = 0;
  const MeshvaneVector3<float>* p = sample->GetVertexPositions(&count);
  MeshvaneVector3<float> lo = p[0], hi = p[0];
  for (uint64_t v = 1; v < count; ++v)
    for (size_t k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[v][k]);
      hi[k] = std::max(hi[k], p[v][k]);
    }
  const MeshvaneVector3<float> centre = (lo + hi) * 0.5f;
  const float radius = 0.5f * (hi - lo).Length();
  OcclusionCamera camera;  // looking down -Z, +Y up
  camera.Position = centre + MeshvaneVector3<float>(0.0f, 0.0f, 3.0f * radius);
  camera.NearPlaneDistance = radius;
  camera.FarPlaneDistance = 5.0f * radius;
  camera.FieldOfView = 50.0f;
  cull->AddCamera(camera, "sample front");
  settings.Mode = uint32_t(OcclusionCullMode::CameraBased);
  settings.DebugImageDirectory = ".";
  start = std::chrono::steady_clock::now();
  result = cull->Execute(sample, output, settings);
  ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ReportCull("culled sample mesh, one camera", sample, output, result, ms, "sample_culled.obj");
  FILE* image = fopen("sample_front.png", "rb");
  printf("  camera view %s sample_front.png\n", image ? "written to" : "could not be written to");
  if (image) fclose(image);

  sdk->DeallocMesh(sample);
  sdk->DeallocMesh(nested);
  sdk->DeallocMesh(output);
  sdk->DeallocOcclusionCullOperation(cull);
}

// Gives the mesh a new texture-coordinate set 0 with the given strategy (the chart partition:
// charts within the stretch limit of the default shading importance; the hard-surface projection:
// shells along the six axes, stitched by quarter turns), packed into 1024 x 1024 with a gutter of
// 5, and writes the result as an OBJ file.
void UnwrapAndWrite(Meshvane::IMeshvane* sdk, const char* name, const Meshvane::IMeshvaneMesh* input, const char* path,
                    Meshvane::UnwrapStrategyType strategy = Meshvane::UnwrapStrategyType::ChartPartition) {
  Meshvane::UnwrapSettings settings;
  settings.UnwrapStrategy = static_cast<uint32_t>(strategy);
  Meshvane::IUnwrapOperation* unwrap = sdk->AllocUnwrapOperation();
  Meshvane::IMeshvaneMesh* output = sdk->AllocMesh();
  const auto start = std::chrono::steady_clock::now();
  const Meshvane::UnwrapResult result = unwrap->Execute(input, output, settings);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!result.Success) {
    printf("%s: unwrap failed\n", name);
  } else {
    const bool written = output->WriteOBJ(path);
    printf("%s: %llu faces unwrapped into texture set 0, %.1f ms, %s %s\n", name,
           static_cast<unsigned long long>(FaceCount(output)), ms, written ? "written to" : "could not write", path);
  }
  sdk->DeallocMesh(output);
  sdk->DeallocUnwrapOperation(unwrap);
}

// A host-filled page: the colour of fn(u, v) at every pixel, v pointing up as in the meshes here.
template <class Fn>
Meshvane::IMeshvaneTexturePage* AddFilledPage(Meshvane::IMeshvaneMaterial* material, uint32_t width, uint32_t height,
                                              Fn fn) {
  using namespace Meshvane;
  IMeshvaneTexturePage* page =
      material->AddTexturePage("Color", TexturePageType::Color, TexturePageComponentType::UInt8, TexturePagePixelType::RGBA);
  page->Allocate(width, height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) page->SetPixel(x, y, fn(float(x) / (width - 1), 1.0f - float(y) / (height - 1)));
  return page;
}

// Mesh merging: the sample mesh, a textured grid and a textured cylinder, each on a material of
// its own, become one mesh with one 1024 x 1024 "Color" page; the mesh goes to merged.obj and the
// page to merged_color.png.
void MergeDemo(Meshvane::IMeshvane* sdk) {
  using namespace Meshvane;
  using Color = MeshvaneColorRGBA<float>;
  IMeshvaneMaterialData* materials = sdk->AllocMaterialData();
  AddFilledPage(materials->AddMaterial("Checker", 0), 256, 256, [](float u, float v) {
    const bool dark = (int(u * 8) + int(v * 8)) % 2 != 0;
    return dark ? Color(0.2f, 0.25f, 0.5f, 1.0f) : Color(0.9f, 0.85f, 0.6f, 1.0f);
  });
  AddFilledPage(materials->AddMaterial("Gradient", 1), 128, 128, [](float u, float v) { return Color(u, v, 0.3f, 1.0f); });
  AddFilledPage(materials->AddMaterial("Stripes", 2), 256, 128, [](float u, float) {
    return int(u * 12) % 2 ? Color(0.8f, 0.2f, 0.2f, 1.0f) : Color(0.95f, 0.95f, 0.95f, 1.0f);
  });
  materials->SetDefaultTexturePageSize(1024, 1024);
  materials->SetOutputTexturePageSpecification("Color", TexturePageType::Color, TexturePageComponentType::UInt8,
                                               TexturePagePixelType::RGBA);

  IMeshMergeOperation2* merge = sdk->AllocMeshMergeOperation();
  merge->SetMaterialData(materials);
  IMeshvaneMesh* meshes[3] = {sdk->AllocSampleMesh(), sdk->AllocMesh(), sdk->AllocMesh()};
  generated::FillGrid(meshes[1], 32, 2.0f);
  generated::FillCylinder(meshes[2], 48, 8, 0.6f, 2.0f);
  uint64_t total = 0;
  for (int m = 0; m < 3; ++m) {
    uint64_t vertices = 0, wedges = 0;
    MeshvaneVector3<float>* p = meshes[m]->GetVertexPositions(&vertices);
    const uint32_t* corners = meshes[m]->GetWedgeIndices(&wedges);
    if (m == 1) {  // the grid's coordinates follow its positions
      MeshvaneVector2<float>* t = meshes[m]->GetWedgeTexCoords(0);
      for (uint64_t w = 0; w < wedges; ++w) t[w] = MeshvaneVector2<float>(p[corners[w]].x / 2.0f, p[corners[w]].y / 2.0f);
    }
    for (uint64_t v = 0; v < vertices; ++v) p[v].x += 4.0f * float(m);  // side by side
    int32_t* materialIds = meshes[m]->GetFaceMaterialIndices();
    for (uint64_t f = 0; f < wedges / 3; ++f) materialIds[f] = m;
    total += wedges / 3;
    merge->AddMesh(meshes[m]);
  }
  IMeshvaneMesh* output = sdk->AllocMesh();
  const auto start = std::chrono::steady_clock::now();
  const MeshMergeResult result = merge->Execute(output, MeshMergeSettings());
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (result.Success) {
    IMeshvaneTexturePage* page = result.MergeMaterial->GetTexturePage("Color");
    uint64_t wedges = 0;
    output->GetWedgeIndices(&wedges);
    printf("merged 3 meshes (%llu triangles) on 3 materials: %llu triangles on material \"%s\", page %u x %u, %.0f ms\n",
           (unsigned long long)total, (unsigned long long)(wedges / 3), result.MergeMaterial->GetName(),
           page->GetWidth(), page->GetHeight(), ms);
    printf("  %s merged.obj\n", output->WriteOBJ("merged.obj") ? "written to" : "could not be written to");
    printf("  colour page %s merged_color.png\n",
           page->WritePNG("merged_color.png", 8, false) ? "written to" : "could not be written to");
  } else {
    printf("merge failed\n");
  }
  sdk->DeallocMesh(output);
  for (IMeshvaneMesh* mesh : meshes) sdk->DeallocMesh(mesh);
  sdk->DeallocMeshMergeOperation(merge);
  sdk->DeallocMaterialData(materials);
}


// The sample mesh, on a colour page made here, as a box, billboards and a 4 x 4 view grid: each
// imposter is written as OBJ with its baked colour page as PNG.
// The imposter of the given type once more with its quads cut down to their opaque texels: the face
// counts before and after, and the OBJ file.
void ImposterCutoutDemo(Meshvane::IMeshvane* sdk, Meshvane::IImposterizeOperation* imposterize, const char* name,
                        Meshvane::ImposterizeSettings settings) {
  using namespace Meshvane;
  IMeshvaneMesh* output = sdk->AllocMesh();
  settings.BakeOutput.Opacity = true;
  uint64_t before = 0, after = 0;
  if (imposterize->Execute(output, settings).Success) output->GetWedgeIndices(&before);
  settings.SubshellCutout = true;
  const auto start = std::chrono::steady_clock::now();
  const ImposterizeResult result = imposterize->Execute(output, settings);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (result.Success) {
    output->GetWedgeIndices(&after);
    const std::string obj = std::string("imposter_") + name + "_cutout.obj";
    printf("imposter %s cut to its opaque texels (resolution %u): %llu faces before, %llu after, %.0f ms\n", name,
           settings.SubshellCutoutResolution, (unsigned long long)(before / 3), (unsigned long long)(after / 3), ms);
    printf("  %s %s\n", output->WriteOBJ(obj.c_str()) ? "written to" : "could not be written to", obj.c_str());
  } else {
    printf("cutout %s failed (see the log)\n", name);
  }
  sdk->DeallocMesh(output);
}

void ImposterDemo(Meshvane::IMeshvane* sdk) {
  using namespace Meshvane;
  using Color = MeshvaneColorRGBA<float>;
  IMeshvaneMaterialData* materials = sdk->AllocMaterialData();
  AddFilledPage(materials->AddMaterial("Bands", 0), 256, 256, [](float u, float v) {
    return Color(0.5f + 0.5f * std::sin(12.0f * u), 0.5f + 0.5f * std::cos(9.0f * v), 0.35f, 1.0f);
  });
  materials->SetDefaultTexturePageSize(512, 512);
  materials->SetOutputTexturePageSpecification("Color", TexturePageType::Color, TexturePageComponentType::UInt8,
                                               TexturePagePixelType::RGBA);
  IMeshvaneMesh* sample = sdk->AllocSampleMesh();
  uint64_t wedges = 0;
  sample->GetWedgeIndices(&wedges);
  int32_t* materialIds = sample->GetFaceMaterialIndices();
  for (uint64_t f = 0; f < wedges / 3; ++f) materialIds[f] = 0;
  IImposterizeOperation* imposterize = sdk->AllocImposterizeOperation();
  imposterize->SetMaterialData(materials);
  imposterize->AddMesh(sample);

  const struct {
    const char* name;
    ImposterType type;
  } kinds[] = {{"box", ImposterType::BoundingBox},
               {"billboards", ImposterType::Billboard},
               {"view_grid", ImposterType::SphericalViewGrid}};
  for (const auto& kind : kinds) {
    ImposterizeSettings settings;
    settings.Type = kind.type;
    settings.BillboardXYQuadCount = settings.BillboardXZQuadCount = settings.BillboardYZQuadCount = 2;
    settings.SphericalViewGridResolution = 4;
    IMeshvaneMesh* output = sdk->AllocMesh();
    const auto start = std::chrono::steady_clock::now();
    const ImposterizeResult result = imposterize->Execute(output, settings);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (result.Success) {
      uint64_t faces = 0;
      output->GetWedgeIndices(&faces);
      faces /= 3;
      const std::string obj = std::string("imposter_") + kind.name + ".obj";
      const std::string png = std::string("imposter_") + kind.name + "_color.png";
      IMeshvaneTexturePage* page = result.ImposterMaterial->GetTexturePage("Color");
      printf("imposter %s of the sample mesh (%llu triangles): %llu faces, %.0f ms\n", kind.name,
             (unsigned long long)(wedges / 3), (unsigned long long)faces, ms);
      printf("  %s %s\n", output->WriteOBJ(obj.c_str()) ? "written to" : "could not be written to", obj.c_str());
      printf("  colour page %s %s\n", page->WritePNG(png.c_str(), 8, false) ? "written to" : "could not be written to",
             png.c_str());
    } else {
      printf("imposter %s failed (see the log)\n", kind.name);
    }
    sdk->DeallocMesh(output);
  }
  ImposterizeSettings billboards;
  billboards.Type = ImposterType::Billboard;
  billboards.BillboardXYQuadCount = billboards.BillboardXZQuadCount = billboards.BillboardYZQuadCount = 2;
  ImposterCutoutDemo(sdk, imposterize, "billboards", billboards);
  sdk->DeallocImposterizeOperation(imposterize);
  sdk->DeallocMesh(sample);
  sdk->DeallocMaterialData(materials);
}

// Keeps the faces whose centroid lies at or below z = height (the cap above is cut away), moving
// every per-corner and per-face array of the kept faces forward.
void CutAwayCap(Meshvane::IMeshvaneMesh* mesh, float height) {
  using namespace Meshvane;
  uint64_t wedgeCount = 0;
  uint32_t* wedges = mesh->GetWedgeIndices(&wedgeCount);
  const MeshvaneVector3<float>* positions = mesh->GetVertexPositions();
  MeshvaneVector3<float>* normals = mesh->GetWedgeNormals();
  MeshvaneVector3<float>* tangents = mesh->GetWedgeTangents();
  MeshvaneVector3<float>* binormals = mesh->GetWedgeBinormals();
  MeshvaneVector2<float>* texCoords = mesh->GetWedgeTexCoords(0);
  int32_t* materials = mesh->GetFaceMaterialIndices();
  uint32_t* smoothing = mesh->GetFaceSmoothingGroups();
  uint64_t kept = 0;
  for (uint64_t f = 0; f < wedgeCount / 3; ++f) {
    const float z = (positions[wedges[3 * f]].z + positions[wedges[3 * f + 1]].z + positions[wedges[3 * f + 2]].z) / 3;
    if (z > height) continue;
    for (int k = 0; k < 3; ++k) {
      wedges[3 * kept + k] = wedges[3 * f + k];
      if (normals) normals[3 * kept + k] = normals[3 * f + k];
      if (tangents) tangents[3 * kept + k] = tangents[3 * f + k];
      if (binormals) binormals[3 * kept + k] = binormals[3 * f + k];
      if (texCoords) texCoords[3 * kept + k] = texCoords[3 * f + k];
    }
    if (materials) materials[kept] = materials[f];
    if (smoothing) smoothing[kept] = smoothing[f];
    ++kept;
  }
  mesh->ResizeWedgeIndices(3 * kept);
  if (normals) mesh->ResizeWedgeNormals(3 * kept);
  if (tangents) mesh->ResizeWedgeTangents(3 * kept);
  if (binormals) mesh->ResizeWedgeBinormals(3 * kept);
  if (texCoords) mesh->ResizeWedgeTexCoords(0, 3 * kept);
  if (materials) mesh->ResizeFaceMaterialIndices(kept);
  if (smoothing) mesh->ResizeFaceSmoothingGroups(kept);
  uint64_t subMeshes = 0;
  if (mesh->GetFaceSubMeshIndices(&subMeshes) && subMeshes) mesh->ResizeFaceSubMeshIndices(kept);
}

using DemoVec3 = Meshvane::MeshvaneVector3<double>;

DemoVec3 Position(const Meshvane::IMeshvaneMesh* mesh, uint32_t vertex) {
  const Meshvane::MeshvaneVector3<float>& p = mesh->GetVertexPositions()[vertex];
  return DemoVec3(p.x, p.y, p.z);
}

// Squared distance from p to the triangle abc (the closest-point regions of the triangle).
double PointTriangleDistanceSquared(const DemoVec3& p, const DemoVec3& a, const DemoVec3& b, const DemoVec3& c) {
  const DemoVec3 ab = b - a, ac = c - a, ap = p - a;
  const double d1 = ab.Dot(ap), d2 = ac.Dot(ap);
  DemoVec3 q;
  if (d1 <= 0 && d2 <= 0) {
    q = a;
  } else {
    const DemoVec3 bp = p - b;
    const double d3 = ab.Dot(bp), d4 = ac.Dot(bp);
    const DemoVec3 cp = p - c;
    const double d5 = ab.Dot(cp), d6 = ac.Dot(cp);
    const double vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
    if (d3 >= 0 && d4 <= d3) q = b;
    else if (d6 >= 0 && d5 <= d6) q = c;
    else if (vc <= 0 && d1 >= 0 && d3 <= 0) q = a + ab * (d1 / (d1 - d3));
    else if (vb <= 0 && d2 >= 0 && d6 <= 0) q = a + ac * (d2 / (d2 - d6));
    else if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) q = b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    else {
      const double denominator = 1.0 / (va + vb + vc);
      q = a + ab * (vb * denominator) + ac * (vc * denominator);
    }
  }
  const DemoVec3 d = p - q;
  return d.Dot(d);
}

// The largest distance from a vertex of `from` to the surface of `to` (a brute-force search).
double VertexDistanceToSurface(const Meshvane::IMeshvaneMesh* from, const Meshvane::IMeshvaneMesh* to) {
  uint64_t vertexCount = 0, wedgeCount = 0, usedCount = 0;
  from->GetVertexPositions(&vertexCount);
  const uint32_t* fromWedges = from->GetWedgeIndices(&usedCount);
  const uint32_t* wedges = to->GetWedgeIndices(&wedgeCount);
  std::vector<bool> used(vertexCount, false);
  for (uint64_t w = 0; w < usedCount; ++w) used[fromWedges[w]] = true;
  double worst = 0.0;
  for (uint32_t v = 0; v < vertexCount; ++v) {
    if (!used[v]) continue;
    const DemoVec3 p = Position(from, v);
    double best = INFINITY;
    for (uint64_t f = 0; f < wedgeCount / 3; ++f) {
      best = std::min(best, PointTriangleDistanceSquared(p, Position(to, wedges[3 * f]), Position(to, wedges[3 * f + 1]),
                                                         Position(to, wedges[3 * f + 2])));
    }
    worst = std::max(worst, best);
  }
  return std::sqrt(worst);
}

// Closed: every edge has exactly two faces running it in opposite directions.
bool IsClosed(const Meshvane::IMeshvaneMesh* mesh) {
  uint64_t wedgeCount = 0;
  const uint32_t* wedges = mesh->GetWedgeIndices(&wedgeCount);
  std::vector<std::pair<uint64_t, int>> edges;
  for (uint64_t w = 0; w < wedgeCount; ++w) {
    const uint32_t a = wedges[w], b = wedges[w - w % 3 + (w + 1) % 3];
    edges.emplace_back((uint64_t(std::min(a, b)) << 32) | std::max(a, b), a < b ? 1 : -1);
  }
  std::sort(edges.begin(), edges.end());
  for (size_t i = 0; i < edges.size(); i += 2) {
    if (i + 1 >= edges.size() || edges[i].first != edges[i + 1].first || edges[i].second + edges[i + 1].second != 0)
      return false;
    if (i + 2 < edges.size() && edges[i + 2].first == edges[i].first) return false;
  }
  return true;
}

void RemeshAndWrite(Meshvane::IMeshvane* sdk, Meshvane::IMeshvaneMaterialData* materials, const char* name,
                    Meshvane::IMeshvaneMesh* input, const char* path) {
  using namespace Meshvane;
  IRemeshingOperation* remesh = sdk->AllocRemeshingOperation();
  remesh->SetMaterialData(materials);
  remesh->AddMesh(input);
  RemeshingSettings settings;
  settings.Resolution = 128;
  settings.TargetTriangleCount = 5000;
  IMeshvaneMesh* output = sdk->AllocMesh();
  const auto start = std::chrono::steady_clock::now();
  const RemeshingResult result = remesh->Execute(output, settings);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  uint64_t inputWedges = 0, outputWedges = 0;
  input->GetWedgeIndices(&inputWedges);
  output->GetWedgeIndices(&outputWedges);
  if (result.Success) {
    const double distance = std::max(VertexDistanceToSurface(output, input), VertexDistanceToSurface(input, output));
    printf("remeshed %s: %llu -> %llu triangles, %s, Hausdorff distance to the input %.4f (vertex samples), %.0f ms\n",
           name, (unsigned long long)(inputWedges / 3), (unsigned long long)(outputWedges / 3),
           IsClosed(output) ? "closed" : "not closed", distance, ms);
    printf("  %s %s\n", output->WriteOBJ(path) ? "written to" : "could not be written to", path);
  } else {
    printf("remeshing %s failed (see the log)\n", name);
  }
  sdk->DeallocMesh(output);
  sdk->DeallocRemeshingOperation(remesh);
}

// Remeshing: the sample mesh and a bumpy torus with its top cap cut away, at 128 grid points per
// axis, decimated to 5,000 triangles, unwrapped and baked onto 512 x 512 pages.
void RemeshDemo(Meshvane::IMeshvane* sdk) {
  Meshvane::IMeshvaneMaterialData* materials = sdk->AllocMaterialData();
  materials->SetDefaultTexturePageSize(512, 512);
  Meshvane::IMeshvaneMesh* sample = sdk->AllocSampleMesh();
  RemeshAndWrite(sdk, materials, "sample mesh", sample, "sample_remeshed.obj");
  sdk->DeallocMesh(sample);
  Meshvane::IMeshvaneMesh* torus = sdk->AllocMesh();
  generated::FillBumpyTorus(torus, 100);
  CutAwayCap(torus, 0.25f);
  RemeshAndWrite(sdk, materials, "bumpy torus without its cap", torus, "torus_remeshed.obj");
  sdk->DeallocMesh(torus);
  sdk->DeallocMaterialData(materials);
}

// A billboard cloud of a generated tree (a trunk and 5000 leaf quads) within a budget of 1000
// triangles: written as OBJ with its baked colour page as PNG.
void BillboardCloudDemo(Meshvane::IMeshvane* sdk) {
  using namespace Meshvane;
  using Color = MeshvaneColorRGBA<float>;
  IMeshvaneMaterialData* materials = sdk->AllocMaterialData();
  materials->AddMaterial("Bark", 0)->SetDefaultColor("Color", Color(0.4f, 0.25f, 0.1f, 1.0f));
  materials->AddMaterial("Leaf", 1)->SetDefaultColor("Color", Color(0.2f, 0.6f, 0.1f, 1.0f));
  materials->SetDefaultTexturePageSize(512, 512);
  materials->SetOutputTexturePageSpecification("Color", TexturePageType::Color, TexturePageComponentType::UInt8,
                                               TexturePagePixelType::RGBA);
  IMeshvaneMesh* tree = sdk->AllocMesh();
  generated::FillFoliage(tree, 5000);
  uint64_t treeWedges = 0;
  tree->GetWedgeIndices(&treeWedges);
  IImposterizeOperation* imposterize = sdk->AllocImposterizeOperation();
  imposterize->SetMaterialData(materials);
  imposterize->AddMesh(tree);

  ImposterizeSettings settings;
  settings.Type = ImposterType::BillboardCloud;
  settings.BillboardCloudTriangleCount = 1000;
  IMeshvaneMesh* output = sdk->AllocMesh();
  const auto start = std::chrono::steady_clock::now();
  const ImposterizeResult result = imposterize->Execute(output, settings);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (result.Success) {
    uint64_t wedges = 0;
    const uint32_t* corners = output->GetWedgeIndices(&wedges);
    const MeshvaneVector3<float>* positions = output->GetVertexPositions();
    // Without tilt every cluster has exactly one two-sided quad (4 triangles) across z.
    uint64_t acrossZ = 0;
    for (uint64_t f = 0; f < wedges / 3; ++f) {
      const MeshvaneVector3<float> a = positions[corners[3 * f]], b = positions[corners[3 * f + 1]],
                                   c = positions[corners[3 * f + 2]];
      const MeshvaneVector3<float> n = (b - a).Cross(c - a);
      if (std::fabs(n.z) > 0.999f * n.Length()) ++acrossZ;
    }
    IMeshvaneTexturePage* page = result.ImposterMaterial->GetTexturePage("Color");
    printf("billboard cloud of a tree (%llu triangles), budget 1000: %llu clusters, %llu faces, %.0f ms\n",
           (unsigned long long)(treeWedges / 3), (unsigned long long)(acrossZ / 4), (unsigned long long)(wedges / 3),
           ms);
    printf("  %s imposter_cloud.obj\n", output->WriteOBJ("imposter_cloud.obj") ? "written to" : "could not be written to");
    printf("  colour page %s imposter_cloud_color.png\n",
           page->WritePNG("imposter_cloud_color.png", 8, false) ? "written to" : "could not be written to");
  } else {
    printf("billboard cloud failed (see the log)\n");
  }
  sdk->DeallocMesh(output);
  sdk->DeallocImposterizeOperation(imposterize);
  sdk->DeallocMesh(tree);
  sdk->DeallocMaterialData(materials);
}

}  // namespace

// A binary little-endian PLY file of the mesh's positions and triangles, nothing else: the input
// on which `make demo` shows mesh_tool computing normals and a tangent frame itself.
static bool WritePositionsAsBinaryPly(const Meshvane::IMeshvaneMesh* mesh, const char* path) {
  uint64_t vertexCount = 0, wedgeCount = 0;
  const Meshvane::MeshvaneVector3<float>* positions = mesh->GetVertexPositions(&vertexCount);
  const uint32_t* indices = mesh->GetWedgeIndices(&wedgeCount);
  FILE* file = fopen(path, "wb");
  if (!file) return false;
  fprintf(file,
          "ply\nformat binary_little_endian 1.0\ncomment written by meshvane_demo\nelement vertex %llu\n"
          "property float x\nproperty float y\nproperty float z\nelement face %llu\n"
          "property list uchar uint vertex_indices\nend_header\n",
          static_cast<unsigned long long>(vertexCount), static_cast<unsigned long long>(wedgeCount / 3));
  // The fields are written as this machine holds them, which is little-endian on every target of
  // the library.
  bool written = fwrite(positions, sizeof(*positions), vertexCount, file) == vertexCount;
  const uint8_t corners = 3;
  for (uint64_t w = 0; written && w + 2 < wedgeCount; w += 3)
    written = fwrite(&corners, 1, 1, file) == 1 && fwrite(indices + w, sizeof(uint32_t), 3, file) == 3;
  return fclose(file) == 0 && written;
}

// The inputs of the mesh_tool runs that `make demo` makes next: the bumpy torus of 37,538
// triangles as an OBJ file (positions, texture coordinates and normals) and as a PLY file
// (positions and triangles only).
static void WriteMeshToolInputs(Meshvane::IMeshvane* sdk) {
  Meshvane::IMeshvaneMesh* torus = sdk->AllocMesh();
  generated::FillBumpyTorus(torus, 137);
  const bool obj = torus->WriteOBJ("meshtool_input.obj");
  const bool ply = WritePositionsAsBinaryPly(torus, "meshtool_input.ply");
  printf("mesh_tool inputs: bumpy torus of %llu triangles, meshtool_input.obj %s, meshtool_input.ply %s\n",
         static_cast<unsigned long long>(FaceCount(torus)), obj ? "written" : "NOT written", ply ? "written" : "NOT written");
  sdk->DeallocMesh(torus);
}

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
  Meshvane::IMeshvaneMaterialData* sampleMaterial = BuildSampleMaterial(sdk);

  // Polygon optimization: the built-in sample mesh and a generated sphere of 100000 triangles.
  Meshvane::IMeshvaneMesh* sample = sdk->AllocSampleMesh();
  sdk->DeallocMesh(OptimizeAndWrite(sdk, "optimized sample mesh", sample, 0.5f, "sample_optimized.obj"));
  sdk->DeallocMesh(sample);
  Meshvane::IMeshvaneMesh* sphere = sdk->AllocMesh();
  generated::FillUvSphere(sphere, 250, 200, 1.0f);
  Meshvane::IMeshvaneMesh* optimizedSphere =
      OptimizeAndWrite(sdk, "optimized sphere", sphere, 0.1f, "sphere_optimized.obj");
  sdk->DeallocMesh(sphere);

  // The native file: the optimized sphere with the sample's material data, and back.
  WriteAndReadNativeFile(sdk, optimizedSphere, sampleMaterial, "sphere_optimized.mvme");
  ImportThroughPlugin(sdk, "sphere_optimized.mvme");
  sdk->DeallocMesh(optimizedSphere);
  sdk->DeallocMaterialData(sampleMaterial);

  // UV unwrapping: the sample mesh and a generated bumpy torus of 37,538 triangles by charts, and
  // the sample mesh by the hard-surface projection.
  sample = sdk->AllocSampleMesh();
  UnwrapAndWrite(sdk, "unwrapped sample mesh", sample, "sample_unwrapped.obj");
  UnwrapAndWrite(sdk, "hard-surface unwrapped sample mesh", sample, "sample_hard_surface.obj",
                 Meshvane::UnwrapStrategyType::HardSurfaceAxial);
  sdk->DeallocMesh(sample);
  Meshvane::IMeshvaneMesh* torus = sdk->AllocMesh();
  generated::FillBumpyTorus(torus, 137);
  UnwrapAndWrite(sdk, "unwrapped bumpy torus", torus, "torus_unwrapped.obj");
  sdk->DeallocMesh(torus);

  CullDemo(sdk);
  MergeDemo(sdk);
  ImposterDemo(sdk);
  BillboardCloudDemo(sdk);
  RemeshDemo(sdk);
  WriteMeshToolInputs(sdk);

  sdk->Release();
  dlclose(library);
  return 0;
}
