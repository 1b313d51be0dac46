#pragma once
// CManager: the one manager object of the process. It is made on the first request for
// CLSID_Manager, kept in a process-wide holder (made under its lock, so two first requests on
// two threads still make one object) and released by the library's detach work.
//
// Threads: any client thread; the object keeps no state of its own (the password store locks
// its file, each conversion works in a private folder).
#include "runtime/ManagerInterface.h"
#include "runtime/Object.h"

class CManager : public CObject<CManager, IManager> {
 public:
  static constexpr const char16_t* kClassName = u"CManager";

  void* Alloc(ULONG bytes) override;
  HRESULT Free(void* p) override;
  HRESULT RemoveBackupPassword(const char16_t* name) override;
  HRESULT ConvertLegacyProject(const char16_t* name, const char16_t* sourceBase, const char16_t* targetBase) override;
};

// The served-class create function: the process's manager, made when there is none yet,
// answering iid into out.
HRESULT CreateManager(REFIID iid, void** out);
// Detach work: drops the kept manager; the next request makes a new one.
void ReleaseManager();
