/*
 * Gives the class factory and the registration exports their class lists.
 */
#pragma once
#include <span>

#include "runtime/LibraryEntry.h"

std::span<const ServedClass> ServedClasses();
std::span<const CLSID> RegisteredClasses();
