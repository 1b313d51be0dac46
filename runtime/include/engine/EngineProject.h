#pragma once
// Engine projects: the project interface the layouts share with the engine's projects, the
// engine data project (CLSID_EngineDataProject), the audio projects of kinds 2, 3 and 4
// (CLSID_EngineAudioProject2/3/4) with their track lists, and the engine writer
// (CLSID_EngineWriter) with its tracks.
#include "engine/EngineProgress.h"
#include "runtime/AttributeContainer.h"

struct ILayoutProject : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0xC8EA9079, 0x5562, 0x4ACC, {0xA4, 0x74, 0x59, 0xC9, 0xF2, 0xB4, 0xF7, 0xCC}};
  // 33: copies every attribute of source onto the project; the number copied.
  virtual ULONG CopyAllAttributes(IAttributeContainer* source) = 0;
  // 34 and 35: start the operation. The slot is in/out (the rule of EngineProgress.h): it may
  // hold the caller's progress object, which the project reports through when "Re-use Progress
  // interface" is set; otherwise the project hands out its own, AddRef'd for the caller, and
  // releases the caller's object it overwrites. The caller owns what the slot holds afterwards.
  virtual HRESULT PrepareForRecording(IProgress** progress) = 0;
  virtual HRESULT WriteToTargets(IProgress** progress) = 0;
  // 36
  virtual HRESULT RecordFinish() = 0;
};

// The engine data project (CLSID_EngineDataProject) writes one session of its tree onto the
// medium of the first device of its device collection (a virtual recorder): PrepareForRecording
// checks and lays out the tree (ISO 9660 + Joliet; new files from their "Long Path Name", or
// through their "Data Stream Pointer"; imported files stay at their "File and Folder extent
// array."), WriteToTargets writes on an engine thread, reporting "Length in Blocks" and
// "Processed Length in Blocks" on its progress, and commits; RecordFinish waits for it. Prepare
// refuses, with the node's path as the error entry's "Long Path Name": ENGINE_E_FILE_TOO_LARGE a file of
// 4 GiB or more, ENGINE_E_TOO_MANY_FOLDERS more than 65,535 folders, ENGINE_E_NAME_TOO_LONG a name longer than 103 UTF-16
// units, ENGINE_E_NAME_NOT_UCS2 a name beyond U+FFFF, ENGINE_E_TOO_DEEP more than 8 levels when the file-system
// settings' deep-directory flag is off, ENGINE_E_MEDIUM_FULL more blocks than the medium has free,
// ENGINE_E_MEDIUM_NOT_WRITABLE a closed medium (after asking for a writable one, below), ENGINE_E_WRITE_UNAVAILABLE a
// real drive. "Should Close Disc" closes the medium.
// The query an engine project (or the engine writer) sends its IQueryCallback clients, under
// AttrQueryType, when its target recorder holds a medium it cannot write (a closed disc, a
// loaded image, a disc that is not blank for an audio write): "Drive Letter" names the
// recorder and "Error Number" the refusal (ENGINE_E_MEDIUM_NOT_WRITABLE, BO_E_WRONGDISC). The
// client answers 0 once a medium is in (the recorder is checked again), BO_E_CANCELLED to give
// up; without a client that handles it the prepare fails with the refusal.
constexpr ULONG kQueryTypeWritableMedium = 0x29;

struct IProjectEngine : ILayoutProject {
  using Base = ILayoutProject;
  static constexpr GUID kIid = {0x7DFECDF5, 0xCAEA, 0x4816, {0x96, 0x63, 0x82, 0xB8, 0x96, 0x7F, 0x84, 0x6F}};
  // 37: the project's engine object, AddRef'd: for an engine data project (and the writer) its
  // file-system object (IFileSystemObject); BO_E_INVALIDARG for a null out.
  virtual HRESULT GetEngineObject(IBoUnknown** out) = 0;
};

// The id under which the audio layout hands out the result of its GetEngineObject.
constexpr IID IID_EngineObjectOfLayout = {0x74C64575, 0xD26F, 0x42A2, {0xBF, 0xEE, 0x85, 0x6F, 0xE6, 0xBC, 0x99, 0xBF}};

struct IEngineAudioProject : IProjectEngine {
  using Base = IProjectEngine;
  static constexpr GUID kIid = {0x5D7795D0, 0xCF5F, 0x410E, {0x85, 0x4A, 0x42, 0x72, 0x11, 0x65, 0xCF, 0x61}};
  // 38: kinds 3 and 4: the inner data project (an engine data project, IProjectEngine),
  // AddRef'd. Kind 2 has none: 3.
  virtual HRESULT GetInnerProject(IBoUnknown** out) = 0;
};
struct IEngineAudioProject2 : IEngineAudioProject {
  using Base = IEngineAudioProject;
  static constexpr GUID kIid = {0x18F33715, 0x6443, 0x45C3, {0x8A, 0x91, 0xC9, 0x03, 0x4C, 0x7A, 0xD1, 0xC5}};
};
struct IEngineAudioProject3 : IEngineAudioProject {
  using Base = IEngineAudioProject;
  static constexpr GUID kIid = {0x5374595A, 0xB97A, 0x48DB, {0xA6, 0xA2, 0xDA, 0x2E, 0xFD, 0x50, 0x3B, 0xDD}};
};
struct IEngineAudioProject4 : IEngineAudioProject {
  using Base = IEngineAudioProject;
  static constexpr GUID kIid = {0x8BD88369, 0xB80D, 0x4C91, {0x86, 0x5A, 0x03, 0xA5, 0xFA, 0x39, 0xD9, 0xB7}};
};

