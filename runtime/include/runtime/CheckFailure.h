#pragma once
// The line the system logs (level 0) when a checked step fails: the line of the check and the
// name of the source file as the system names it ("OrvathHelper", "Traverse", ...).
//
//   if (!project) {
//     LogCheckFailure(kSource);
//     return BO_E_INVALIDARG;
//   }
#include <source_location>

void LogCheckFailure(const char* source, std::source_location where = std::source_location::current());
