#pragma once
// Scripted failures of the engine stand-in, so that tests reach the system's error paths
// through the real module. Each fault is a REG_DWORD under HKEY_CURRENT_USER
// "SOFTWARE\Tallowmere\Engine\Faults" (shared by every process and module that uses the same
// settings home):
//
//   "WriteAgainCount"      the next N block writes answer 10 (call again)
//   "StatusHeldRunning"    after the next operation ends, its progress still answers 13 for N
//                          polls (0xFFFFFFFF: for ever)
//   "DeviceNotReadyCount"  the next N readiness tests and disc requests answer "not ready"
//   "MediumFull"           nonzero: every medium reports no free blocks and writes fail full
//   "WrongDiscSignature"   nonzero: every disc reports this unique signature (another disc)
//
// Counted faults are used up one by one; a value of 0xFFFFFFFF never runs out.
#include "platform/Types.h"

class FaultInjection {
 public:
  static constexpr const char* kKey = "SOFTWARE\\Tallowmere\\Engine\\Faults";
  static constexpr const char* kWriteAgainCount = "WriteAgainCount";
  static constexpr const char* kStatusHeldRunning = "StatusHeldRunning";
  static constexpr const char* kDeviceNotReadyCount = "DeviceNotReadyCount";
  static constexpr const char* kMediumFull = "MediumFull";
  static constexpr const char* kWrongDiscSignature = "WrongDiscSignature";
  static constexpr DWORD kForever = 0xFFFFFFFFu;

  // True when the next block write is to answer 10 (one use of the count).
  bool TakeWriteAgain();
  // The number of polls an ending operation keeps answering 13 (the whole value is used).
  ULONG TakeStatusHeldRunning();
  // True when this readiness test is to fail (one use of the count).
  bool TakeDeviceNotReady();
  bool MediumFull();
  DWORD WrongDiscSignature();

  void Set(const char* name, DWORD value);
  void ClearAll();

 private:
  DWORD Read(const char* name);
  bool TakeOne(const char* name);
};

FaultInjection& Faults();
