#include "runtime/Locks.h"

#include <new>

SyncObject* CreateSyncObject(bool owner, bool shared, const char* name) {
  auto* object = new (std::nothrow) SyncObject;
  if (!object) return nullptr;
  bool named = name && *name;
  if (!shared && !named) {
    object->kind = kSyncCriticalSection;
    object->section = std::make_unique<plat::CriticalSection>();
    if (owner) object->section->Enter();
    return object;
  }
  object->kind = kSyncMutex;
  if (named) {
    object->mutex = plat::Mutex::OpenNamed(name, owner);
  } else {
    object->mutex = std::make_unique<plat::Mutex>(owner);
  }
  if (!object->mutex) {
    delete object;
    return nullptr;
  }
  return object;
}

bool DestroySyncObject(SyncObject* object) {
  if (!object) return false;
  object->kind = kSyncDestroyed;
  delete object;
  return true;
}

bool LockSyncObject(SyncObject* object, bool wait) {
  if (!object) return false;
  switch (object->kind) {
    case kSyncCriticalSection:
      object->section->Enter();
      return true;
    case kSyncMutex:
      return object->mutex->Wait(wait ? INFINITE : 0) == plat::WaitResult::Signaled;
    default:
      return false;
  }
}

bool UnlockSyncObject(SyncObject* object) {
  if (!object) return false;
  switch (object->kind) {
    case kSyncCriticalSection:
      object->section->Leave();
      return true;
    case kSyncMutex:
      return object->mutex->Release();
    default:
      return false;
  }
}
