/*
 * Answers each fault query from a registry value under the current user's key, read afresh on
 * every call, so a test can change a fault while the engine runs. Counted faults are read, tested
 * and lowered under one lock; the plain ones are a bare read. A missing value reads as 0, which
 * means no fault.
 */
#include "FaultInjection.h"

#include <mutex>

#include "platform/Registry.h"

namespace reg = plat::reg;

namespace {
std::mutex& FaultLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

FaultInjection& Faults() {
  static FaultInjection faults;
  return faults;
}

DWORD FaultInjection::Read(const char* name) {
  return reg::GetDword(reg::Hive::CurrentUser, kKey, name).value_or(0);
}

bool FaultInjection::TakeOne(const char* name) {
  std::lock_guard<std::mutex> guard(FaultLock());
  DWORD count = Read(name);
  if (count == 0) return false;
  // kForever is never lowered, so that fault keeps firing. A count of 2 fires twice, stored as 1
  // and then 0, and the third call returns false.
  if (count != kForever) reg::SetDword(reg::Hive::CurrentUser, kKey, name, count - 1);
  return true;
}

bool FaultInjection::TakeWriteAgain() { return TakeOne(kWriteAgainCount); }

bool FaultInjection::TakeDeviceNotReady() { return TakeOne(kDeviceNotReadyCount); }

ULONG FaultInjection::TakeStatusHeldRunning() {
  std::lock_guard<std::mutex> guard(FaultLock());
  DWORD polls = Read(kStatusHeldRunning);
  // One ending operation takes the whole value, so the next finds 0; kForever stays for all of
  // them.
  if (polls != 0 && polls != kForever) reg::SetDword(reg::Hive::CurrentUser, kKey, kStatusHeldRunning, 0);
  return polls;
}

bool FaultInjection::MediumFull() { return Read(kMediumFull) != 0; }

DWORD FaultInjection::WrongDiscSignature() { return Read(kWrongDiscSignature); }

DWORD FaultInjection::WriteDelayMs() { return Read(kWriteDelayMs); }

void FaultInjection::Set(const char* name, DWORD value) {
  std::lock_guard<std::mutex> guard(FaultLock());
  reg::SetDword(reg::Hive::CurrentUser, kKey, name, value);
}

void FaultInjection::ClearAll() {
  std::lock_guard<std::mutex> guard(FaultLock());
  reg::DeleteKey(reg::Hive::CurrentUser, kKey);
}
