#pragma once
// The modules the client works with: the library and the stand-in modules, found in the
// component folders beside the client program.
#include <string>
#include <vector>

#include "platform/Module.h"
#include "platform/Types.h"

struct ClientModule {
  std::string folder;    // component folder, e.g. "Tallowmere"
  std::string hostPath;  // .../Tallowmere/libTm20.so
};

// Every module with registration exports in the component folders beside the program.
std::vector<ClientModule> FindClientModules();
// The library module "Tm20"; loaded once and kept for the life of the client.
plat::ModuleHandle LoadLibraryModule(std::string* error);

using DllBoGetClassObjectProc = HRESULT (*)(REFCLSID, REFIID, void**);
using DllRegisterServerProc = HRESULT (*)();
