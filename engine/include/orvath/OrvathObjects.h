#pragma once
// The recording-engine stand-in linked statically (tests, benchmarks): the module's class
// factory without the module, and the registry values the stand-in reads. Objects are used
// through the engine interfaces (engine/*.h) only.
#include "platform/Types.h"

// Makes the class clsid, as the module's DllBoGetClassObject does, and answers QueryInterface
// for iid into out: 4 for a null out, BO_E_NOTFOUND for a class the engine does not serve; out stays null
// on every failure. The process has one engine root, as a process with the module loaded has.
HRESULT OrvathCreateObject(REFCLSID clsid, REFIID iid, void** out);

// Typed form: OrvathCreate<IProgress>(CLSID_Progress, progress.Put()).
template <class I>
HRESULT OrvathCreate(REFCLSID clsid, I** out) {
  return OrvathCreateObject(clsid, I::kIid, reinterpret_cast<void**>(out));
}

namespace orvath {

// The engine's settings under HKEY_CURRENT_USER: the default language and the log file.
constexpr const char* kSettingsKey = "SOFTWARE\\Tallowmere\\Engine\\Settings";
constexpr const char* kLanguageValue = "Default Language ID";  // REG_DWORD
constexpr const char* kLogFilenameValue = "Log Filename";      // REG_SZ
// Blocks an audio track hands over per read during an audio write (1 to 1000; default 32).
constexpr const char* kAudioBlocksPerReadValue = "Audio Blocks Per Read";  // REG_DWORD

// Scripted failures, each a REG_DWORD under HKEY_CURRENT_USER kFaultsKey (shared by every
// process and module that uses the same settings home):
//   kWriteAgainCount      the next N block writes answer BO_E_CALLAGAIN (call again)
//   kStatusHeldRunning    after the next operation ends, its progress still answers BO_S_RUNNING for N
//                         polls (kForever: for ever)
//   kDeviceNotReadyCount  the next N readiness tests and disc requests answer "not ready"
//   kMediumFull           nonzero: every medium reports no free blocks and writes fail full
//   kWrongDiscSignature   nonzero: every disc reports this unique signature (another disc)
//   kWriteDelayMs         every write of blocks to a recorder's image first waits N ms (a slow
//                         medium, so that a client can cancel while a write is under way)
//   kInsertTrackFailCount the next N track insertions of an audio project answer BO_E_BUSY
//   kRemoveTrackFailCount the next N track removals of an audio project answer BO_E_BUSY
//   kDeviceBusyCount      the next N takes of a device for reading answer "not ready"
// Counted faults are used up one by one; kForever never runs out.
constexpr const char* kFaultsKey = "SOFTWARE\\Tallowmere\\Engine\\Faults";
constexpr const char* kWriteAgainCount = "WriteAgainCount";
constexpr const char* kStatusHeldRunning = "StatusHeldRunning";
constexpr const char* kDeviceNotReadyCount = "DeviceNotReadyCount";
constexpr const char* kMediumFull = "MediumFull";
constexpr const char* kWrongDiscSignature = "WrongDiscSignature";
constexpr const char* kWriteDelayMs = "WriteDelayMs";
constexpr const char* kInsertTrackFailCount = "InsertTrackFailCount";
constexpr const char* kRemoveTrackFailCount = "RemoveTrackFailCount";
constexpr const char* kDeviceBusyCount = "DeviceBusyCount";
// An audio write fails with ENGINE_E_WRITE_FAILED once this many blocks were written.
constexpr const char* kAudioFailAfterBlocks = "AudioFailAfterBlocks";
constexpr DWORD kForever = 0xFFFFFFFFu;

}  // namespace orvath
