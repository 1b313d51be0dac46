#pragma once
// The log front-ends and the process-wide logger. Every part of the library logs through
// LogWithLevel, LogLevel2, LogLevel1 and LogLevel0; while no logger exists they drop the
// message and answer BO_E_NOTCREATED. Formats are the system's own (u"..." literals, Windows wide-printf
// meanings through plat::FormatW); text from outside is passed as an argument, never as a
// format. Each answers the logger's Write result, or 1 when formatting or writing throws.
#include <string>
#include <string_view>

#include "platform/Format.h"
#include "platform/Types.h"
#include "runtime/ResultCodes.h"

// Creates the process-wide logger when there is none (serialised: two threads' first calls
// create one). 0 when a logger exists afterwards, else the creation's failure; a later call
// tries again.
HRESULT CreateGlobalLogger();
// Clears the process-wide logger, then releases it; the last release writes the stop banner.
void ReleaseGlobalLogger();
// The logger's Flush; BO_E_NOTCREATED without a logger.
HRESULT FlushGlobalLogger();
// The log file in use (Windows form), empty when there is no logger.
std::u16string GlobalLogPath();
// The log file that a logger of any module or process holds open now (Windows form): the
// first of the log's name and its numbered names that a writer holds; empty when none is.
// For clients, whose library keeps its own logger.
std::u16string LogFileInUse();

// Whether a message of this level reaches the file; the front-ends format only then.
bool GlobalLogAccepts(ULONG components, ULONG level);
// Writes an already formatted message through the process-wide logger; BO_E_NOTCREATED without one.
HRESULT WriteGlobalLog(ULONG components, ULONG level, const std::u16string& text);

template <class... A>
HRESULT LogWithLevel(ULONG components, ULONG level, const char16_t* format, const A&... args) {
  try {
    if (!GlobalLogAccepts(components, level)) return WriteGlobalLog(components, level, {});
    return WriteGlobalLog(components, level, plat::FormatW(format ? format : u"", args...));
  } catch (...) {
    return BO_E_BUSY;
  }
}
template <class... A>
HRESULT LogLevel2(const char16_t* format, const A&... args) {
  return LogWithLevel(0xFFFFFFFFu, 2, format, args...);
}
template <class... A>
HRESULT LogLevel1(const char16_t* format, const A&... args) {
  return LogWithLevel(0xFFFFFFFFu, 1, format, args...);
}
template <class... A>
HRESULT LogLevel0(const char16_t* format, const A&... args) {
  return LogWithLevel(0xFFFFFFFFu, 0, format, args...);
}
