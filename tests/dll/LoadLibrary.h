#pragma once

// Loading a shared library at run time, one implementation per platform.

#include <string>
#include <vector>

namespace zvtest {
namespace shlib {

using Library = void*;
// A generic function pointer; callers cast it to the symbol's real type.
using Function = void (*)();

// Null when the library cannot be loaded; LastError() then says why.
Library Load(const char* path);
// Null when the library exports no symbol of that name.
Function Find(Library library, const char* name);
// True when the system accepted the unload.
bool Unload(Library library);
std::string LastError();

// The names under which a compiler of this platform would export the stdcall
// function `name` with `argumentBytes` bytes of arguments, when nothing undecorates
// them. Empty where stdcall names carry no decoration.
std::vector<std::string> DecoratedNames(const std::string& name, int argumentBytes);

} // namespace shlib
} // namespace zvtest
