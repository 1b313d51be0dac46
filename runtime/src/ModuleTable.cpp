#include "runtime/ModuleTable.h"

#include <unistd.h>

#include "platform/Format.h"
#include "platform/LoadedModules.h"

std::string ModuleTable::MutexName(DWORD processId) { return plat::FormatA("%s%08X", "~BOMMN_", processId); }

std::string ModuleTable::MappingName(DWORD processId) { return plat::FormatA("%s%08X", "~BOMMO_", processId); }

ModuleTable::ModuleTable() : m_processId(static_cast<DWORD>(getpid())) {
  m_lock = CreateSyncObject(false, true, MutexName(m_processId).c_str());
  if (m_lock) Open();
}

ModuleTable::~ModuleTable() {
  // The shared list's name goes with the last view of the process (as a named mapping would).
  m_view = nullptr;
  m_mapping.reset();
  DestroySyncObject(m_lock);
  m_lock = nullptr;
}

void ModuleTable::Open() {
  if (!m_lock) return;
  SyncLock lock(m_lock);
  if (m_view) return;
  m_mapping = plat::SharedMemory::OpenOrCreate(MappingName(m_processId), sizeof(SharedModuleList));
  if (!m_mapping || m_mapping->Size() < sizeof(SharedModuleList)) {
    m_mapping.reset();
    return;
  }
  // A new list is zero-filled; one left by an earlier process with our id starts over too.
  m_view = static_cast<SharedModuleList*>(m_mapping->Data());
}

void ModuleTable::Add(plat::ModuleHandle module) {
  if (!m_lock || !m_view) return;
  SyncLock lock(m_lock);
  if (m_view->count >= kMaxModules) return;
  auto value = reinterpret_cast<uint64_t>(module);
  for (uint64_t i = 0; i < m_view->count; ++i)
    if (m_view->handles[i] == value) return;
  m_view->handles[m_view->count++] = value;
}

void ModuleTable::NotifyCleanUp(ULONG argument) {
  if (!m_lock || !m_view) return;
  SyncLock lock(m_lock);
  for (uint64_t i = 0; i < m_view->count && i < kMaxModules; ++i) {
    auto module = reinterpret_cast<plat::ModuleHandle>(m_view->handles[i]);
    // A module freed by another runtime stays listed: only call modules still loaded.
    if (!module || !plat::IsModuleLoaded(module)) continue;
    if (auto cleanUp = reinterpret_cast<DllBoCleanUpBeforeUnloadFn>(plat::GetProcAddress(module, "DllBoCleanUpBeforeUnload")))
      cleanUp(0, argument);
  }
}

ULONG ModuleTable::Count() {
  if (!m_lock || !m_view) return 0;
  SyncLock lock(m_lock);
  return static_cast<ULONG>(m_view->count);
}

ModuleTable& TheModuleTable() {
  static ModuleTable table;
  return table;
}
