#pragma once
// Log lines of the object runtime itself (worker threads, module loading). The runtime is
// linked into modules that have no logger, so its lines go to a sink that the logger installs
// while it exists; without a sink they are dropped.
#include <string>

#include "platform/Format.h"
#include "platform/Types.h"
#include "runtime/ResultCodes.h"

using RuntimeLogSink = HRESULT (*)(ULONG level, const std::u16string& text);

void SetRuntimeLogSink(RuntimeLogSink sink);
HRESULT RuntimeLogWrite(ULONG level, const std::u16string& text);
bool HasRuntimeLogSink();

template <class... A>
HRESULT RuntimeLog(ULONG level, std::u16string_view format, const A&... args) {
  if (!HasRuntimeLogSink()) return BO_E_NOTCREATED;
  return RuntimeLogWrite(level, plat::FormatW(format, args...));
}
template <class... A>
HRESULT RuntimeLog0(std::u16string_view format, const A&... args) {
  return RuntimeLog(0, format, args...);
}
template <class... A>
HRESULT RuntimeLog2(std::u16string_view format, const A&... args) {
  return RuntimeLog(2, format, args...);
}
