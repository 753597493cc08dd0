// AddTexturePageFromFile: the loader chosen by the path's suffix, then, when none matched or the
// loader failed, the generic decoder (stb_image) for every format it knows.
//
// Loaders fill a page before it enters the material, so a file that fails at any step leaves the
// material as it was.
#include <strings.h>

#include <cstring>
#include <string>

#include "core/MessageLog.h"
#include "material/ImageFiles.h"
#include "material/MeshvaneMaterial.h"

namespace Meshvane {
namespace {

// The path ends in `suffix`, ignoring ASCII case; only the end counts.
bool HasSuffix(const char* path, const char* suffix) {
  const size_t pathLength = std::strlen(path);
  const size_t suffixLength = std::strlen(suffix);
  // The length test comes first because a path shorter than the suffix would put the pointer
  // before its start. For "a.tiff" and ".tiff" the comparison starts at 6 - 5 = 1.
  return pathLength >= suffixLength && strcasecmp(path + pathLength - suffixLength, suffix) == 0;
}

// Decodes the whole file first, then has the factory make a page of the decoded format, copies the
// pixels in and only then adds the page to the material. Each earlier exit returns null with
// nothing added.
TexturePage* LoadWithGenericDecoder(MeshvaneMaterial& material, const char* name, const char* path,
                                    TexturePageType type) {
  DecodedImage image;
  FILE* file = fopen(path, "rbe");
  // A file that did not open counts as not decoded, so both failures share one error line, and the
  // stream is closed before either exit.
  const bool decoded = file && DecodeImageStream(file, image);
  if (file) fclose(file);
  if (!decoded) {
    LogError("Failed to load image from file=\"%s\".", path);
    return nullptr;
  }
  if (image.Components < 1 || image.Components > 4) {
    // The depth reported is that of a whole pixel at 8 bits a component, so 5 components print as
    // 40, even for float images.
    LogError("Failed to decode loaded image from file=\"%s\" due to unsupported bitdepth=%i.", path,
             int(8 * image.Components));
    return nullptr;
  }
  const TexturePageComponentType componentType =
      image.IsFloat ? TexturePageComponentType::Float32 : TexturePageComponentType::UInt8;
  // The cast maps 1 to 4 components to the values 0 to 3, so it depends on the pixel types being
  // numbered in order of component count. Passing true makes the factory log a refusal, which is
  // why the null check below adds no line.
  const std::shared_ptr<TexturePage> page = MaterialPageFactory(material, name, type, true)(
      componentType, TexturePagePixelType(image.Components - 1), image.Width, image.Height);
  if (!page) return nullptr;
  uint64_t byteCount = 0;
  void* target = page->GetData(&byteCount);
  // The length is the page's, so the decoded pixels must be packed in the same layout and fill at
  // least that many bytes.
  std::memcpy(target, image.Pixels, byteCount);
  return material.AddLoadedTexturePage(page);
}

}  // namespace

// Makes a colour page that belongs to no material; null means its pixels could not be allocated,
// and reporting that is left to the caller.
std::shared_ptr<TexturePage> CreateDetachedImagePage(TexturePageComponentType componentType,
                                                     TexturePagePixelType pixelType, uint32_t width, uint32_t height) {
  std::shared_ptr<TexturePage> page = CreateTexturePage(TexturePageType::Color, componentType, pixelType);
  if (!page->TryAllocate(width, height)) return nullptr;
  return page;
}

bool IsNameAndPathGiven(const char* name, const char* path) {
  if (!name) {
    LogError("name is null");
    return false;
  }
  if (!path) {
    LogError("filename is null");
    return false;
  }
  return true;
}

// The returned function holds the material by reference and the name as a bare pointer, so both
// must outlive it. It only creates and sizes the page; the loader adds it once it is filled.
ImagePageFactory MaterialPageFactory(MeshvaneMaterial& material, const char* name, TexturePageType type,
                                     bool reportRefusal) {
  return [&material, name, type, reportRefusal](TexturePageComponentType componentType,
                                                TexturePagePixelType pixelType, uint32_t width, uint32_t height) {
    std::shared_ptr<TexturePage> page = material.CreateTexturePageToAdd(name, type, componentType, pixelType);
    // Dropping the page here lets a refused format and a failed allocation share the report and
    // the null result below.
    if (page && !page->TryAllocate(width, height)) page.reset();
    if (!page && reportRefusal)
      LogError("Failed to add texture page with name=%s to material=%s.", name ? name : "(null)", material.GetName());
    return page;
  };
}

TexturePage* MeshvaneMaterial::AddTexturePageFromFile(const char* name, const char* path, TexturePageType type) {
  if (!IsNameAndPathGiven(name, path)) return nullptr;
  TexturePage* page = nullptr;
  // The suffix only decides which loader goes first. A JPEG named "a.png" fails in the PNG loader,
  // leaves `page` null and still reaches the generic decoder. ".tif" and ".tiff" need separate
  // tests, since the last four characters of "a.tiff" are "tiff".
  if (HasSuffix(path, ".exr"))
    page = AddTexturePageFromEXR(name, path, type);
  else if (HasSuffix(path, ".png"))
    page = AddTexturePageFromPNG(name, path, type);
  else if (HasSuffix(path, ".tif") || HasSuffix(path, ".tiff"))
    page = AddTexturePageFromTIFF(name, path, type);
  if (page) return page;
  return LoadWithGenericDecoder(*this, name, path, type);
}

}  // namespace Meshvane
