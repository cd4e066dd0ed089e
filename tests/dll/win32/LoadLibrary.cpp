#include "dll/LoadLibrary.h"

#include <windows.h>

namespace zvtest {
namespace shlib {

Library Load(const char* path) { return LoadLibraryA(path); }

Function Find(Library library, const char* name) {
    return reinterpret_cast<Function>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool Unload(Library library) { return FreeLibrary(static_cast<HMODULE>(library)) != 0; }

std::string LastError() { return "Win32 error " + std::to_string(GetLastError()); }

// MSVC and MinGW both name a stdcall function _name@bytes in the object file; a DLL
// linked without undecoration exports it as name@bytes or _name@bytes.
std::vector<std::string> DecoratedNames(const std::string& name, int argumentBytes) {
    const std::string suffix = "@" + std::to_string(argumentBytes);
    return {name + suffix, "_" + name + suffix};
}

} // namespace shlib
} // namespace zvtest
