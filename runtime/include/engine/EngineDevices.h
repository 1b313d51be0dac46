#pragma once
// The engine root, devices, discs, sessions, tracks and the two readers.
//
// A device is a drive of the drive table: a virtual recorder of the stand-in or a real
// optical drive. Its disc (GetDiscInfo) holds the sessions and tracks of the medium; the disc
// also answers GetInterface (ITrack, index) with its tracks across sessions.
#include "engine/EngineProgress.h"
#include "runtime/AttributeContainer.h"
#include "runtime/Units.h"

struct IDevice;
struct IDisc;
struct ISession;
struct ITrack;
struct IDeviceCollection;

// Device controls (IDevice::Control).
constexpr ULONG kDeviceControlEject = 2;
constexpr ULONG kDeviceControlLock = 5;
constexpr ULONG kDeviceControlUnlock = 6;
// IDevice::SetOption: the drive's file system off (0) or on (1).
constexpr ULONG kDeviceOptionFileSystem = 0x1FE;
// IEngineRoot::SetOption: a verification runs (0) or has ended (1).
constexpr ULONG kRootOptionVerification = 0x208;
// Read mode of CD-DA blocks (IDevice::SetReadMode).
constexpr ULONG kReadModeCdda = 10;
// Kind of the reader objects made by discs and tracks.
constexpr ULONG kReaderObjectKind = 0x9B;

struct IEngineRoot : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0xFAE37810, 0xD786, 0x49B8, {0xB8, 0x51, 0x75, 0x92, 0x27, 0x2B, 0xB1, 0xAD}};
  // 33: every device of the drive table, AddRef'd.
  virtual HRESULT GetDeviceCollection(IDeviceCollection** devices) = 0;
  // 34: reads the drive table again.
  virtual HRESULT Refresh() = 0;
  // 35: the device of a drive letter (either case), AddRef'd; BO_E_NOTFOUND when the letter is no drive.
  virtual HRESULT GetDevice(WCHAR driveLetter, IDevice** device) = 0;
  // 36: the device at index of the drive table, AddRef'd.
  virtual HRESULT GetDeviceByIndex(ULONG index, IDevice** device) = 0;
  // 37: writes the root's settings attributes to the registry.
  virtual HRESULT SaveSettings() = 0;
  // 38: an engine-wide option (kRootOptionVerification, 0, 0 or 1).
  virtual HRESULT SetOption(ULONG option, ULONG value, ULONG state) = 0;
};

struct IDevice : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0x73A8A94B, 0x8FF2, 0x4EFF, {0x93, 0x51, 0x36, 0x3B, 0xB7, 0x88, 0x36, 0x5A}};
  // 33: 0 when the unit is ready; a not-ready result otherwise.
  virtual HRESULT TestUnitReady() = 0;
  // 34: (1, 0, 0, 0, 0, 0) takes the device for reading, all zeros frees it.
  virtual HRESULT Acquire(ULONG take, ULONG a, ULONG b, ULONG c, ULONG d, ULONG e) = 0;
  // 35: reads the medium's state again.
  virtual HRESULT Refresh() = 0;
  // 36: the device's index in the drive table.
  virtual HRESULT GetDeviceIndex(ULONG* index) = 0;
  // 37: a device option (kDeviceOptionFileSystem, 0, 0 or 1).
  virtual HRESULT SetOption(ULONG option, ULONG value, ULONG state) = 0;
  // 38: the disc in the drive, AddRef'd; a not-ready or no-medium result otherwise.
  virtual HRESULT GetDiscInfo(IDisc** disc) = 0;
  // 39: the current read mode.
  virtual HRESULT GetReadMode(ULONG* dataMode, ULONG* blockSize) = 0;
  // 40: a tray control: kDeviceControlEject, kDeviceControlLock or kDeviceControlUnlock.
  virtual HRESULT Control(ULONG code) = 0;
  // 41: whether the device is taken for reading.
  virtual HRESULT IsAcquired(BOOL* taken) = 0;
  // 42: the read mode of the following reads (kReadModeCdda, kAudioBlockBytes).
  virtual HRESULT SetReadMode(ULONG dataMode, ULONG blockSize) = 0;
  // 43: reads count blocks from the disc address into buffer (count × block size bytes).
  virtual HRESULT ReadBlocks(ULONG address, ULONG count, BYTE* buffer) = 0;
  // 44: ends reading.
  virtual HRESULT EndRead() = 0;
};

