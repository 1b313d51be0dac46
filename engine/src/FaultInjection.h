#pragma once
// Scripted failures of the engine stand-in, so that tests reach the system's error paths
// through the real module: registry values, named and described in orvath/OrvathObjects.h.
#include "orvath/OrvathObjects.h"
#include "platform/Types.h"

class FaultInjection {
 public:
  static constexpr const char* kKey = orvath::kFaultsKey;
  static constexpr const char* kWriteAgainCount = orvath::kWriteAgainCount;
  static constexpr const char* kStatusHeldRunning = orvath::kStatusHeldRunning;
  static constexpr const char* kDeviceNotReadyCount = orvath::kDeviceNotReadyCount;
  static constexpr const char* kMediumFull = orvath::kMediumFull;
  static constexpr const char* kWrongDiscSignature = orvath::kWrongDiscSignature;
  static constexpr const char* kWriteDelayMs = orvath::kWriteDelayMs;
  static constexpr DWORD kForever = orvath::kForever;

  // True when the next block write is to answer BO_E_CALLAGAIN (one use of the count).
  bool TakeWriteAgain();
  // The number of polls an ending operation keeps answering BO_S_RUNNING (the whole value is used).
  ULONG TakeStatusHeldRunning();
  // True when this readiness test is to fail (one use of the count).
  bool TakeDeviceNotReady();
  bool MediumFull();
  DWORD WrongDiscSignature();
  DWORD WriteDelayMs();
  // True when this track insertion or removal of an audio project is to fail (one use).
  bool TakeInsertTrackFailure() { return TakeOne(orvath::kInsertTrackFailCount); }
  bool TakeRemoveTrackFailure() { return TakeOne(orvath::kRemoveTrackFailCount); }
  // True when this take of a device for reading is to fail (one use).
  bool TakeDeviceBusy() { return TakeOne(orvath::kDeviceBusyCount); }

  void Set(const char* name, DWORD value);
  void ClearAll();

 private:
  DWORD Read(const char* name);
  bool TakeOne(const char* name);
};

FaultInjection& Faults();
