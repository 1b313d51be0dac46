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

struct IProjectEngine : ILayoutProject {
  using Base = ILayoutProject;
  static constexpr GUID kIid = {0x7DFECDF5, 0xCAEA, 0x4816, {0x96, 0x63, 0x82, 0xB8, 0x96, 0x7F, 0x84, 0x6F}};
  // 37: the project's engine object, AddRef'd: for an engine data project (and the writer) its
  // file-system object (IFileSystemObject); 4 for a null out.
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
  // 8 for an index beyond the list.
  virtual HRESULT InsertTrack(ULONG index, IAttributeContainer** track) = 0;
  // 8 beyond the list.
  virtual HRESULT RemoveTrack(ULONG index) = 0;
  virtual HRESULT GetTrack(ULONG index, IAttributeContainer** track) = 0;
  virtual ULONG GetTrackCount() = 0;
};

// A track of the engine writer: the file-system track and the data track of a disc.
struct IWriterTrack : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0xBCBA773D, 0xF910, 0x4E83, {0x9C, 0x99, 0x0A, 0x9C, 0x80, 0xEA, 0x0D, 0xEC}};
  // 33: the first engine buffer and its size in blocks.
  virtual HRESULT GetWriteBuffer(BYTE** buffer, ULONG* blocks) = 0;
  // 34: writes blocks from buffer at address; the next buffer to fill goes to nextBuffer.
  // 10: the engine is not ready for the blocks yet, call again.
  virtual HRESULT WriteBlocks(BYTE* buffer, ULONG blocks, ULONG address, BYTE** nextBuffer, ULONG waitMs) = 0;
  // 35: 13 while the track is busy, else its result.
  virtual HRESULT GetStatus(ULONG waitMs) = 0;
};

struct IEngineWriter : IProjectEngine {
  using Base = IProjectEngine;
  static constexpr GUID kIid = {0x27861F53, 0x1DDF, 0x41EB, {0x9D, 0x55, 0x3B, 0x03, 0x91, 0xF2, 0x33, 0x4E}};
  // 38
  virtual HRESULT Initialize() = 0;
  // 39: a new track, AddRef'd.
  virtual HRESULT CreateTrack(IWriterTrack** track) = 0;
  // 40: the track at index, AddRef'd.
  virtual HRESULT GetTrack(ULONG index, IWriterTrack** track) = 0;
  // 41: lays the file system over the written extents.
  virtual HRESULT BuildFileSystem(ULONG fileSystemTrackStart, ULONG nextWriteAddress) = 0;
  // 42
  virtual HRESULT WriteFileSystemTrack(IWriterTrack* fileSystemTrack, ULONG startAddress) = 0;
  // 43
  virtual HRESULT CloseTrack(IWriterTrack* track, ULONG nextWriteAddress) = 0;
};
