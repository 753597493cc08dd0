// The shared library is the static core linked whole; GetMeshvane (sdk/Entry.cpp) is its only
// export. A shared library target needs at least one source of its own, and this is it.
namespace Meshvane { }
