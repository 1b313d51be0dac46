#pragma once
// Whether a module handle still names a module loaded in this process, so that a handle
// listed by one module's runtime is never used after another runtime freed it.
#include "platform/Module.h"

namespace plat {

bool IsModuleLoaded(ModuleHandle module);
// Start time of this process (clock ticks since boot), to tell a shared-memory segment left
// by an earlier process with the same id from our own.
unsigned long long ProcessStartTime();

}  // namespace plat
