/*
 * Passes log text to one process-wide sink, held in an atomic pointer; without a sink, writes
 * return BO_E_NOTCREATED.
 */
#include "runtime/ResultCodes.h"
#include "runtime/RuntimeLog.h"

#include <atomic>

namespace {
std::atomic<RuntimeLogSink> g_sink{nullptr};
}

void SetRuntimeLogSink(RuntimeLogSink sink) { g_sink.store(sink); }

bool HasRuntimeLogSink() { return g_sink.load() != nullptr; }

HRESULT RuntimeLogWrite(ULONG level, const std::u16string& text) {
  RuntimeLogSink sink = g_sink.load();
  return sink ? sink(level, text) : BO_E_NOTCREATED;
}
