#pragma once
// The failure line the layouts write when a step of theirs fails, naming the source file
// ("Traverse", "LayoutProgress", ...) and the line.
#include "runtime/Log.h"

inline void LogStepFailure(int line, const char* source) {
  LogLevel0(u"Failure encounted in RIF_x macro at line: %d of file: %S.\n", line, source);
}
