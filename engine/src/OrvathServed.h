#pragma once
// The engine's class table, for the module's entry points.
#include <span>

#include "runtime/LibraryEntry.h"

std::span<const ServedClass> OrvathServedClasses();
// The classes the module writes into the registry.
std::span<const CLSID> OrvathRegisteredClasses();
// Drops the engine root the table made (its last client reference ends it).
void OrvathDropRoot();