// The engine tracks of an audio project. Each track is an attribute container that also
// answers ICallbackRegistration (its data source registers there).
struct IEngineTrackList : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0x15A2E1C6, 0x318C, 0x4E5C, {0x92, 0xC2, 0x4A, 0x36, 0xCA, 0xD2, 0x96, 0xCF}};
  // A new track at index (0xFFFFFFFF or the count appends), AddRef'd into track when not null;
  // BO_E_OUTOFRANGE for an index beyond the list.
  virtual HRESULT InsertTrack(ULONG index, IAttributeContainer** track) = 0;
  // 8 beyond the list.
  virtual HRESULT RemoveTrack(ULONG index) = 0;
  virtual HRESULT GetTrack(ULONG index, IAttributeContainer** track) = 0;
  virtual ULONG GetTrackCount() = 0;
};

// A track of the engine writer: track 0 is the file-system track ("Reserved" TRUE, "Length in
// Blocks" the blocks reserved for the file system, "Data Mode" 20), track 1 the data track.
// After the writer's PrepareForRecording each carries "Estimated Start Write Address for this
// track" and "Maximum Length" (blocks it may take); the data track also "I/O (read/write) Max
// Buffer Length In Bytes" (the recorder's write-buffer setting, a multiple of 2048).
struct IWriterTrack : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0xBCBA773D, 0xF910, 0x4E83, {0x9C, 0x99, 0x0A, 0x9C, 0x80, 0xEA, 0x0D, 0xEC}};
  // 33: the data track's first engine buffer and its size in blocks (12 before the writer is
  // prepared; ENGINE_E_OUTSIDE_TRACK on the file-system track).
  virtual HRESULT GetWriteBuffer(BYTE** buffer, ULONG* blocks) = 0;
  // 34: writes blocks from buffer at address (at most one buffer's worth) and lends the next
  // buffer to fill in *nextBuffer. 10: the engine is not ready for the blocks yet ("Write Again
  // Count" fault), call again with the same blocks; BO_E_CANCELLED once the cancel request (0x7C) is set on
  // the write operation's progress; ENGINE_E_OUTSIDE_TRACK outside the data track or on the file-system
  // track; 12 before WriteToTargets or after CloseTrack.
  virtual HRESULT WriteBlocks(BYTE* buffer, ULONG blocks, ULONG address, BYTE** nextBuffer, ULONG waitMs) = 0;
  // 35: waits up to waitMs: BO_S_RUNNING while the track is busy (the file-system track until its file
  // system is built and the data track closed; under the "StatusHeldRunning" fault for that
  // many more polls), 0 when it is ready or done, the session's failure after one; BO_E_NOTREADY before
  // the write was started.
  virtual HRESULT GetStatus(ULONG waitMs) = 0;
};

// The engine writer (CLSID_EngineWriter, created as ILayoutProject): the system's disc writer
// streams a session through it. Its attributes are those of its file-system object
// (GetEngineObject), whose tree lists the session's files where they lie: every file node
// carries "File and Folder extent array." (16 bytes: 64-bit length, 32-bit first block,
// 32-bit 0), in this session's data track or in an earlier session. The calls in order:
// Initialize; CreateTrack twice; PrepareForRecording (the session's place on the first target
// device's medium; the tracks' addresses); WriteToTargets (progress): the write operation
// runs; WriteBlocks into the data track; BuildFileSystem; CloseTrack (data track);
// WriteFileSystemTrack: the operation ends with BO_OK; RecordFinish commits the session (the
// medium shows it from then on). A write that does not get that far commits nothing and its
// operation ends with an error: BO_E_CANCELLED on the cancel request, ENGINE_E_WRITE_INCOMPLETE when the data track is
// released (its last reference other than the writer's) before it was closed, or when
// RecordFinish comes first.
struct IEngineWriter : IProjectEngine {
  using Base = IProjectEngine;
  static constexpr GUID kIid = {0x27861F53, 0x1DDF, 0x41EB, {0x9D, 0x55, 0x3B, 0x03, 0x91, 0xF2, 0x33, 0x4E}};
  // 38: 0 on a new writer.
  virtual HRESULT Initialize() = 0;
  // 39: a new track, AddRef'd: the first is the file-system track, the second the data track;
  // BO_E_NOTSUPPORTED for a third.
  virtual HRESULT CreateTrack(IWriterTrack** track) = 0;
  // 40: the track at index, AddRef'd; 8 beyond them.
  virtual HRESULT GetTrack(ULONG index, IWriterTrack** track) = 0;
  // 41: lays the ISO 9660 + Joliet file system of the tree over the written extents (the
  // session's volume ends at nextWriteAddress). The prepare refusals of the engine data project
  // apply (ENGINE_E_FILE_TOO_LARGE to ENGINE_E_TOO_DEEP); a file without extent ENGINE_E_NO_EXTENT, one outside the data
  // written ENGINE_E_OUTSIDE_TRACK, a file system larger than the reserved track ENGINE_E_FILE_SYSTEM_TOO_LARGE.
  virtual HRESULT BuildFileSystem(ULONG fileSystemTrackStart, ULONG nextWriteAddress) = 0;
  // 42: writes the built file system into its track; the write operation then ends with BO_OK.
  virtual HRESULT WriteFileSystemTrack(IWriterTrack* fileSystemTrack, ULONG startAddress) = 0;
  // 43: closes a track; the data track's end is nextWriteAddress.
  virtual HRESULT CloseTrack(IWriterTrack* track, ULONG nextWriteAddress) = 0;
};
