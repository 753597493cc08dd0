/*
 * Forwards to dlopen, dlsym and dlclose; the handle from loading serves symbol lookup until it is
 * freed, and freeing null does nothing.
 */
#include "core/platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace Meshvane {

void* LoadDynamicLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

void* FindDynamicLibrarySymbol(void* library, const char* name) { return dlsym(library, name); }

void FreeDynamicLibrary(void* library) {
  if (library != nullptr) dlclose(library);
}

void SetLibrarySearchDirectory(const char*) {}
void RestoreLibrarySearchDirectory() {}

}  // namespace Meshvane
