#pragma once
// The process-wide list of every module handle loaded through any copy of the object
// runtime, so that each module can be told before modules start to go away. The list lives
// in POSIX shared memory named "~BOMMO_" plus the process id (mode 0600, no backing file),
// guarded by the named mutex "~BOMMN_" plus the process id; every module of the process has
// its own ModuleTable view of the same list.
#include <memory>
#include <string>

#include "platform/Module.h"
#include "platform/SharedMemory.h"
#include "runtime/Locks.h"

class ModuleTable {
 public:
  static constexpr ULONG kMaxModules = 254;

  // Shared layout: 64-bit slots, so handles keep their full width.
  struct SharedModuleList {
    uint64_t count;
    uint64_t handles[kMaxModules];
  };

  ModuleTable();
  ~ModuleTable();
  ModuleTable(const ModuleTable&) = delete;
  ModuleTable& operator=(const ModuleTable&) = delete;

  void Open();
  // Lists the handle once; a full table refuses further handles.
  void Add(plat::ModuleHandle module);
  // Calls "DllBoCleanUpBeforeUnload" (0, argument) in every listed module that is still
  // loaded and exports it, in listing order, holding the table's lock.
  void NotifyCleanUp(ULONG argument);
  ULONG Count();
  bool IsMapped() const { return m_view != nullptr; }

  static std::string MutexName(DWORD processId);
  static std::string MappingName(DWORD processId);

 private:
  SyncObject* m_lock = nullptr;
  std::unique_ptr<plat::SharedMemory> m_mapping;
  SharedModuleList* m_view = nullptr;  // points into m_mapping
  DWORD m_processId = 0;
};

// This module's view of the process-wide table (built on first use).
ModuleTable& TheModuleTable();

using DllBoCleanUpBeforeUnloadFn = HRESULT (*)(ULONG, ULONG);
using DllBoInitializeFn = HRESULT (*)(ULONG);
using DllBoGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
