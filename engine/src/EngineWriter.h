#pragma once
// CEngineWriter (CLSID_EngineWriter): the engine object through which the system's disc writer
// streams a session itself. Its attributes are those of its file-system object (as with the
// engine data project); its tree lists the session's files at their extents ("File and Folder
// extent array.", 16 bytes: 64-bit length, 32-bit first block, 32-bit 0).
//
// The calls, in the order the disc writer makes them:
//   Initialize; CreateTrack twice: track 0 the file-system track ("Reserved" TRUE, "Length in
//   Blocks" its reserve), track 1 the data track; PrepareForRecording: the session's place on
//   the first target's medium, each track's "Estimated Start Write Address for this track",
//   the data track's "Maximum Length" and its "I/O (read/write) Max Buffer Length In Bytes"
//   (the recorder's write-buffer setting, a multiple of 2048); WriteToTargets (progress): the
//   write operation starts and the data track answers GetStatus 0; GetWriteBuffer and
//   WriteBlocks into the data track only (10: call again, under "WriteAgainCount"); then
//   BuildFileSystem (file-system track start, next write address) over the tree, CloseTrack
//   (data track, next address), WriteFileSystemTrack: the operation ends with BO_OK.
//   RecordFinish commits the session (volume descriptors to block 16, then the medium's state).
// An unfinished write ends the operation with an error and commits nothing: the cancel request
// (0x7C) on its progress gives BO_E_CANCELLED; the data track released unclosed gives ENGINE_E_WRITE_INCOMPLETE.
//
// Threads: the disc writer's thread calls; the operation's watcher thread ends the operation
// on a cancel request. m_state->lock guards the session state; no lock is held while another
// object (progress, device, sink) is called.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "CallbackSinks.h"
#include "EngineObject.h"
#include "FileSystemObject.h"
#include "engine/EngineProject.h"
#include "platform/Thread.h"

struct WriterSessionState;
class CWriterTrack;

class CEngineWriter : public CDelegatingObject<CEngineWriter, IEngineWriter, ICallbackRegistration> {
 public:
  static constexpr const char16_t* kClassName = u"CEngineWriter";

  CEngineWriter();
  ~CEngineWriter() override;

  HRESULT InternalQueryInterface(REFIID iid, void** out) override;
  ENGINE_CALLBACK_REGISTRATION

  ULONG CopyAllAttributes(IAttributeContainer* source) override;
  HRESULT PrepareForRecording(IProgress** progress) override;
  HRESULT WriteToTargets(IProgress** progress) override;
  HRESULT RecordFinish() override;
  HRESULT GetEngineObject(IBoUnknown** out) override;
  HRESULT Initialize() override;
  HRESULT CreateTrack(IWriterTrack** track) override;
  HRESULT GetTrack(ULONG index, IWriterTrack** track) override;
  HRESULT BuildFileSystem(ULONG fileSystemTrackStart, ULONG nextWriteAddress) override;
  HRESULT WriteFileSystemTrack(IWriterTrack* fileSystemTrack, ULONG startAddress) override;
  HRESULT CloseTrack(IWriterTrack* track, ULONG nextWriteAddress) override;

 private:
  void StopWatcher();

  InterfacePtr<CFileSystemObject> m_fileSystem;
  std::shared_ptr<WriterSessionState> m_state;
  std::mutex m_tracksLock;
  std::vector<CWriterTrack*> m_tracks;  // each holds one reference
  std::unique_ptr<plat::Thread> m_watcher;
};
