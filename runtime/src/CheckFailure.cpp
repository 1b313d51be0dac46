#include "runtime/CheckFailure.h"

#include "runtime/Log.h"

void LogCheckFailure(const char* source, std::source_location where) {
  LogLevel0(u"Failure encounted in RIF_x macro at line: %d of file: %S.\n", static_cast<int>(where.line()),
            source ? source : "");
}
