#pragma once
// Helpers around the recording engine's devices: the device of a drive or a path, the check
// that the medium in a drive is the disc the system waits for, the engine track behind a
// CD-audio track file, the track file of a track number, and the copy of every attribute of
// one container into another. The engine root is the process-wide one (runtime/EngineRoot.h).
//
// Threads: any. CheckMediaInTray blocks its caller for up to about 66 seconds of the
// installed clock (platform/Clock.h), testing the cancel flag after every pause.
#include <string>

#include "engine/EngineDevices.h"
#include "runtime/AttributeContainer.h"

// The pause between two readiness tests or disc requests, and how many of each are made.
constexpr DWORD kMediaCheckPauseMs = 500;
constexpr ULONG kMediaCheckReadyRetries = 10;
constexpr ULONG kMediaCheckDiscRetries = 120;

// The engine root's GetDevice (letter); the device AddRef'd into out on success.
HRESULT GetDeviceForDrive(WCHAR letter, IDevice** device);
// The device of the drive a Windows-form path lies on, looked up in the drive table:
// E_FAIL for a null path or one without a drive letter, BO_E_NOTFOUND for a letter that is no drive.
HRESULT GetDeviceForPath(const char16_t* path, IDevice** device);
// True for the engine results the media check waits through (not ready, becoming ready,
// medium changed).
bool IsNotReadyResult(HRESULT result);
// 0 when the medium in the device is the expected disc (audio: by "Disc Unique Signature";
// data: by "Volume Label", case counting); BO_E_CANCELLED when the cancel source's cancel flag is set;
// BO_E_WRONGDISC for another disc or no disc information; BO_E_INVALIDARG for a null device or cancel source.
HRESULT CheckMediaInTray(IDevice* device, bool audio, const std::u16string& label, ULONG signature,
                         IAttributeContainer* cancel);
// The engine track of the disc in the path's drive whose "Track Number" is the number in
// the CD-audio track file at path (searched session by session); E_FAIL without a match.
HRESULT FindCdaTrack(const std::u16string& path, ITrack** track);
// The path of the CD-audio track file of track number in the drive's root folder, in *path
// when given. Files that are not track files are passed over; BO_E_CLIENTNOTREGISTERED without a match.
HRESULT FindCdaFileForTrack(WCHAR letter, ULONG number, std::u16string* path = nullptr);
// Copies every ULONG, BOOL, ULONG array, STRING and DATA value of source into target.
HRESULT CopyAttributes(IAttributeContainer* source, IAttributeContainer* target);
