// The bake's UInt32 R format of the texture page.
#include "material/TypedTexturePage.h"

namespace Meshvane {

template class TypedTexturePage<PixelFormat<UInt32Storage, TexturePagePixelType::R>>;

}  // namespace Meshvane
