// The Float32 formats of the texture page, with the bake's three-float format.
#include "material/TypedTexturePage.h"

namespace Meshvane {

template class TypedTexturePage<PixelFormat<Float32Storage, TexturePagePixelType::R>>;
template class TypedTexturePage<PixelFormat<Float32Storage, TexturePagePixelType::RG>>;
template class TypedTexturePage<PixelFormat<Float32Storage, TexturePagePixelType::RGB>>;
template class TypedTexturePage<PixelFormat<Float32Storage, TexturePagePixelType::RGBA>>;
template class TypedTexturePage<PixelFormat<Float32Storage, TexturePagePixelType::RGB, MeshvaneVector3<float>>>;

}  // namespace Meshvane
