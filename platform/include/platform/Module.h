#pragma once
// Module loading on dlopen. A module named "X.dll" (in a Windows-form or host path) is the
// file "libX.so" in the same folder; other names are loaded as they are.
#include <string>
#include <string_view>

namespace plat {

using ModuleHandle = void*;

std::string ModuleFileForName(std::string_view path);     // ".../X.dll" -> ".../libX.so", host form
ModuleHandle LoadModule(std::string_view path);            // Windows-form or host path; null on failure
bool FreeModule(ModuleHandle module);
void* GetProcAddress(ModuleHandle module, const char* name);
std::string LastLoadError();

std::string ProgramPath();                                  // host path of the running executable
std::string ModulePathOf(const void* addressInModule);      // host path of the module holding the address
ModuleHandle ModuleHandleOf(const void* addressInModule);   // handle of that module (not counted)

}  // namespace plat
