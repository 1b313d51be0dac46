#include "platform/LoadedModules.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace plat {

bool IsModuleLoaded(ModuleHandle module) {
  if (!module) return false;
  // A dlopen handle is the module's link map entry: walk the process's list of loaded
  // modules and compare, never dereferencing the handle itself.
  void* self = dlopen(nullptr, RTLD_NOW);
  if (!self) return false;
  link_map* map = nullptr;
  bool found = false;
  if (dlinfo(self, RTLD_DI_LINKMAP, &map) == 0) {
    while (map && map->l_prev) map = map->l_prev;
    for (; map; map = map->l_next) {
      if (static_cast<void*>(map) == module) {
        found = true;
        break;
      }
    }
  }
  dlclose(self);
  return found;
}

unsigned long long ProcessStartTime() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The command name may hold blanks and parentheses: fields are counted after the last ")".
  size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  // After ")" come field 3 (state) onwards; the start time is field 22.
  for (int index = 3; index <= 22 && fields >> field; ++index) {
    if (index == 22) return std::stoull(field);
  }
  return 0;
}

}  // namespace plat
