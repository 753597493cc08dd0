// The UInt8 formats of the texture page.
#include "material/TypedTexturePage.h"

namespace Meshvane {

template class TypedTexturePage<PixelFormat<UInt8Storage, TexturePagePixelType::R>>;
template class TypedTexturePage<PixelFormat<UInt8Storage, TexturePagePixelType::RG>>;
template class TypedTexturePage<PixelFormat<UInt8Storage, TexturePagePixelType::RGB>>;
template class TypedTexturePage<PixelFormat<UInt8Storage, TexturePagePixelType::RGBA>>;

}  // namespace Meshvane
