// Loading plugin libraries: the thin operating-system layer under the plugin loader.
#pragma once

namespace Meshvane {

// A loaded library (a dlopen handle), or null when the file cannot be loaded. Symbols stay local
// to the library and are bound at once, so a library with unresolved symbols fails here.
void* LoadDynamicLibrary(const char* path);
void* FindDynamicLibrarySymbol(void* library, const char* name);
void FreeDynamicLibrary(void* library);

// Plugin libraries find their own dependencies through RPATH=$ORIGIN; there is no process-wide
// search directory to set, so these do nothing.
void SetLibrarySearchDirectory(const char* directory);
void RestoreLibrarySearchDirectory();

}  // namespace Meshvane
