/*
 * Finds the shared objects in the folders beside the client program and loads the main one among
 * them. FindClientModules looks one folder deep and returns a sorted list; LoadLibraryModule
 * builds its fixed path by itself and does not need that list.
 */
#include "ClientModules.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

fs::path ProgramFolder() { return fs::path(plat::ProgramPath()).parent_path(); }

}  // namespace

std::vector<ClientModule> FindClientModules() {
  std::vector<ClientModule> modules;
  std::error_code ec;
  for (const auto& folder : fs::directory_iterator(ProgramFolder(), ec)) {
    if (!folder.is_directory()) continue;
    std::string name = folder.path().filename().string();
    if (name == "fixtures" || name == "bench") continue;
    for (const auto& file : fs::directory_iterator(folder.path(), ec)) {
      std::string fileName = file.path().filename().string();
      if (fileName.rfind("lib", 0) == 0 && file.path().extension() == ".so")
        modules.push_back({name, file.path().string()});
    }
  }
  std::sort(modules.begin(), modules.end(), [](const ClientModule& a, const ClientModule& b) {
    // The library first, then the stand-in modules by folder and name.
    bool aLib = a.folder == "Tallowmere" && a.hostPath.ends_with("/libTm20.so");
    bool bLib = b.folder == "Tallowmere" && b.hostPath.ends_with("/libTm20.so");
    // When just one of the two is the library it goes first; otherwise the paths decide, whatever
    // order the directories gave.
    if (aLib != bLib) return aLib;
    return a.hostPath < b.hostPath;
  });
  return modules;
}

plat::ModuleHandle LoadLibraryModule(std::string* error) {
  static plat::ModuleHandle module = nullptr;
  // A failed load leaves this null, so the next call tries again.
  if (module) return module;
  std::string path = (ProgramFolder() / "Tallowmere" / "libTm20.so").string();
  module = plat::LoadModule(path);
  if (!module && error) *error = path + ": " + plat::LastLoadError();
  return module;
}