struct IDeviceCollection : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0xCD87FF5F, 0xF599, 0x476F, {0xB6, 0x6E, 0x9B, 0x7A, 0x8E, 0x60, 0xB6, 0x1C}};
  // 33: appends a target device (a device already listed is not added twice).
  virtual HRESULT Add(IDevice* device, ULONG flags) = 0;
  // 34: removes a target device.
  virtual HRESULT Remove(IDevice* device) = 0;
  // 35: removes every target device; the collection's attributes stay (a method of its own,
  // not IAttributeContainer::Clear, which would empty them).
  virtual HRESULT RemoveAllItems() = 0;
  // 36: the target device at index, AddRef'd; 8 beyond the list.
  virtual HRESULT GetItem(ULONG index, IDevice** device) = 0;
  // 37: forgets the source entry at index (the targets stay); 8 beyond the list.
  virtual HRESULT ForgetSource(ULONG index) = 0;
  // 38: the number of source devices.
  virtual ULONG GetSourceCount() = 0;
  // 39: the source device at index, AddRef'd.
  virtual HRESULT GetSourceItem(ULONG index, IDevice** device) = 0;
  // 40: registers a source device (read from during the operation); its index in *index.
  virtual HRESULT AddSource(IDevice* device, ULONG flags, ULONG* index) = 0;
  // 41: whether the source devices are reserved.
  virtual HRESULT IsReserved(BOOL* reserved) = 0;
  // 42: removes the source device at index; 8 beyond the list.
  virtual HRESULT RemoveSource(ULONG index) = 0;
  // 43: reserves (1) or frees (0) every source device.
  virtual HRESULT ReserveSources(BOOL reserve) = 0;
};

struct IDisc : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0xC8868379, 0x45FD, 0x4A19, {0xBC, 0x4E, 0x0A, 0xCF, 0xB0, 0x58, 0x21, 0x3B}};
  // 33: the session at index ("Session Count"), AddRef'd.
  virtual HRESULT GetSession(ULONG index, ISession** session) = 0;
  // 34: kReaderObjectKind: a disc track reader (IEngineReader) that writes a CD track as a
  // WAV file, AddRef'd.
  virtual HRESULT CreateDiscObject(ULONG kind, IBoUnknown** object) = 0;
};

struct ISession : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0x8800EFBB, 0xC447, 0x4B7C, {0xB5, 0xEF, 0x4E, 0xF3, 0x3F, 0x54, 0x18, 0x1C}};
  // 33: the track at index within the session ("Track Count"), AddRef'd.
  virtual HRESULT GetTrack(ULONG index, ITrack** track) = 0;
};

struct ITrack : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0x6AC456B1, 0x5467, 0x4488, {0xA1, 0x07, 0x90, 0xBB, 0x11, 0xCE, 0x6E, 0xA3}};
  // 33: kReaderObjectKind: a track data reader (IEngineReader) that feeds the track's blocks
  // to a registered IDataOutputCallback, AddRef'd.
  virtual HRESULT CreateTrackObject(ULONG kind, IBoUnknown** object) = 0;
};

// The track data reader and the disc track reader: configured through attributes, sinks
// registered through ICallbackRegistration, then PrepareRun and Run.
struct IEngineReader : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0xA6485730, 0xF112, 0x46A1, {0xA5, 0x45, 0xE7, 0xC4, 0xC8, 0xC0, 0x2E, 0xD9}};
  // 33: readies the run; the run's progress object goes into the in/out slot when it is not
  // null (the rule of EngineProgress.h: with "Re-use Progress interface" set the caller's
  // object stays; otherwise the reader's own replaces it, and the overwritten one is released).
  virtual HRESULT PrepareRun(IProgress** progress) = 0;
  // 34: runs (the first call) or waits up to waitMs: BO_S_RUNNING while the run goes on, else its result.
  // Run (0) polls.
  virtual HRESULT Run(ULONG waitMs) = 0;
};

// The sink a track data reader feeds (registered on the reader under this id).
struct IDataOutputCallback : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0xAE29FFB0, 0x5A07, 0x452D, {0xB4, 0xB8, 0x1A, 0x29, 0x19, 0xDC, 0x44, 0x96}};
  virtual HRESULT BeginData(IBoUnknown* sender, ULONG reserved) = 0;
  virtual HRESULT PushData(IBoUnknown* sender, ULONG reserved, const BYTE* buffer, ULONG blocks) = 0;
  virtual HRESULT EndData(IBoUnknown* sender, ULONG reserved) = 0;
};
