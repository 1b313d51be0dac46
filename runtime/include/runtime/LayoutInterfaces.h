#pragma once
// The layouts' own client interfaces, beyond the project interfaces they share with the
// engine's projects (engine/EngineProject.h).
#include "engine/EngineProject.h"

// The data layout (CLSID_DataLayout). The three posting calls return at once with whether the
// work was posted; its result reaches the client through the progress object, whose slot
// follows the in/out rule of EngineProgress.h.
struct IDataLayout : IProjectEngine {
  using Base = IProjectEngine;
  static constexpr GUID kIid = {0xA39397DF, 0xC0F9, 0x4422, {0x9E, 0x29, 0x16, 0x35, 0x3A, 0x8C, 0x7B, 0xD3}};
  // Loads a project file; BO_E_BUSY for a null path.
  virtual HRESULT LoadProject(const char16_t* path, IProgress** progress) = 0;
  // Saves the project to path (null: the save answers BO_E_BUSY on the progress object).
  virtual HRESULT SaveProject(const char16_t* path, IProgress** progress) = 0;
  // Imports the last data session of the disc into the layout tree.
  virtual HRESULT ImportSession(IBoUnknown* disc, IProgress** progress) = 0;
  // The number of discs of capacity blocks the project needs; BO_E_INVALIDARG for a null count.
  virtual HRESULT GetNumberOfDiscs(ULONG* count, ULONG capacity, ULONG value, ULONG* extra) = 0;
};

// The data layout's disc verification, got through the layout's GetInterface
// (IDataLayoutVerify, 0): a new verifier each time, holding a reference to the layout. Call
// SetupVerify before a disc project is written (it switches the project's eject settings off,
// so that the disc stays in the recorders) and Verify after the write, before the layout's
// finish (which deletes cached copies). A null project is the layout's own engine project.
// Both run on the caller's thread; Verify blocks it for the whole read-back. Mismatches and
// unreadable files become error entries of SetupVerify's progress object ("Error String" the
// text, "Long Path Name" the disc or source path, the recorder as IDevice). A wrong disc is
// asked for through the layout's query clients (callback type 5000, subtype 5, the device,
// "Volume Label"); only an answer with AttrCallbackAccepted TRUE checks again.
// Verify answers 0 when every file matched on every recorder holding the disc; else the first
// failure: BO_E_VERIFYCONTENT, BO_E_VERIFYSIZE, BO_E_VERIFYDATE, BO_E_WRITEFAILED, BO_E_CANCELLED
// (also: nothing could be verified), BO_E_NOTIMPLEMENTED (the layout writes its discs itself:
// compressed or hard-disk projects), BO_E_NOTFOUND without SetupVerify.
struct IDataLayoutVerify : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0xAA2F787B, 0xE20E, 0x4EF2, {0x8C, 0xA6, 0x7A, 0x51, 0xBF, 0xDE, 0xEE, 0x91}};
  virtual HRESULT SetupVerify(ILayoutProject* project, IProgress* progress) = 0;
  virtual HRESULT Verify(ILayoutProject* project) = 0;
};

// The backup layout (CLSID_BackupLayout): a data layout whose contents go out as a chain of
// sessions. Initialize starts a new backup; an existing one is loaded through IDataLayout's
// LoadProject with the path of its "LAYOUT.kfl". Initialize, EditFirstLevelDir and the
// synchronous CheckBackupTarget answer BO_E_BUSY while an operation of the layout is posted,
// runs, or a prepared session waits for its finish.
struct IBackupLayout : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0x4AD7D60C, 0xE4A1, 0x4A4D, {0x85, 0xF4, 0x86, 0x60, 0xE2, 0x63, 0x15, 0xF9}};
  // The number of the session being prepared, from 1.
  virtual ULONG GetSessionNumber() = 0;
  // A new backup in workFolder (Windows form; its last component is the name): the folder is
  // made level by level (BO_E_FOLDERNOTCREATED when it cannot be), session 1 of type type.
  // BO_E_INVALIDARG for a name that is not one plain path component.
  virtual HRESULT Initialize(const char16_t* workFolder, const char16_t* name, ULONG type) = 0;
  // The first-level source folders: operation 0 empties the list, 1 adds path (or finds it)
  // and sets its exclusions to the count texts, 2 removes path; 3 answers BO_E_NOTIMPLEMENTED;
  // any other changes nothing.
  virtual HRESULT EditFirstLevelDir(ULONG operation, const char16_t* path, const char16_t* text, ULONG count,
                                    const char16_t* const* exclusions) = 0;
  // For a path: its exclusions (count 0 and a null array when it is not listed); for a null or
  // empty path: every entry's path. Strings and array from the shared allocator.
  virtual HRESULT GetFirstLevelDirInfo(const char16_t* path, ULONG* count, char16_t*** array) = 0;
  // Whether the sources changed since the last written session (AttrSourcesChanged, the size
  // in AttrEstimateProjectSize), the backup loaded from projectFile first. Synchronous, or
  // posted to the worker, which ends after it (asynchronous; the progress object reports).
  virtual HRESULT CheckBackupTarget(const char16_t* projectFile, BYTE asynchronous) = 0;
  // Rewrites the [ApplicationSettings] section of the work folder's "LAYOUT.kfl".
  virtual HRESULT WriteLayoutKfl() = 0;
};

// Steps of a data layout's prepare, in the progress object's ATTR_CURRENT_PROGRESS_PHASE while
// they run: the validation and the features (the layout of the discs), and before them the
// steps of a backup layout's session: its earlier sessions' layout files read, the source
// folders scanned, the two compared, the discs counted over the session's tree, the backup's
// project files written.
constexpr ULONG kPhaseBackupChainLoad = 210;
constexpr ULONG kPhaseBackupScan = 211;
constexpr ULONG kPhaseBackupCompare = 212;
constexpr ULONG kPhaseBackupDiscCount = 213;
constexpr ULONG kPhaseBackupSave = 214;
constexpr ULONG kPhaseValidation = 230;
constexpr ULONG kPhaseFeatures = 240;

// The callback type (AttrQueryType) of the queries a data layout sends its clients, and the
// question of the layout's own writer for the next disc's medium: the recorder as IDevice,
// the disc number wanted in AttrCallbackValue, and in AttrCallbackExtra 0 or the code for
// which the medium in the tray was refused. The answer: BO_OK once a medium is loaded (the
// layout checks it again), BO_E_CANCELLED to cancel the write, BO_E_NOTHANDLED to stop after
// the disc written (the write then answers BO_E_MOREDISCS; the next write continues there).
constexpr ULONG kDataLayoutQueryType = 5000;
constexpr ULONG kQueryNextMedium = 6;
