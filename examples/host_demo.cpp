// A host program: loads libMeshvane.so the way an application does, using only the public header.
#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Meshvane.h"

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

  // The log: silence the echo, provoke a message, read it back.
  sdk->SetLogOutputEnabled(false);
  sdk->ClearLog();
  Meshvane::IMeshvanePlugin* plugin = nullptr;
  sdk->AllocPlugin("NoSuchFactory/NoSuchPlugin", Meshvane::MeshvanePluginType::FileImport, &plugin);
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

  sdk->Release();
  dlclose(library);
  return 0;
}
