// The UInt16 formats of the texture page.
#include "material/TypedTexturePage.h"

namespace Meshvane {

template class TypedTexturePage<PixelFormat<UInt16Storage, TexturePagePixelType::R>>;
template class TypedTexturePage<PixelFormat<UInt16Storage, TexturePagePixelType::RG>>;
template class TypedTexturePage<PixelFormat<UInt16Storage, TexturePagePixelType::RGB>>;
template class TypedTexturePage<PixelFormat<UInt16Storage, TexturePagePixelType::RGBA>>;

}  // namespace Meshvane
