#include "platform/Module.h"

#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/Paths.h"
#include "platform/Text.h"

namespace plat {

namespace {

// Kept in a plain array: a thread-local with a destructor would pin this module in memory
// (the loader keeps a module loaded while such objects of its threads live), so it could
// never be unloaded.
thread_local char t_lastLoadError[512];

void SetLastLoadError(const std::string& text) {
  size_t n = std::min(text.size(), sizeof t_lastLoadError - 1);
  text.copy(t_lastLoadError, n);
  t_lastLoadError[n] = '\0';
}

bool IsDriveForm(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

bool EndsWithDll(std::string_view name) {
  if (name.size() <= 4) return false;
  std::string_view tail = name.substr(name.size() - 4);
  return tail[0] == '.' && (tail[1] | 0x20) == 'd' && (tail[2] | 0x20) == 'l' && (tail[3] | 0x20) == 'l';
}

}  // namespace

std::string ModuleFileForName(std::string_view path) {
  std::string host;
  if (IsDriveForm(path)) {
    auto mapped = ToHostPath(Utf8ToUtf16(path));
    if (!mapped) return std::string();
    host = *mapped;
  } else {
    host = std::string(path);
    for (char& c : host) {
      if (c == '\\') c = '/';
    }
  }
  const size_t slash = host.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : host.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
  if (!EndsWithDll(name)) return host;
  return folder + "lib" + name.substr(0, name.size() - 4) + ".so";
}

ModuleHandle LoadModule(std::string_view path) {
  std::string file = ModuleFileForName(path);
  if (file.empty()) {
    SetLastLoadError("no host path for module " + std::string(path));
    return nullptr;
  }
  // A path, unlike a bare name left to the library search, may differ in case from the file.
  if (file.find('/') != std::string::npos) {
    if (auto existing = ResolveExisting(file)) file = *existing;
  }
  ModuleHandle module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* error = dlerror();
    SetLastLoadError(error ? error : "cannot load " + file);
    return nullptr;
  }
  t_lastLoadError[0] = '\0';
  return module;
}

bool FreeModule(ModuleHandle module) { return module && dlclose(module) == 0; }

void* GetProcAddress(ModuleHandle module, const char* name) {
  // A null handle would search every module of the process.
  if (!module || !name) return nullptr;
  return dlsym(module, name);
}

std::string LastLoadError() { return t_lastLoadError; }

std::string ProgramPath() {
  std::string path(PATH_MAX, '\0');
  const ssize_t size = readlink("/proc/self/exe", path.data(), path.size());
  if (size <= 0) return std::string();
  path.resize(static_cast<size_t>(size));
  return path;
}

std::string ModulePathOf(const void* addressInModule) {
  Dl_info info{};
  link_map* map = nullptr;
  if (!addressInModule || !dladdr1(addressInModule, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) {
    return std::string();
  }
  // The program's own entry has no name.
  if (!map->l_name || !*map->l_name) return ProgramPath();
  std::string path = map->l_name;
  if (path[0] != '/') {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved)) path = resolved;
  }
  return path;
}

ModuleHandle ModuleHandleOf(const void* addressInModule) {
  Dl_info info{};
  link_map* map = nullptr;
  if (!addressInModule || !dladdr1(addressInModule, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) {
    return nullptr;
  }
  // A dlopen handle is the module's link map entry, so this equals what LoadModule answered.
  return map;
}

}  // namespace plat
