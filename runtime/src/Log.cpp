#include "runtime/Log.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "runtime/InterfacePtr.h"
#include "runtime/Logger.h"
#include "runtime/MakeObject.h"
#include "runtime/ResultCodes.h"
#include "runtime/RuntimeLog.h"

namespace {

// The process-wide logger of this module. Creation is serialised by its own lock, so that the
// runtime's log lines written while the logger is being made (they find no logger yet) never
// wait for it; the pointer lock is held only to copy or swap the pointer.
// Constant-initialised and trivially destructible: usable at any point of start-up and
// shutdown, and nothing is left behind when the module is unloaded.
struct GlobalLogger {
  std::mutex createLock;
  std::mutex pointerLock;
  ILogger* logger = nullptr;  // one reference while set
  std::atomic<ULONG> level{0};
  std::atomic<bool> exists{false};
};

constinit GlobalLogger g_global;

GlobalLogger& Global() { return g_global; }

InterfacePtr<ILogger> CurrentLogger() {
  GlobalLogger& g = Global();
  std::lock_guard lock(g.pointerLock);
  return InterfacePtr<ILogger>(g.logger);
}

HRESULT RuntimeSink(ULONG level, const std::u16string& text) { return WriteGlobalLog(kLogAllComponents, level, text); }

}  // namespace

HRESULT CreateGlobalLogger() {
  GlobalLogger& g = Global();
  std::lock_guard create(g.createLock);
  if (g.exists.load()) return BO_OK;
  InterfacePtr<CLogger> logger;
  if (HRESULT hr = MakeObject<CLogger>(logger.Put()); hr != BO_OK) return hr;
  ULONG level = logger->Level();
  {
    std::lock_guard lock(g.pointerLock);
    g.logger = logger.Detach();
    g.level.store(level);
    g.exists.store(true);
  }
  SetRuntimeLogSink(&RuntimeSink);
  return BO_OK;
}

void ReleaseGlobalLogger() {
  GlobalLogger& g = Global();
  InterfacePtr<ILogger> old;
  {
    std::lock_guard lock(g.pointerLock);
    old.Attach(std::exchange(g.logger, nullptr));
    g.exists.store(false);
  }
  SetRuntimeLogSink(nullptr);
  old.Release();
}

HRESULT FlushGlobalLogger() {
  InterfacePtr<ILogger> logger = CurrentLogger();
  return logger ? logger->Flush() : BO_E_NOTCREATED;
}

std::u16string GlobalLogPath() {
  InterfacePtr<ILogger> logger = CurrentLogger();
  if (!logger) return {};
  return static_cast<CLogger*>(logger.Get())->Path();
}

bool GlobalLogAccepts(ULONG, ULONG level) {
  GlobalLogger& g = Global();
  return g.exists.load() && level <= g.level.load();
}

HRESULT WriteGlobalLog(ULONG components, ULONG level, const std::u16string& text) {
  InterfacePtr<ILogger> logger = CurrentLogger();
  if (!logger) return BO_E_NOTCREATED;
  return logger->Write(components, level, text.c_str());
}
